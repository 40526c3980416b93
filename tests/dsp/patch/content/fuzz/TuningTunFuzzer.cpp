// Arbitrary bytes as ".tun" text: every offset must be a finite number and the name must end
// inside the block.
#include "dsp/patch/content/TuningBlock.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Duzar::Ruzave;
    // The bytes in a block of their own, so that the address checks see their exact end.
    std::vector<uint8_t> copy(data, data + size);
    const TuningBlock block = readTuningTun(copy.data(), copy.size());
    if (std::memchr(block.name, 0, sizeof(block.name)) == nullptr || block.reserved != 0) __builtin_trap();
    for (float offset : block.offsets)
        if (!std::isfinite(offset)) __builtin_trap();
    return 0;
}

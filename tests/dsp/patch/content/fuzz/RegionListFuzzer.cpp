// Arbitrary text as a region list: parsed and rendered without touching memory outside it. The
// files it names are not there, so only the parsing and the layout are exercised.
#include "dsp/patch/content/ProToolsRegion.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string list(reinterpret_cast<const char*>(data), size);
    if (list.size() < 1 || list[0] != 0x01) list.insert(list.begin(), char(0x01));
    // Rates up to the highest allowed make results of gigabytes; a lower one keeps each run small
    // while the parser still sees every other byte.
    if (std::strtol(list.c_str() + 1, nullptr, 10) > 48000) return 0;
    Duzar::Ruzave::ProToolsRegion region(nullptr, list.c_str());
    if (region.getData() != nullptr &&
        int64_t(region.frames) * region.channels * 4 != int64_t(region.getSize()))
        __builtin_trap();
    return 0;
}

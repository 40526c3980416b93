// Arbitrary bytes as an audio file, read whole and streamed: either way the reader must stay
// inside the file and leave a sample that agrees with itself.
#include "tests/dsp/patch/content/MemoryTarnFile.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/patch/content/SampleFile.h"
#include "dsp/patch/io/TarnFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

using MemoryFile = ContentTests::MemoryTarnFile;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (int64_t limit : {int64_t(5) << 20, int64_t(0)})
    {
        Sample sample("f", nullptr, 0, nullptr);
        MemoryFile file(data, size);
        SampleFile reader;
        if (reader.read(&sample, &file, limit, 0, true, 0.0f))
        {
            const int64_t bytesPerSample = sample.format == 16 ? 2 : 4;
            if (int64_t(sample.frames) * sample.channels * bytesPerSample > int64_t(sample.getSize()))
                __builtin_trap();
            if (sample.loopEnd > sample.frames || sample.loopLength > sample.loopEnd) __builtin_trap();
        }
        if (std::strlen(reader.getErrorText()) > 31) __builtin_trap();
    }
    return 0;
}

// Arbitrary bytes as an audio file, read whole and streamed: either way the reader must stay
// inside the file and leave a sample that agrees with itself.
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

class MemoryFile : public TarnFile
{
public:
    MemoryFile(const uint8_t* d, size_t n) : bytes(d, d + n) {}
    int64_t getSize() override { return int64_t(bytes.size()); }
    int64_t getPosition() override { return position; }
    bool seek(int64_t offset) override
    {
        if (offset < 0 || offset > int64_t(bytes.size())) return false;
        position = offset;
        return true;
    }
    int64_t read(void* buffer, int64_t length) override
    {
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(length, int64_t(bytes.size()) - position));
        if (n > 0) std::memcpy(buffer, bytes.data() + position, size_t(n));
        position += n;
        return n;
    }
    bool write(const void*, int64_t) override { return false; }

private:
    std::vector<uint8_t> bytes;
    int64_t position = 0;
};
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

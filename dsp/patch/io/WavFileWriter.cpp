/*
 * Builds a RIFF WAVE file from front to back and fills in its total size last. open writes the
 * format header, the data and acid writers append chunks through put, and close seeks back to the
 * size field and commits the temporary. They share a failed flag that stays set until the next
 * open: after one failed write put keeps answering false and close discards the file.
 * writeSampleWav runs the whole sequence for one sample, picking the data writer by its format.
 */
#include "dsp/patch/io/WavFileWriter.h"

#include "dsp/patch/content/Sample.h"
#include "dsp/patch/io/SampleConversion.h"

#include <cstring>
#include <new>

namespace Duzar::Ruzave
{
namespace
{
constexpr int64_t headerBytes = 44;
constexpr int64_t acidBytes = 32;

// Shifting gives the low byte first whatever the host's byte order: 44100 (0xAC44) in 2 bytes is
// 0x44, 0xAC.
void putLE(uint8_t* at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = uint8_t(v >> (8 * i));
}
} // namespace

WavFileWriter::~WavFileWriter()
{
    // A writer destroyed while open still finishes its file, but the result is lost; call close to
    // learn it.
    close();
}

bool WavFileWriter::open(const char* path, int sampleRate, int bits, int channels)
{
    if (isOpen()) close();
    failed = false;
    if (path == nullptr || path[0] == 0 || !output.open(path)) return false;

    // The underscores keep bytes 4 to 7 free for the RIFF size, unknown until close.
    uint8_t header[36] = {'R', 'I', 'F', 'F', '_', '_', '_', '_', 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    putLE(header + 16, 16, 4);
    putLE(header + 20, bits == 32 ? 3 : 1, 2);
    putLE(header + 22, uint8_t(channels), 2);
    putLE(header + 24, uint32_t(sampleRate), 4);
    // Bytes per second, widened before multiplying so the bit count cannot overflow an int: 48000
    // · 24 · 2 / 8 = 288000.
    putLE(header + 28, uint32_t(int64_t(sampleRate) * bits * channels / 8), 4);
    putLE(header + 32, uint8_t(bits * channels / 8), 2);
    putLE(header + 34, uint8_t(bits), 2);
    if (!put(header, sizeof header))
    {
        // Without this the temporary would stay open and isOpen would answer true after a failed
        // open.
        output.discard();
        return false;
    }
    return true;
}

bool WavFileWriter::put(const void* data, int64_t length)
{
    TarnFile* file = output.get();
    if (file == nullptr) return false;
    // A length of 0 writes nothing but still reports an earlier failure.
    if (length > 0 && !file->write(data, length)) failed = true;
    return !failed;
}

bool WavFileWriter::putChunkHeader(const char id[4], uint32_t size)
{
    uint8_t bytes[8];
    std::memcpy(bytes, id, 4);
    putLE(bytes + 4, size, 4);
    return put(bytes, 8);
}

bool WavFileWriter::fits(int64_t length)
{
    TarnFile* file = output.get();
    if (file == nullptr) return false;
    // The RIFF size field counts everything after its first 8 bytes, the acid chunk included.
    if (length < 0 || file->getPosition() + 8 + length + 1 + acidBytes - 8 > int64_t(UINT32_MAX))
    {
        failed = true;
        return false;
    }
    return true;
}

bool WavFileWriter::writeData16(const int16_t* samples, int64_t count)
{
    if (count < 0 || !fits(count * 2)) return false;
    if (!putChunkHeader("data", uint32_t(count * 2))) return false;
    return put(samples, count * 2);
}

bool WavFileWriter::writeData24(const float* samples, int64_t count)
{
    if (count < 0 || !fits(count * 3)) return false;
    // A failed allocation must mark the file failed rather than throw; the extra byte is room for
    // the pad.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(count * 3 + 1)]);
    if (bytes == nullptr)
    {
        failed = true;
        return false;
    }
    floatToInt24(bytes.get(), samples, count, true);
    bytes[size_t(count * 3)] = 0;
    if (!putChunkHeader("data", uint32_t(count * 3))) return false;
    // RIFF chunks start at even offsets, and the pad is not counted in the chunk's size: 5 values
    // give a size of 15 but put 16 bytes.
    return put(bytes.get(), count * 3 + (count & 1));
}

bool WavFileWriter::writeData24Raw(const uint8_t* bytes, int64_t count)
{
    if (count < 0 || !fits(count * 3)) return false;
    if (!putChunkHeader("data", uint32_t(count * 3)) || !put(bytes, count * 3)) return false;
    const uint8_t pad = 0;
    return (count & 1) == 0 || put(&pad, 1);
}

bool WavFileWriter::writeData32(const float* samples, int64_t count)
{
    if (count < 0 || !fits(count * 4)) return false;
    if (!putChunkHeader("data", uint32_t(count * 4))) return false;
    return put(samples, count * 4);
}

bool WavFileWriter::writeAcid(float tempo)
{
    uint8_t chunk[acidBytes] = {'a', 'c', 'i', 'd'};
    // The size leaves out the chunk's own 8-byte header: 32 − 8 = 24.
    putLE(chunk + 4, 24, 4);
    putLE(chunk + 8, 5, 4);  // flags
    putLE(chunk + 12, 0, 2); // root note
    putLE(chunk + 14, 0, 2);
    putLE(chunk + 16, 0, 4); // 0.0
    putLE(chunk + 20, 0, 4); // number of beats
    putLE(chunk + 24, 4, 2); // meter denominator
    putLE(chunk + 26, 4, 2); // meter numerator
    std::memcpy(chunk + 28, &tempo, 4);
    return put(chunk, acidBytes);
}

bool WavFileWriter::close()
{
    TarnFile* file = output.get();
    if (file == nullptr) return false;
    // Must be read before the seek below moves the position back to 4; commit compares the
    // temporary's real size with it.
    const int64_t length = file->getPosition();
    uint8_t size[4];
    // 100 stereo frames of 16 bits make 44 + 400 = 444 bytes, so 436 is stored.
    putLE(size, uint32_t(length - 8), 4);
    if (!failed && !(file->seek(4) && file->write(size, 4))) failed = true;
    if (failed)
    {
        output.discard();
        return false;
    }
    return output.commit(length);
}

bool writeSampleWav(Sample& sample, const char* path, bool rename, bool force24)
{
    int bits = sample.format;
    // Only the local value changes; sample.format stays 32, which the next check uses to tell
    // floats to convert from packed 24-bit data.
    if (bits == 32 && force24) bits = 24;
    // Only float data becomes 24-bit; packed 24-bit data straight from a reader has no writer.
    if ((bits != 16 && bits != 24 && bits != 32) || (bits == 24 && sample.format != 32)) return false;
    if (sample.channels <= 0 || sample.frames < 0 || (sample.getData() == nullptr && sample.frames > 0))
        return false;
    const int64_t count = int64_t(sample.frames) * sample.channels;
    // 16-bit data is the reader's block; it must hold what the fields claim.
    if (bits == 16 && count * 2 > int64_t(sample.getSize())) return false;

    WavFileWriter writer;
    // Adding 0.5 before the cast rounds the rate to the nearest whole number: 44099.6 gives 44100,
    // not 44099.
    if (!writer.open(path, int(sample.rate + 0.5f), bits, sample.channels)) return false;
    bool written = false;
    if (bits == 32)
        written = writer.writeData32(sample.getFloats(), count);
    else if (bits == 24)
        written = writer.writeData24(sample.getFloats(), count);
    else
        written = writer.writeData16(reinterpret_cast<const int16_t*>(sample.getData()), count);
    if (written && sample.hasBeatSlices()) written = writer.writeAcid(sample.tempo);
    // close runs even after a failed write, since it is what drops the temporary.
    if (!writer.close() || !written) return false;
    if (rename) sample.setName(path);
    return true;
}
} // namespace Duzar::Ruzave

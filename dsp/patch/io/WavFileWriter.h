#pragma once

#include "dsp/patch/io/ReplacingFile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Duzar::Ruzave
{
class Sample;

/** Writes one RIFF WAVE file: a 16-byte format chunk, data chunks and an optional "acid" tempo
    chunk. The bytes go to a temporary file beside the target that replaces the target only when
    everything was written, so a failed recording or save leaves an older file as it was. */
class WavFileWriter
{
public:
    WavFileWriter() = default;
    /** Closes (see close). */
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    /** Starts the file with its 36-byte header (format tag 3 for 32 bits, else 1). False when
        the file does not open or the header is not written. */
    bool open(const char* path, int sampleRate, int bits, int channels);
    bool isOpen() const { return output.get() != nullptr; }

    /** Each writes "data", its byte count and the samples, and answers whether all of it was
        written. Data whose size does not fit a 32-bit field is refused. */
    bool writeData16(const int16_t* samples, int64_t count);
    /** Floats as dithered 24-bit values, with a pad byte after an odd count. */
    bool writeData24(const float* samples, int64_t count);
    /** Packed 24-bit values as they are, with a pad byte after an odd count. */
    bool writeData24Raw(const uint8_t* bytes, int64_t count);
    bool writeData32(const float* samples, int64_t count);
    /** The 32-byte "acid" chunk: 4/4 meter and tempo in beats per minute. */
    bool writeAcid(float tempo);

    /** Puts the RIFF size in place, closes the file and moves it over the target. True when
        every byte since open was written and the target now holds them; otherwise the target
        is left as it was. A second call answers false. */
    bool close();

private:
    bool put(const void* data, int64_t length);
    bool putChunkHeader(const char id[4], uint32_t size);
    /** False (and the file marked failed) when a data chunk of length bytes would not fit. */
    bool fits(int64_t length);

    ReplacingFile output;
    bool failed = false;
};

/** Saves a sample as a WAV file: 16-bit data as it is, float data as 32-bit float or, with
    force24, as dithered 24-bit values; a sample with beat slices gets its tempo in an "acid"
    chunk. With rename the sample takes path as its name once the file is written. True when the
    whole file was written. */
bool writeSampleWav(Sample& sample, const char* path, bool rename, bool force24);
} // namespace Duzar::Ruzave

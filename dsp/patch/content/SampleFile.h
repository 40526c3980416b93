#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Duzar::Ruzave
{
class Sample;
class TarnFile;

/** Four-character code from its characters in file order (first in the most significant byte). */
constexpr uint32_t fourCC(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint32_t(uint8_t(c[3]));
}

/** Walks the chunks of RIFF/RF64/FORM, Wave64 and CAF files and hands each to onChunk. Every size
    and position is 64-bit and every read is bounded by the file, so a lying header can only end
    the walk early. */
class ChunkParser
{
public:
    virtual ~ChunkParser();

    /** size 0: the file's own size. Files below wholeReadLimit bytes are read at once. */
    bool parse(TarnFile* file, int64_t wholeReadLimit, int64_t size);
    const char* getErrorText() const { return errorText; }
    /** True once the file showed a container this walker knows. */
    bool foundContainer() const { return recognised; }

protected:
    /** id as it stands in the file; offset where the payload starts. False ends the walk. */
    virtual bool onChunk(uint32_t container, uint32_t id, int64_t size, int64_t offset);
    bool walk(uint32_t container, int64_t offset, int64_t remaining);
    /** Exactly n bytes at offset into out; false when they are not all in the file. */
    bool readAt(int64_t offset, void* out, int64_t n);
    /** The whole payload of a chunk (empty on failure). */
    std::vector<uint8_t> readChunk(int64_t offset, int64_t size);
    void setError(const char* format, ...);

    char errorText[32] = {};
    bool bigEndian = false;
    bool recognised = false;
    /** An RF64 file's "data" size from its "ds64" chunk; -1 when there is none. */
    int64_t ds64DataSize = -1;
    TarnFile* file = nullptr;
    /** When a handler sets it beyond the current chunk, the walk continues there. */
    int64_t resumePosition = 0;
    std::vector<uint8_t> whole;
    bool wholeLoaded = false;
    int64_t length = 0;
};

/** Fills a Sample from WAVE (RIFF, RF64, Wave64), AIFF, AIFF-C and CAF files with loops, root
    key, tuning, tempo, beat slices and the library's own metadata chunk. */
class SampleFile : public ChunkParser
{
public:
    /** Leaves an error or warning text behind; true when the sample holds audio. */
    bool read(Sample* sample, TarnFile* file, int64_t wholeReadLimit, int64_t size, bool allowFloat,
              float maxSeconds);
    /** Bits per sample as the file holds them (0 before a format was read). */
    int bitsPerSample() const { return bits; }

protected:
    bool onChunk(uint32_t container, uint32_t id, int64_t size, int64_t offset) override;
    /** byteCount bytes of sample data at offset. */
    virtual bool readData(int64_t offset, int64_t byteCount);

    /** count samples of the file's encoding at in, decoded into the block's format at to. */
    void decode(const uint8_t* in, size_t count, uint8_t* to, bool swap) const;
    bool formatChunk(const std::vector<uint8_t>& c);
    bool commonChunk(uint32_t container, const std::vector<uint8_t>& c);
    bool cafDescription(const std::vector<uint8_t>& c);
    void applyMarkers();
    void applyLibraryChunk();
    /** Bits as shown in a refusal: negative for data marked little-endian. */
    int shownBits() const { return littleMark ? -bits : bits; }

    Sample* sample = nullptr;
    std::vector<uint8_t> markChunk;
    bool haveMarks = false;
    uint16_t loopBeginMarker = 0;
    uint16_t loopEndMarker = 0;
    float beats = 0.0f;
    bool allowFloat = false;
    float maxSeconds = 0.0f;
    /** Bits per sample as found (8, 16, 24, 32, 64); 32 and 64 are float data. */
    int bits = 0;
    bool littleMark = false;
    /** 8-bit AIFF data is signed; WAVE's is unsigned. */
    bool signed8 = false;
    /** The frame count a header promised (AIFF); 0 when the data decides. */
    int64_t promisedFrames = 0;
};

/** Reads only the headers and notes where the sample data lies. */
class SampleFileReadDataLater : public SampleFile
{
public:
    int64_t dataOffset = -1;
    int64_t dataBytes = 0;
    bool swap = false;

protected:
    bool readData(int64_t offset, int64_t byteCount) override;
};
} // namespace Duzar::Ruzave

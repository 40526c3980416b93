/*
 * Reads WAVE, RF64, Wave64, AIFF, AIFC and CAF files into a Sample. SampleFile::read clears its
 * state and calls parse, which recognises the container and lets walk hand each chunk to onChunk.
 * Chunk handlers fill in the format, loop, key, tempo and slices, and readData decodes the first
 * audio chunk, so the format chunk must come before it. What depends on several chunks, such as
 * marker loops, the pitch track and slice beats, is settled after the walk.
 * SampleFileReadDataLater takes the same path but notes only where the audio lies.
 */
#include "dsp/patch/content/SampleFile.h"

#include "dsp/patch/content/Sample.h"
#include "dsp/patch/io/TarnFile.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace Duzar::Ruzave
{
namespace
{
constexpr int64_t maxBlockBytes = largestSampleBlock;

/** Bounded field access to one chunk's payload in the container's byte order. */
struct Fields
{
    // A reference, so the vector must outlive the Fields object.
    const std::vector<uint8_t>& c;
    bool big;

    // Subtracting instead of adding at and n avoids wrap-around: with 10 bytes, 4 bytes at 8 fail
    // because only 2 remain. The getters below do no check of their own, so callers must ask here
    // first.
    bool has(size_t at, size_t n) const { return at <= c.size() && n <= c.size() - at; }
    uint64_t get(size_t at, int n) const
    {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = big ? (v << 8) | c[at + size_t(i)] : v | uint64_t(c[at + size_t(i)]) << (8 * i);
        return v;
    }
    uint32_t u16(size_t at) const { return uint32_t(get(at, 2)); }
    // The narrowing cast gives the sign: 0xFFFE becomes -2, the form in which formatChunk tests
    // for the extensible tag.
    int32_t s16(size_t at) const { return int16_t(uint16_t(get(at, 2))); }
    uint32_t u32(size_t at) const { return uint32_t(get(at, 4)); }
    float f32(size_t at) const
    {
        const uint32_t bitsValue = u32(at);
        float f;
        std::memcpy(&f, &bitsValue, 4);
        return f;
    }
    double f64(size_t at) const
    {
        const uint64_t bitsValue = get(at, 8);
        double d;
        std::memcpy(&d, &bitsValue, 8);
        return d;
    }
};

/** Non-finite samples would reach every effect after the player: they become silence. */
float finiteOrZero(float x)
{
    return std::isfinite(x) ? x : 0.0f;
}

uint32_t readId(const uint8_t* p)
{
    // Ids are read first character first in every container, whatever the byte order of its
    // numbers.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint64_t readLe(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= uint64_t(p[i]) << (8 * i);
    return v;
}

uint64_t readBe(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The container kinds that parse passes to walk and onChunk; within a LIST chunk the list's type
// takes their place.
constexpr uint32_t idWave = fourCC("WAVE");
constexpr uint32_t idWave64 = fourCC("wave");
constexpr uint32_t idAiff = fourCC("AIFF");
constexpr uint32_t idAifc = fourCC("AIFC");
constexpr uint32_t idCaff = fourCC("caff");
} // namespace

ChunkParser::~ChunkParser() = default;

void ChunkParser::setError(const char* format, ...)
{
    // Each call replaces the text before it, so the last message is the one that stays. Text too
    // long for the buffer is cut.
    va_list args;
    va_start(args, format);
    std::vsnprintf(errorText, sizeof errorText, format, args);
    va_end(args);
}

bool ChunkParser::readAt(int64_t offset, void* out, int64_t n)
{
    // The limit is length, which can be shorter than the file. Comparing n with the bytes left
    // avoids an overflow in offset + n.
    if (offset < 0 || n < 0 || offset > length || n > length - offset) return false;
    if (n == 0) return true;
    if (wholeLoaded)
    {
        std::memcpy(out, whole.data() + offset, size_t(n));
        return true;
    }
    if (file == nullptr || !file->seek(offset)) return false;
    return file->read(out, n) == n;
}

std::vector<uint8_t> ChunkParser::readChunk(int64_t offset, int64_t size)
{
    // An empty result stands for an empty chunk, an oversized one and a failed read alike;
    // handlers notice through their own length checks.
    std::vector<uint8_t> bytes;
    if (size <= 0 || size > maxBlockBytes) return bytes;
    bytes.resize(size_t(size));
    if (!readAt(offset, bytes.data(), size)) bytes.clear();
    return bytes;
}

bool ChunkParser::parse(TarnFile* file_, int64_t wholeReadLimit, int64_t size)
{
    // All state is reset here so that one parser can read several files in turn.
    errorText[0] = 0;
    bigEndian = false;
    recognised = false;
    ds64DataSize = -1;
    resumePosition = 0;
    whole.clear();
    wholeLoaded = false;
    file = file_;
    // A size of zero or less means the whole file, and a larger size than the file has is cut to
    // it.
    length = size > 0 ? size : (file != nullptr ? file->getSize() : 0);
    if (file != nullptr && length > file->getSize()) length = file->getSize();
    if (length < 1)
    {
        setError("Invalid file length");
        return false;
    }
    // Files below the limit are loaded at once and readAt then copies from memory; with a limit of
    // 0 each read goes to the file.
    if (length < wholeReadLimit)
    {
        whole.resize(size_t(length));
        if (!file->seek(0) || file->read(whole.data(), length) != length)
        {
            whole.clear();
            setError("File is corrupt");
            return false;
        }
        wholeLoaded = true;
    }

    bool result = false;
    uint8_t head[40];
    if (readAt(0, head, 8))
    {
        const uint32_t id = readId(head);
        if (id == fourCC("RIFF") || id == fourCC("RF64") || id == fourCC("FORM"))
        {
            // Of these three only FORM stores its numbers big-endian. The flag must be set before
            // walk reads the first chunk size.
            bigEndian = id == fourCC("FORM");
            int64_t formSize = int64_t(bigEndian ? readBe(head + 4, 4) : readLe(head + 4, 4));
            uint8_t type[4];
            if (readAt(8, type, 4))
            {
                const uint32_t form = readId(type);
                if (form == idWave || form == idAiff || form == idAifc)
                {
                    recognised = true;
                    uint8_t ds64[36];
                    // RF64 keeps its true sizes in a leading "ds64" chunk: RIFF size, data size.
                    if (id == fourCC("RF64") && readAt(12, ds64, 36) && readId(ds64) == fourCC("ds64") &&
                        readLe(ds64 + 4, 4) >= 16)
                    {
                        const uint64_t riffSize = readLe(ds64 + 8, 8);
                        const uint64_t dataSize = readLe(ds64 + 16, 8);
                        if (riffSize > 0xFFFFFFFFu || dataSize > 0xFFFFFFFFu)
                        {
                            setError("File too large");
                            // A form size of 0 skips the walk below, and the message already set
                            // keeps the container-size error from replacing it.
                            formSize = 0;
                        }
                        else
                        {
                            formSize = int64_t(riffSize);
                            ds64DataSize = int64_t(dataSize);
                        }
                    }
                    if (formSize - 4 > 0)
                    {
                        // The size field counts the 4-byte form type, which lies before offset 12.
                        // In a 1000-byte file a field of 992 gives 988 bytes of chunks; a field of
                        // 988 was written without the type and also gives 988, so the last chunk
                        // is not cut short.
                        const int64_t n =
                            formSize == length - 12 ? formSize : std::min(formSize - 4, length - 12);
                        result = walk(form, 12, n);
                    }
                    else if (errorText[0] == 0)
                        setError("Invalid container size");
                }
            }
        }
        else if (id == idCaff)
        {
            bigEndian = true;
            recognised = true;
            // CAF has no overall size field: chunks start after its 8-byte header and run to the
            // end.
            if (length >= 9) result = walk(idCaff, 8, length - 8);
        }
        else if (id == fourCC("riff") && readAt(0, head, 40) && readId(head + 24) == idWave64)
        {
            // Sizes beyond any file are cut to one that still reads as too long.
            const uint64_t whole = std::min<uint64_t>(readLe(head + 16, 8), uint64_t(1) << 62);
            // The Wave64 size covers the whole file, including the 40 bytes of ids and size before
            // the first chunk.
            const int64_t l = int64_t(whole) - 40;
            if (l > 0)
            {
                recognised = true;
                // A file 4 bytes longer than its size field says is walked to its end: a field of
                // 1000 in a 1004-byte file gives 964 bytes of chunks.
                result = walk(idWave64, 40, length == l + 44 ? l + 4 : std::min(length - 40, l));
            }
        }
    }
    // clear alone would keep the memory, so shrink_to_fit asks for its release. With wholeLoaded
    // false, readAt goes back to the file.
    whole.clear();
    whole.shrink_to_fit();
    wholeLoaded = false;
    return result;
}

bool ChunkParser::walk(uint32_t container, int64_t offset, int64_t n)
{
    // A nested list passes its own claimed length, so the range is cut to the file here as well.
    n = std::min(n, length - offset);
    while (n > 8)
    {
        // Wave64 chunks start with a 16-byte id and an 8-byte size, CAF chunks with a 4-byte id
        // and an 8-byte size, the others with 4 bytes of each.
        const int headerSize = container == idWave64 ? 24 : container == idCaff ? 12 : 8;
        uint8_t header[24];
        if (n < headerSize || !readAt(offset, header, headerSize))
        {
            setError("File is corrupt");
            return false;
        }
        const uint32_t id = readId(header);
        int64_t size;
        if (container == idWave64)
        {
            const uint64_t whole = readLe(header + 16, 8);
            // Wave64 sizes include the 24-byte header. Anything smaller, or too large for a signed
            // value, becomes -1 and is refused below.
            size = whole < 24 || whole > uint64_t(INT64_MAX) ? -1 : int64_t(whole - 24);
        }
        else if (container == idCaff)
        {
            size = int64_t(readBe(header + 4, 8));
            // A CAF "data" chunk of unknown size runs to the end of the file.
            if (size == -1 && id == fourCC("data")) size = n - headerSize;
        }
        else
        {
            size = int64_t(bigEndian ? readBe(header + 4, 4) : readLe(header + 4, 4));
            // RF64 marks the data size as 0xFFFFFFFF when the true one stands in the ds64 chunk.
            if (id == fourCC("data") && size == 0xFFFFFFFF && ds64DataSize >= 0) size = ds64DataSize;
        }
        n -= headerSize;
        offset += headerSize;
        if (size < 0 || size > n)
        {
            // read compares this exact text to tell damage from a refusal, so the message must
            // stay the same in both places.
            setError("File is corrupt");
            return false;
        }
        // A handler may set resumePosition to continue beyond its chunk; clearing it first keeps
        // an earlier value from moving this step.
        resumePosition = 0;
        if (!onChunk(container, id, size, offset)) return false;
        // Wave64 pads chunks to 8 bytes, RIFF and AIFF to 2, and CAF not at all, so a size of 13
        // advances by 16, 14 or 13. The cut to n allows a last chunk without its padding.
        int64_t padded = size;
        if (container == idWave64)
            padded = (size + 7) & ~int64_t(7);
        else if (container != idCaff)
            padded = (size + 1) & ~int64_t(1);
        padded = std::min(padded, n);
        int64_t next = offset + padded;
        // Handlers may only move the walk forward, never back over what it read.
        if (resumePosition > next && resumePosition - offset <= n) next = resumePosition;
        resumePosition = 0;
        n -= next - offset;
        offset = next;
    }
    return true;
}

bool ChunkParser::onChunk(uint32_t container, uint32_t id, int64_t size, int64_t offset)
{
    if (id == fourCC("LIST") && container != idCaff && container != idWave64 && size >= 4)
    {
        uint8_t type[4];
        if (!readAt(offset, type, 4)) return true;
        // The list type becomes the container of the nested walk, which covers what follows the 4
        // type bytes.
        return walk(readId(type), offset + 4, size - 4);
    }
    return true;
}

bool SampleFile::read(Sample* sample_, TarnFile* file_, int64_t wholeReadLimit, int64_t size,
                      bool allowFloat_, float maxSeconds_)
{
    sample = sample_;
    allowFloat = allowFloat_;
    maxSeconds = maxSeconds_;
    markChunk.clear();
    haveMarks = false;
    loopBeginMarker = 0;
    loopEndMarker = 0;
    beats = 0.0f;
    bits = 0;
    littleMark = false;
    signed8 = false;
    promisedFrames = 0;

    const bool parsed = parse(file_, wholeReadLimit, size);
    // Marker ids can only be resolved once both INST and MARK have been seen, and they may come in
    // either order. Equal ids, as when both are still 0, mean there is no loop.
    if (haveMarks && loopBeginMarker != loopEndMarker) applyMarkers();
    markChunk.clear();
    // A refusal of a known container always says why, even for a file that ends before its
    // chunks say anything.
    const auto refuse = [&]
    {
        // bits is still 0 when no format chunk was accepted. A file of an unknown kind gets no
        // message here.
        if (errorText[0] == 0 && recognised) setError(bits == 0 ? "No format chunk" : "No audio data");
        return false;
    };
    // A corrupt file goes on, because its audio may have been read before the damage; the test for
    // data at the end decides. Any other parse failure is final.
    if (!parsed && std::strcmp(errorText, "File is corrupt") != 0) return refuse();
    // This waits until after the walk because the stored pitch track is checked against the final
    // frame count.
    applyLibraryChunk();

    Sample& s = *sample;
    // A beat count gives the tempo with or without slices; without frames there is no length to
    // divide by.
    const bool timed = beats * s.rate > 0.0f && s.frames > 0;
    // Beats over the duration: 8 beats in 176400 frames at 44100 Hz last 4 seconds and give 120
    // bpm.
    if (timed) s.tempo = 60.0f * beats * s.rate / float(s.frames);
    if (s.sliceCount > 0 && s.slices != nullptr)
    {
        // A slice's beat is its share of the length: with 8 beats in 176400 frames, a slice at
        // frame 44100 falls on beat 2.
        for (int32_t i = 0; i < s.sliceCount; ++i)
            s.slices[size_t(i)].beat =
                timed ? beats / float(s.frames) * float(s.slices[size_t(i)].frame) : 0.0f;
        // The closing record always holds the frame count so that the table ends where the data does.
        s.slices[size_t(s.sliceCount)] = {s.frames, timed ? beats : 0.0f};
        // A sliced sample without a loop of its own loops over its full length.
        if (s.loopLength == 0)
        {
            s.loopEnd = s.frames;
            s.loopLength = s.frames;
        }
    }
    const bool result = s.getData() != nullptr && s.frames > 0 && s.format > 0 && s.channels > 0;
    if (!result) refuse();
    // The end is cut before the length because the length is limited by it: an end of 1000 and a
    // length of 800 in 500 frames both become 500. An earlier message is kept.
    if (s.loopEnd > s.frames)
    {
        s.loopEnd = s.frames;
        if (errorText[0] == 0) setError("Invalid loop end");
    }
    if (s.loopLength > s.loopEnd)
    {
        s.loopLength = s.loopEnd;
        if (errorText[0] == 0) setError("Invalid loop length");
    }
    return result;
}

void SampleFile::applyMarkers()
{
    Fields f{markChunk, true};
    if (!f.has(0, 2)) return;
    const int count = int(f.u16(0) & 0xFF);
    size_t at = 2;
    int32_t start = -1;
    int32_t end = -1;
    // A marker is a 2-byte id, a 4-byte position and a name with a length byte. The walk stops at
    // the first marker that does not fit, and the markers before it still count.
    for (int i = 0; i < count && f.has(at, 7); ++i)
    {
        const uint32_t id = f.u16(at);
        const int32_t position = int32_t(f.u32(at + 2));
        // The length byte and the text together are padded to an even count: a name of 7
        // characters takes 8 bytes, one of 8 takes 10.
        const size_t nameBytes = (size_t(markChunk[at + 6]) + 2) & ~size_t(1);
        if (id == loopEndMarker) end = position;
        if (id == loopBeginMarker) start = position;
        at += 6 + nameBytes;
    }
    if (end >= 0) sample->loopEnd = end;
    // Markers at 100 and 500 give a loop end of 500 and a length of 400. Without a valid pair the
    // length stays as it was.
    if (start >= 0 && end >= 0 && start < end) sample->loopLength = end - start;
}

void SampleFile::applyLibraryChunk()
{
    Sample& s = *sample;
    if (s.libraryChunk == nullptr) return;
    const uint8_t* p = s.libraryChunk.get();
    const uint32_t total = s.libraryChunkSize;
    uint32_t at = 0;
    // at does not pass total, so the unsigned difference cannot wrap.
    while (total - at >= 8)
    {
        const uint32_t id = readId(p + at);
        if (id == 0) break;
        // Record counts are little-endian whatever the container's byte order, while ids read
        // first character first.
        const uint32_t count = uint32_t(readLe(p + at + 4, 4));
        at += 8;
        if (count > total - at) break;
        if (id == uint32_t(metadataPitchAnalysis))
        {
            s.addMetadata(metadataPitchAnalysis, int(count), p + at, false);
            // The raw chunk is dropped once its pitch record has been offered, even if addMetadata
            // refused it. A chunk without such a record stays with the sample.
            s.libraryChunk.reset();
            s.libraryChunkSize = 0;
            return;
        }
        at += count;
    }
}

bool SampleFile::formatChunk(const std::vector<uint8_t>& c)
{
    Fields f{c, false};
    if (!f.has(0, 16))
    {
        setError("Format chunk too short");
        return false;
    }
    int tag = f.s16(0);
    if (tag != 1 && tag != 3 && tag != -2)
    {
        setError("Unsupported format (%d)", tag);
        return false;
    }
    // Extensible files name their true encoding in the sub-format: without it 32-bit integer
    // data would pass as float.
    if (tag == -2 && f.has(24, 2)) tag = int(f.u16(24)) == 1 ? 1 : 3;
    sample->channels = int32_t(f.u16(2));
    sample->rate = float(f.u32(4));
    // The depth is rounded up to whole bytes, so 12 bits read as 16 and 20 as 24.
    bits = (int(f.u16(14) & 0xFF) + 7) & ~7;
    if (bits == 24 && f.u16(12) == uint32_t(sample->channels) * 4)
    {
        bits = 32;
        tag = 3;
    }
    // decode treats 32 and 64 bits as floating point, so integer data of those widths is refused
    // here.
    const bool ok = bits == 8 || bits == 16 || bits == 24 || ((bits == 32 || bits == 64) && tag != 1);
    if (!ok)
    {
        setError("Unsupported bit depth (%d)", bits);
        return false;
    }
    return true;
}

bool SampleFile::commonChunk(uint32_t container, const std::vector<uint8_t>& c)
{
    Fields f{c, true};
    // A chunk that is too short is passed over without an error; channels and bits then stay unset
    // and readData refuses the audio.
    if (!f.has(0, 18)) return true;
    sample->channels = int32_t(f.u16(0));
    // Kept as an upper limit for readData, in case the sound chunk holds more than the header
    // promises.
    promisedFrames = f.u32(2);
    bits = (int(f.u16(6) & 0xFF) + 7) & ~7;
    const uint32_t exponent = f.u16(8);
    const uint32_t mantissa = uint32_t(f.get(10, 3));
    // The rate is an 80-bit extended float, of which the top 24 mantissa bits are used; 16406 is
    // the exponent bias 16383 plus 23. For 44100 Hz the exponent is 16398 and the mantissa
    // 11289600, and 11289600 * 2^-8 is 44100. A set sign bit gives -1, which readData refuses.
    const double rate = (exponent & 0x8000) != 0 ? -1.0 : std::ldexp(double(mantissa), int(exponent) - 16406);
    sample->rate = rate < 1e9 ? float(rate) : std::numeric_limits<float>::infinity();
    // AIFF stores 8-bit samples signed, WAVE unsigned, and decode has to tell them apart.
    signed8 = true;
    bool integer = true;
    if (container == idAifc && f.has(18, 4))
    {
        const uint32_t type = f.u32(18);
        if (type == fourCC("FL32") || type == fourCC("fl32"))
        {
            // The compression type decides the width of float data, whatever depth the chunk gave.
            bits = 32;
            integer = false;
        }
        else if (type == fourCC("FL64") || type == fourCC("fl64"))
        {
            bits = 64;
            integer = false;
        }
        else if (type == fourCC("sowt") || type == fourCC("NONE") || type == fourCC("twos") ||
                 type == fourCC("in24") || type == fourCC("raw "))
        {
            // This type holds little-endian samples inside a big-endian container, so the byte
            // order of the audio parts from that of the chunk fields.
            littleMark = type == fourCC("sowt");
            if (bits != 16 && bits != 24)
            {
                setError("Unsupported bit depth (%d)", shownBits());
                return false;
            }
        }
        else
        {
            setError("Unsupported data format (%4.4s)", reinterpret_cast<const char*>(c.data() + 18));
            return false;
        }
    }
    // Plain AIFF has only integer samples: 32 bits there would otherwise be taken as floats.
    if (integer && bits != 8 && bits != 16 && bits != 24)
    {
        setError("Unsupported bit depth (%d)", bits);
        return false;
    }
    return true;
}

bool SampleFile::cafDescription(const std::vector<uint8_t>& c)
{
    Fields f{c, true};
    if (!f.has(0, 32)) return true;
    if (f.u32(8) != fourCC("lpcm"))
    {
        setError("Unsupported data format (%4.4s)", reinterpret_cast<const char*>(c.data() + 8));
        return false;
    }
    const double rate = f.f64(0);
    // A NaN or huge rate becomes infinity, which readData turns away as an invalid sample rate.
    sample->rate = std::isfinite(rate) && rate < 1e9 ? float(rate) : std::numeric_limits<float>::infinity();
    // The cut keeps a huge channel count positive when it is stored as a signed number.
    sample->channels = int32_t(std::min<uint32_t>(f.u32(24), 0x7FFFFFFF));
    const uint32_t flags = f.u32(12);
    const uint32_t depth = f.u32(28);
    bits = int(std::min<uint32_t>(depth, 0x7FFFFFFF));
    // Flag 2 marks little-endian samples and flag 1 floating point; without flag 1, depths of 32
    // and 64 bits are refused below.
    littleMark = (flags & 2) != 0;
    const bool ok = bits == 16 || bits == 24 || ((bits == 32 || bits == 64) && (flags & 1) != 0);
    if (!ok)
    {
        setError("Unsupported bit depth (%d)", bits);
        return false;
    }
    return true;
}

bool SampleFile::onChunk(uint32_t container, uint32_t id, int64_t size, int64_t offset)
{
    const bool wave = container == idWave || container == idWave64;
    const bool aiff = container == idAiff || container == idAifc;
    const bool caf = container == idCaff;
    Sample& s = *sample;
    // Metadata chunks are small; a large one is not one of ours and is passed over.
    const auto payload = [&](int64_t most)
    { return size <= most ? readChunk(offset, size) : std::vector<uint8_t>(); };

    if (id == fourCC("nimb"))
    {
        setError("Unsupported Trestle file");
        return false;
    }
    if (id == fourCC("minf"))
    {
        s.markerFlag = 1;
        return true;
    }
    if (id == fourCC("Vqam"))
    {
        // The first such chunk is kept, and a failed allocation or read just leaves the sample
        // without one. It is only stored here, since the frame count may not be known yet.
        if (s.libraryChunk != nullptr || size <= 0 || size > maxBlockBytes) return true;
        std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size_t(size)]);
        if (copy != nullptr && readAt(offset, copy.get(), size))
        {
            s.libraryChunk = std::move(copy);
            s.libraryChunkSize = uint32_t(size);
        }
        return true;
    }
    // Once the data is read, its format is settled: a later format chunk must not change it.
    const bool formatId = id == fourCC("fmt ") || id == fourCC("COMM") || id == fourCC("desc");
    if (formatId && s.getData() != nullptr) return true;
    // A format chunk above 4096 bytes arrives as an empty vector and fails as too short.
    if (wave && id == fourCC("fmt ")) return formatChunk(payload(4096));
    if (wave && id == fourCC("data")) return readData(offset, size);
    if (caf && id == fourCC("data"))
    {
        // The audio follows a 4-byte edit count.
        if (size < 4) return true;
        return readData(offset + 4, size - 4);
    }
    if (aiff && id == fourCC("COMM")) return commonChunk(container, payload(4096));
    if (aiff && id == fourCC("SSND"))
    {
        uint8_t head[8];
        if (size < 8 || !readAt(offset, head, 8)) return true;
        // SSND starts with an offset and a block size of 4 bytes each, and the offset counts
        // unused bytes before the first frame. A chunk of 1008 bytes with offset 0 holds 1000
        // bytes of audio.
        const int64_t skip = int64_t(readBe(head, 4));
        if (skip > size - 8)
        {
            setError("File is corrupt");
            return false;
        }
        return readData(offset + 8 + skip, size - 8 - skip);
    }
    if (caf && id == fourCC("desc")) return cafDescription(payload(4096));

    const std::vector<uint8_t> c = payload(1 << 20);
    Fields f{c, bigEndian};
    if (aiff && id == fourCC("INST"))
    {
        if (!f.has(0, 14)) return true;
        s.rootKey = c[0];
        // The detune is a signed count of cents: -50 becomes -0.5 semitones.
        s.fineTune = float(int8_t(c[1])) * 0.01f;
        // Play mode 1 is a forward loop. Its two fields are marker ids rather than frames, so
        // applyMarkers looks them up later.
        if (f.u16(8) == 1)
        {
            loopBeginMarker = uint16_t(f.u16(10));
            loopEndMarker = uint16_t(f.u16(12));
        }
    }
    else if (aiff && id == fourCC("MARK"))
    {
        if (!haveMarks && !c.empty())
        {
            markChunk = c;
            haveMarks = true;
        }
    }
    else if (aiff && id == fourCC("basc"))
    {
        if (!f.has(0, 16)) return true;
        const uint32_t note = f.u16(8);
        if (note != 0 && s.rootKey == 0) s.rootKey = int32_t(note) + 12;
        const int32_t denominator = f.s16(14);
        // Beats are counted in quarter notes: 16 beats with a denominator of 8 make 8.
        if (denominator != 0) beats = float(f.s16(6)) * 4.0f / float(denominator);
    }
    else if (aiff && id == fourCC("trns"))
    {
        if (s.sliceCount > 0 || !f.has(0, 76)) return true;
        // Only the slices the chunk really holds are taken.
        const size_t held = c.size() >= 84 ? (c.size() - 84) / 24 + 1 : 0;
        // Slice frames are 4 bytes wide and stand 24 bytes apart from byte 80, so the first needs
        // 84 bytes; a chunk of 132 bytes holds three, whatever larger count it claims.
        const int32_t count = int32_t(std::min<size_t>(f.u16(74), held));
        if (count <= 0) return true;
        // The extra record is the closing one, which read fills in once the final frame count and
        // beats are known.
        s.slices.reset(new (std::nothrow) Sample::Slice[size_t(count) + 1]);
        if (s.slices == nullptr) return true;
        for (int32_t i = 0; i < count; ++i)
            s.slices[size_t(i)].frame = int32_t(f.u32(80 + 24 * size_t(i)));
        s.slices[size_t(count)] = {};
        s.sliceCount = count;
    }
    else if (wave && id == fourCC("acid"))
    {
        if (!f.has(0, 24)) return true;
        const float tempo = f.f32(20);
        const uint32_t flags = f.u32(0);
        // The tempo is taken only when its flag is set and it lies between 20 and 1000; NaN fails
        // both comparisons.
        if (tempo < 1000.0f && (flags & 4) != 0 && tempo > 20.0f) s.tempo = tempo;
        if ((flags & 2) != 0)
        {
            s.rootKey = int32_t(f.u32(4) & 0x7F);
            s.fineTune = f.f32(8);
        }
    }
    else if (wave && id == fourCC("smpl"))
    {
        if (!f.has(0, 32)) return true;
        const uint32_t loops = f.u32(28);
        if (loops != 0 && !f.has(0, 56)) return true;
        s.rootKey = int32_t(std::min<uint32_t>(f.u32(12), 0x7FFFFFFE)); // room for the step up below
        // The fraction of a semitone is unsigned in the file and read here as signed, so values of
        // a half and more turn negative and the root key goes up by one to match. 0xC0000000, or
        // 0.75, becomes -0.25 above the next key.
        const float fine = float(std::ldexp(double(int32_t(f.u32(16))), -32));
        s.fineTune = fine;
        if (fine < 0.0f) s.rootKey += 1;
        if (loops != 0)
        {
            const uint32_t start = f.u32(44);
            const uint32_t end = f.u32(48);
            // The file's loop end is the last frame played, so one is added: start 100 and end 499
            // give a loop end of 500 and a length of 400. The sum is done in 64 bits because end
            // can be 0xFFFFFFFF.
            s.loopEnd = int32_t(std::min<uint64_t>(uint64_t(end) + 1, 0x7FFFFFFF));
            s.loopLength =
                end >= start ? int32_t(std::min<uint64_t>(uint64_t(end) - start + 1, 0x7FFFFFFF)) : 0;
            s.loopFraction = float(std::ldexp(double(f.u32(52)), -32));
        }
    }
    else if (caf && id == fourCC("inst"))
    {
        if (!f.has(0, 4)) return true;
        const float base = f.f32(0);
        // The range test must come before the conversion to an integer, which is undefined for
        // values that do not fit.
        if (!std::isfinite(base) || base < -1e6f || base > 1e6f) return true;
        float whole = std::floor(base);
        float rest = base - whole;
        // The note is rounded to the nearest key so that the tuning stays within half a semitone:
        // 60.75 becomes key 61 with -0.25.
        if (rest > 0.5f)
        {
            whole += 1.0f;
            rest -= 1.0f;
        }
        s.rootKey = int32_t(whole);
        s.fineTune = rest;
    }
    else if (caf && id == fourCC("mark"))
    {
        if (!f.has(0, 8)) return true;
        // Marker records are 28 bytes each after an 8-byte head, and the claimed count is cut to
        // those present.
        const size_t count = std::min<size_t>(f.u32(4), (c.size() - 8) / 28);
        double start = -1.0;
        double end = -1.0;
        for (size_t i = 0; i < count; ++i)
        {
            const size_t at = 8 + 28 * i;
            const uint32_t type = f.u32(at);
            const double position = f.f64(at + 4);
            // The negated test also skips NaN, and the upper limit lets the position fit a 32-bit
            // frame number.
            if (!(position >= 0.0 && position < 2147483647.0)) continue;
            if (type == fourCC("slen")) end = position;
            if (type == fourCC("slbg")) start = position;
        }
        if (end >= 0.0) s.loopEnd = int32_t(end);
        if (start >= 0.0 && end >= 0.0 && start < end) s.loopLength = int32_t(end) - int32_t(start);
    }
    return true;
}

void SampleFile::decode(const uint8_t* in, size_t count, uint8_t* to, bool swap) const
{
    if (bits == 8)
    {
        // 8-bit input widens to 16 bits. For unsigned data the flipped top bit moves the midpoint
        // to zero: 0x80 becomes 0 and 0xFF becomes 32512.
        auto* out = reinterpret_cast<int16_t*>(to);
        for (size_t i = 0; i < count; ++i)
            out[i] = signed8 ? int16_t(int8_t(in[i]) * 256) : int16_t(uint16_t((in[i] << 8) ^ 0x8000));
    }
    else if (bits == 16)
    {
        auto* out = reinterpret_cast<int16_t*>(to);
        if (swap)
            for (size_t i = 0; i < count; ++i)
                out[i] = int16_t(uint16_t(in[2 * i] << 8 | in[2 * i + 1]));
        else
            std::memcpy(out, in, count * 2);
    }
    else if (bits == 24)
    {
        auto* out = reinterpret_cast<float*>(to);
        const bool big = bigEndian && !littleMark;
        // The three bytes sit at the top of a 32-bit integer, so dividing by 2^31 maps full scale
        // to the range from -1 up to just below 1.
        constexpr float scale = 1.0f / 2147483648.0f;
        // The value lands in the top three bytes, so the sign comes for free.
        if (big)
            for (size_t i = 0; i < count; ++i, in += 3)
                out[i] =
                    float(int32_t(uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8)) *
                    scale;
        else
        {
            size_t i = 0;
            // Four samples from three little-endian words at a time (the host is little-endian).
            for (; i + 4 <= count; i += 4, in += 12)
            {
                // Twelve bytes hold four samples that straddle the words: the second has its low
                // byte at the top of w[0] and its other two at the bottom of w[1]. Each expression
                // clears the lowest byte so that no neighbour leaks in.
                uint32_t w[3];
                std::memcpy(w, in, 12);
                out[i] = float(int32_t(w[0] << 8)) * scale;
                out[i + 1] = float(int32_t((w[1] << 16) | ((w[0] >> 24) << 8))) * scale;
                out[i + 2] = float(int32_t((w[2] << 24) | ((w[1] >> 16) << 8))) * scale;
                out[i + 3] = float(int32_t(w[2] & 0xFFFFFF00u)) * scale;
            }
            // The remaining samples, three at most, are built byte by byte.
            for (; i < count; ++i, in += 3)
                out[i] =
                    float(int32_t(uint32_t(in[2]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[0]) << 8)) *
                    scale;
        }
    }
    else if (bits == 32)
    {
        auto* out = reinterpret_cast<float*>(to);
        for (size_t i = 0; i < count; ++i)
        {
            // The bits are put together as an integer in the file's byte order and then copied
            // into a float.
            const uint32_t v = uint32_t(swap ? readBe(in + 4 * i, 4) : readLe(in + 4 * i, 4));
            float f;
            std::memcpy(&f, &v, 4);
            out[i] = finiteOrZero(f);
        }
    }
    else if (bits == 64)
    {
        auto* out = reinterpret_cast<float*>(to);
        for (size_t i = 0; i < count; ++i)
        {
            const uint64_t v = swap ? readBe(in + 8 * i, 8) : readLe(in + 8 * i, 8);
            double d;
            std::memcpy(&d, &v, 8);
            // A value beyond the float range turns infinite here and goes the same way.
            out[i] = finiteOrZero(float(d));
        }
    }
}

bool SampleFile::readData(int64_t offset, int64_t byteCount)
{
    Sample& s = *sample;
    // Both values come from the format chunk, so audio that arrives before it is refused here.
    if (s.channels <= 0 || bits <= 0)
    {
        setError("Unknown data format");
        return false;
    }
    if (!(std::isfinite(s.rate) && s.rate > 0.0f))
    {
        setError("Invalid sample rate");
        return false;
    }
    if (s.getData() != nullptr) return true; // the first data block is the sample
    // Audio is big-endian when the container is, unless the format chunk marked it little-endian;
    // the host's own order needs no swap.
    const bool swap = bigEndian != littleMark;
    const int bytesPerSample = bits / 8;
    const int64_t frameBytes = int64_t(s.channels) * bytesPerSample;
    // A partial last frame is dropped: 1003 bytes of 16-bit stereo make 250 frames.
    int64_t frames = byteCount / frameBytes;
    if (promisedFrames > 0) frames = std::min(frames, promisedFrames);
    s.bitDepth = uint8_t(bits);
    if ((bits == 32 || bits == 64) && !allowFloat)
    {
        setError("Unsupported bit depth (%d)", shownBits());
        return false;
    }
    // A limit of zero means the whole sample is read. The frames cut off are counted so that
    // describe can still give the full duration.
    if (maxSeconds > 0.0f)
    {
        const int64_t most = int64_t(std::floor(double(maxSeconds) * double(s.rate)));
        if (frames > most)
        {
            s.framesLeftOut = int32_t(std::min<int64_t>(frames - most, 0x7FFFFFFF));
            frames = most;
        }
    }
    const int64_t samples = frames * s.channels;
    const int outBytes = bits == 8 || bits == 16 ? 2 : 4;
    // Both sides are checked because either can be the larger: 24-bit data grows from 3 to 4 bytes
    // per sample, while 64-bit data shrinks from 8 to 4.
    if (samples * outBytes > maxBlockBytes || frames * frameBytes > maxBlockBytes)
    {
        setError("Data block too large");
        return false;
    }
    // An empty block is no error to the walk; read then finds no data and reports it.
    if (samples <= 0) return true;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64) return true;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size_t(samples * outBytes)]);
    if (block == nullptr)
    {
        setError("Out of memory");
        return false;
    }
    const size_t count = size_t(samples);
    if (bits == 16 && !swap)
    {
        // Already the block's own layout: read straight into it.
        if (!readAt(offset, block.get(), samples * 2))
        {
            setError("File is corrupt");
            return false;
        }
    }
    else
    {
        // The file's bytes pass through a buffer of a fixed size, so reading never holds the
        // data twice over.
        constexpr size_t pieceSamples = 65536;
        std::unique_ptr<uint8_t[]> piece(new (std::nothrow)
                                             uint8_t[std::min(pieceSamples, count) * size_t(bytesPerSample)]);
        if (piece == nullptr)
        {
            setError("Out of memory");
            return false;
        }
        // 100000 samples take two passes, of 65536 and 34464. The two offsets advance by different
        // widths, the file's sample size and the decoded one.
        for (size_t first = 0; first < count; first += pieceSamples)
        {
            const size_t n = std::min(pieceSamples, count - first);
            if (!readAt(offset + int64_t(first) * bytesPerSample, piece.get(), int64_t(n) * bytesPerSample))
            {
                setError("File is corrupt");
                return false;
            }
            decode(piece.get(), n, block.get() + first * size_t(outBytes), swap);
        }
    }
    if (bits == 32)
    {
        auto* out = reinterpret_cast<float*>(block.get());
        // decode has already zeroed non-finite values; this also silences a final sample of 10 or
        // more in magnitude.
        if (!(out[count - 1] > -10.0f && out[count - 1] < 10.0f)) out[count - 1] = 0.0f;
    }
    // 8-bit input counts as 16 from here on, and 24-bit and 64-bit input as float.
    s.format = bits == 8 || bits == 16 ? 16 : 32;
    s.frames = int32_t(frames);
    // The block is handed over after every read has succeeded, so a failure leaves the sample
    // without data and getData still tells the truth.
    s.replaceData(std::move(block));
    s.setSize(uint32_t(samples * outBytes));
    return true;
}

bool SampleFileReadDataLater::readData(int64_t offset, int64_t byteCount)
{
    // The sample gets no data, so read returns false even when this succeeds, and callers must go
    // by dataOffset. For the same reason a second data chunk replaces the values of the first.
    dataOffset = offset;
    dataBytes = byteCount;
    // The order is worked out now because the format chunk has been handled by this point if it
    // precedes the data; a caller uses it later to decode the bytes itself.
    swap = bigEndian != littleMark;
    return true;
}
} // namespace Duzar::Ruzave

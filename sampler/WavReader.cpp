/*
 * Turns the bytes of a RIFF/WAVE file into interleaved float frames, from memory or from a path.
 * The constructors end in parse, which walks the chunks, checks the format, and sets up a view of
 * the whole frames along with the sample's metadata and loops. Problems are not thrown by the
 * parsing code: fail stores a text and leaves the reader closed, and readFrames then answers 0.
 * Samples are not converted until readFrames asks for them, starting at a shared position that
 * setPosition moves and each read advances.
 */
#include "sampler/WavReader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>

namespace Reru
{
namespace
{
// Header fields are put together byte by byte, but convertSamples copies sample values straight
// into native types, which gives the right numbers only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "WAV samples are copied as little-endian");

// With at most 64 channels of 8 bytes, a frame never exceeds 512 bytes.
constexpr int maxChannels = 64;
constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;
constexpr std::uint16_t formatExtensible = 0xFFFE;
// The sub-format GUID of WAVE_FORMAT_EXTENSIBLE after its leading 16-bit format tag.
constexpr std::uint8_t extensibleGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint16_t readU16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened before its shift: a plain int shifted by 24 could run into the sign bit.
std::uint32_t readU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Compares exactly four bytes, so ids shorter than that need their padding space, as in "fmt ",
// and p must have four readable bytes.
bool hasId(const std::uint8_t* p, const char* id)
{
    return std::memcmp(p, id, 4) == 0;
}

std::string chunkName(const std::uint8_t* p)
{
    std::string name;
    // A damaged file can hold any bytes here, so those outside printable ASCII become question
    // marks to keep the error text readable.
    for (int i = 0; i < 4; ++i)
        name += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '?';
    return name;
}

LoopMode loopModeFromSamplerType(std::uint32_t type)
{
    switch (type)
    {
    case 1:
        return LoopMode::alternating;
    case 2:
        return LoopMode::backward;
    default:
        // 0 is forward; types from 32 on belong to manufacturers and are played forward.
        return LoopMode::forward;
    }
}
} // namespace

// Only a view is kept, so the caller's bytes must outlive the reader.
WavReader::WavReader(std::span<const std::uint8_t> data) : bytes(data)
{
    parse();
}

// Members are initialised in the order the class declares them, so ownedBytes must be declared
// before bytes for the view to cover the moved-in data.
WavReader::WavReader(std::vector<std::uint8_t>&& data) : ownedBytes(std::move(data)), bytes(ownedBytes)
{
    parse();
}

WavReader::WavReader(const std::filesystem::path& path)
{
    // The error_code form reports a missing file through ec instead of throwing.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec)
    {
        fail("cannot open the file");
        return;
    }
    // RIFF sizes are 32-bit: anything bigger is not a WAV file this reader can walk.
    if (size > 0xFFFFFFFFull + 8)
    {
        fail("the file is too large for a WAV file");
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ownedBytes.resize(static_cast<std::size_t>(size));
    if (!in || !in.read(reinterpret_cast<char*>(ownedBytes.data()), static_cast<std::streamsize>(size)))
    {
        ownedBytes.clear();
        fail("cannot read the file");
        return;
    }
    // The view is taken only now, because the resize above may have moved the storage.
    bytes = ownedBytes;
    parse();
}

// Answers false so that the parsing methods can record the reason and leave in one statement.
bool WavReader::fail(std::string reason)
{
    open = false;
    error = std::move(reason);
    return false;
}

bool WavReader::parse()
{
    if (bytes.size() < 12 || !hasId(bytes.data(), "RIFF") || !hasId(bytes.data() + 8, "WAVE"))
        return fail("not a RIFF/WAVE file");

    // Writers that stream often leave the RIFF size wrong; the chunks are checked one by one.
    const std::uint64_t riffSize = readU32(bytes.data() + 4);
    std::uint64_t limit = bytes.size();
    // The RIFF size does not count the first 8 bytes: a size of 36 in a 100-byte file ends the
    // walk at 44. A size below 4 or beyond the file is ignored, and the real length holds.
    if (riffSize >= 4 && riffSize + 8 < limit) limit = riffSize + 8;

    // The walk only collects views, and the first chunk of each kind wins. Their contents are read
    // after it, so the chunks may come in any order.
    std::span<const std::uint8_t> format;
    std::span<const std::uint8_t> data;
    std::span<const std::uint8_t> sampler;
    bool haveFormat = false, haveData = false, haveSampler = false;

    std::uint64_t claimedDataBytes = 0;
    std::uint64_t offset = 12;
    while (offset + 8 <= limit)
    {
        const std::uint8_t* header = bytes.data() + offset;
        std::uint64_t size = readU32(header + 4);
        const std::uint64_t body = offset + 8;
        // The loop condition guarantees body <= limit, so this subtraction cannot wrap.
        if (size > limit - body)
        {
            // A file cut short (or a header that lies) still holds the frames before the cut.
            if (!hasId(header, "data") || haveData)
                return fail("chunk \"" + chunkName(header) + "\" runs past the end of the file");
            // Stays 0 unless the data chunk was cut, which is how the damage text below knows
            // whether it is needed. Clipping the size also ends the walk, as the next offset
            // reaches the limit.
            claimedDataBytes = size;
            size = limit - body;
        }
        const auto chunk = bytes.subspan(static_cast<std::size_t>(body), static_cast<std::size_t>(size));
        if (hasId(header, "fmt ") && !haveFormat)
        {
            format = chunk;
            haveFormat = true;
        }
        else if (hasId(header, "data") && !haveData)
        {
            data = chunk;
            dataOffset = body;
            haveData = true;
        }
        else if (hasId(header, "smpl") && !haveSampler)
        {
            sampler = chunk;
            haveSampler = true;
        }
        // Chunks are padded to an even size; the pad byte of the last chunk is often missing.
        offset = body + size + (size & 1);
    }

    if (!haveFormat) return fail("the file has no \"fmt \" chunk");
    // Must come before the frame count: it sets bytesPerFrame and guarantees that the division
    // below is not by zero.
    if (!parseFormat(format)) return false;
    if (!haveData) return fail("the file has no \"data\" chunk");

    // A trailing partial frame cannot be played and is left out.
    numFrames = static_cast<std::int64_t>(data.size() / static_cast<std::size_t>(bytesPerFrame));
    // A cut file still opens. With 4 bytes per frame, a claim of 4000 bytes and 1002 present, the
    // text says 250 of 1000 frames.
    if (claimedDataBytes != 0)
        damage = "the file holds " + std::to_string(numFrames) + " of the " +
                 std::to_string(claimedDataBytes / static_cast<std::uint64_t>(bytesPerFrame)) +
                 " frames its header claims";
    audio = data.first(static_cast<std::size_t>(numFrames) * static_cast<std::size_t>(bytesPerFrame));

    metaData.setNumChannels(numChannels);
    metaData.setNumFrames(numFrames);
    metaData.setSampleRate(sampleRate);
    // Needs numFrames, since loop ends are clamped to it.
    if (haveSampler) parseSamplerChunk(sampler);
    metaData.clearChanged();
    open = true;
    return true;
}

bool WavReader::parseFormat(std::span<const std::uint8_t> chunk)
{
    if (chunk.size() < 16) return fail("the \"fmt \" chunk is too short");
    const std::uint8_t* p = chunk.data();
    std::uint16_t tag = readU16(p);
    const std::uint16_t channels = readU16(p + 2);
    const std::uint32_t rate = readU32(p + 4);
    const std::uint16_t bits = readU16(p + 14);

    if (tag == formatExtensible)
    {
        // The extension holds 22 bytes after its own size field at 16, hence 40 in all. Its last
        // 16 are the sub-format GUID, whose first two bytes at 24 carry the real format tag.
        if (chunk.size() < 40 || readU16(p + 16) < 22)
            return fail("the extensible \"fmt \" chunk is too short");
        if (std::memcmp(p + 26, extensibleGuidTail, sizeof(extensibleGuidTail)) != 0)
            return fail("unsupported extensible sub-format");
        tag = readU16(p + 24);
    }

    if (channels == 0) return fail("the file has no channels");
    if (channels > maxChannels)
        return fail("the file has " + std::to_string(channels) + " channels; at most " +
                    std::to_string(maxChannels) + " are supported");
    if (rate == 0) return fail("the sample rate is 0");

    const bool pcm = tag == formatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool ieee = tag == formatFloat && (bits == 32 || bits == 64);
    if (!pcm && !ieee)
        return fail("unsupported sample format (format tag " + std::to_string(tag) + ", " +
                    std::to_string(bits) + " bits)");

    // The members are written only once every check has passed, so a refused format leaves them
    // untouched.
    numChannels = channels;
    sampleRate = static_cast<double>(rate);
    bitsPerSample = bits;
    floatingPoint = ieee;
    // The block align field is wrong in some files; the frame size follows from the format.
    bytesPerFrame = channels * (bits / 8);
    return true;
}

void WavReader::parseSamplerChunk(std::span<const std::uint8_t> chunk)
{
    constexpr std::size_t headerSize = 36, loopSize = 24;
    if (chunk.size() < headerSize) return;
    const std::uint8_t* p = chunk.data();
    const std::uint32_t unityNote = readU32(p + 12);
    if (unityNote <= 127) metaData.setRootKey(static_cast<int>(unityNote));

    const std::uint64_t declared = readU32(p + 28);
    const std::uint64_t present = (chunk.size() - headerSize) / loopSize;
    // The declared count may lie, so it is capped by what fits: an 84-byte chunk has room for (84
    // - 36) / 24 = 2 loops.
    const auto count = static_cast<std::size_t>(std::min(declared, present));
    std::vector<SampleLoop> loops;
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::uint8_t* loop = p + headerSize + i * loopSize;
        const std::int64_t start = readU32(loop + 8);
        // The chunk names the last frame of the loop; loops here end one past it.
        const std::int64_t end = std::min<std::int64_t>(std::int64_t(readU32(loop + 12)) + 1, numFrames);
        // A first frame of 100 and a last of 199 give the loop 100 to 200. A loop that is empty or
        // starts past the sample's end is dropped.
        if (start < end) loops.push_back({start, end, loopModeFromSamplerType(readU32(loop + 4))});
    }
    metaData.setLoops(std::move(loops));
}

// numFrames itself is allowed and means the end, where readFrames answers 0.
void WavReader::setPosition(std::int64_t frame)
{
    position = std::clamp<std::int64_t>(frame, 0, numFrames);
}

// The buffer must hold framesWanted times numChannels floats. Near the end fewer frames are
// delivered: with 10 left, a request for 64 answers 10 and the next one 0.
std::int64_t WavReader::readFrames(float* buffer, std::int64_t framesWanted)
{
    if (!open || buffer == nullptr || framesWanted <= 0) return 0;
    const std::int64_t frames = std::min(framesWanted, numFrames - position);
    if (frames <= 0) return 0;

    const auto count = static_cast<std::size_t>(frames * numChannels);
    const std::uint8_t* in =
        audio.data() + static_cast<std::size_t>(position) * static_cast<std::size_t>(bytesPerFrame);
    position += frames;
    convertSamples(in, buffer, count, bitsPerSample, floatingPoint);
    return frames;
}

void WavReader::convertSamples(const std::uint8_t* in, float* buffer, std::size_t count, int bits,
                               bool floatingPoint)
{
    if (floatingPoint && bits == 32)
    {
        std::memcpy(buffer, in, count * sizeof(float));
        // A NaN or infinity stored in the file becomes silence, so it cannot spread through later
        // sums.
        for (std::size_t i = 0; i < count; ++i)
            if (!std::isfinite(buffer[i])) buffer[i] = 0.0f;
        return;
    }
    if (floatingPoint)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            double value;
            // Copied rather than read through a cast pointer, because the data may start at any
            // address.
            std::memcpy(&value, in + i * 8, sizeof(value));
            buffer[i] = std::isfinite(value) ? static_cast<float>(value) : 0.0f;
        }
        return;
    }

    switch (bits)
    {
    case 8:
        // 8-bit samples are unsigned with silence at 128: 0 becomes -1.0 and 255 becomes 127/128.
        for (std::size_t i = 0; i < count; ++i)
            buffer[i] = static_cast<float>(static_cast<int>(in[i]) - 128) * (1.0f / 128.0f);
        break;
    case 16:
        for (std::size_t i = 0; i < count; ++i)
        {
            std::int16_t value;
            std::memcpy(&value, in + i * 2, sizeof(value));
            // Dividing by 32768 maps -32768 to exactly -1.0, while the highest value, 32767, stays
            // just below 1.0.
            buffer[i] = static_cast<float>(value) * (1.0f / 32768.0f);
        }
        break;
    case 24:
    {
        // Four bytes at a time where a fourth byte follows (every value but the last): the same
        // sign-extended 24-bit integer, without assembling it byte by byte.
        const std::size_t whole = count > 0 ? count - 1 : 0;
        for (std::size_t i = 0; i < whole; ++i)
        {
            std::uint32_t word;
            std::memcpy(&word, in + i * 3, sizeof(word));
            // The left shift pushes out the byte belonging to the next sample and puts this one's
            // sign at the top; the right shift then copies the sign down. Bytes 00 00 80 give
            // -8388608, which is -1.0.
            const auto value = static_cast<std::int32_t>(word << 8) >> 8;
            buffer[i] = static_cast<float>(value) * (1.0f / 8388608.0f);
        }
        // Runs at most once, for the last value, where a four-byte copy would read one byte past
        // the input.
        for (std::size_t i = whole; i < count; ++i)
        {
            const std::uint8_t* s = in + i * 3;
            const auto value =
                static_cast<std::int32_t>((std::uint32_t(s[0]) << 8) | (std::uint32_t(s[1]) << 16) |
                                          (std::uint32_t(s[2]) << 24)) >>
                8;
            buffer[i] = static_cast<float>(value) * (1.0f / 8388608.0f);
        }
        break;
    }
    default:
        for (std::size_t i = 0; i < count; ++i)
        {
            std::int32_t value;
            std::memcpy(&value, in + i * 4, sizeof(value));
            // A float keeps 24 significant bits, so large values are rounded: 2147483647 becomes
            // exactly 1.0.
            buffer[i] = static_cast<float>(value) * (1.0f / 2147483648.0f);
        }
        break;
    }
}
} // namespace Reru

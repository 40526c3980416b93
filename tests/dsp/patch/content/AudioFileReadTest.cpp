// plume-sanitize: address
// plume-libs: plume_allocation_counter
// The audio file reader: containers and sample formats written by independent tools, refusals,
// metadata chunks from byte-exact fixtures, malformed headers, and loading through the manager.
#include "dsp/patch/content/AudioFileRead.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/patch/content/SampleFile.h"
#include "dsp/patch/io/TarnFile.h"
#include "dsp/patch/io/TarnPathHandler.h"
#include "tests/dsp/patch/content/MemoryTarnFile.h"

#include "tests/dsp/patch/content/ContentTestKit.h"
#include "tests/support/TempFolder.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using Bytes = std::vector<uint8_t>;

using MemoryFile = ContentTests::MemoryTarnFile;

/** Byte-exact chunk writer. */
struct Writer
{
    // Grows by appending alone. The calls return the writer itself, so that a header can be
    // written as one chain in file order.
    Bytes b;
    // Byte order of the numbers written from here on. It reaches n and what is built on it, chunk
    // sizes included, but not id or raw: a payload must already be in the container's order when
    // it is handed to chunk.
    bool big = false;
    // Copies exactly four characters, without a terminator, so shorter names need their trailing
    // spaces, as in "fmt " and "odd ".
    Writer& id(const char* s)
    {
        b.insert(b.end(), s, s + 4);
        return *this;
    }
    // Appends the low count bytes of v, for counts up to 8. n(0x1234, 2) gives 34 12, or 12 34
    // when big is set. Higher bits are dropped silently, which is how negative values cast to
    // unsigned keep their two's complement form.
    Writer& n(uint64_t v, int count)
    {
        for (int i = 0; i < count; ++i)
            b.push_back(uint8_t(big ? v >> (8 * (count - 1 - i)) : v >> (8 * i)));
        return *this;
    }
    Writer& u8(unsigned v) { return n(v, 1); }
    Writer& u16(unsigned v) { return n(v, 2); }
    // Takes 64 bits so that a size_t can be passed without a cast, but keeps just the low 32.
    Writer& u32(uint64_t v) { return n(v, 4); }
    // Goes through the float's bit pattern, so that it follows the byte order like an integer. The
    // same holds for f64.
    Writer& f32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return u32(v);
    }
    Writer& f64(double d)
    {
        uint64_t v;
        std::memcpy(&v, &d, 8);
        return n(v, 8);
    }
    Writer& raw(const Bytes& more)
    {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    /** A chunk with its header, padded to an even size (pad: false leaves it odd). */
    Writer& chunk(const char* name, const Bytes& payload, bool pad = true)
    {
        // The size field holds the payload's own length, without the pad byte: a payload of 3
        // bytes says 3 and takes 4.
        id(name).u32(payload.size()).raw(payload);
        if (pad && payload.size() % 2 != 0) b.push_back(0);
        return *this;
    }
};

// Little-endian bytes from pairs of value and byte count.
Bytes le(std::initializer_list<std::pair<uint64_t, int>> fields)
{
    Writer w;
    for (auto& f : fields)
        w.n(f.first, f.second);
    return w.b;
}

// The 16-byte body of a WAVE format chunk: tag, channels, rate, bytes per second, frame size and
// bits. It is little-endian, so it serves RIFF, RF64 and Wave64 alike.
Bytes fmt16(int channels, int rate, int bits, int tag = 1)
{
    // Bits are rounded up to whole bytes: 2 channels of 24 bits give 2 * 3 = 6 bytes a frame, and
    // at 44100 Hz 264600 bytes a second.
    const int align = channels * ((bits + 7) / 8);
    return le({{unsigned(tag), 2},
               {unsigned(channels), 2},
               {unsigned(rate), 4},
               {unsigned(rate * align), 4},
               {unsigned(align), 2},
               {unsigned(bits), 2}});
}

/** 16-bit mono WAVE with the extra chunks after "data". */
Bytes wave(const std::vector<int16_t>& samples, const Bytes& extra = {}, int channels = 1)
{
    // With this layout the fields lie at fixed offsets that tests overwrite: container size at 4,
    // format tag at 20, channels at 22, rate at 24, frame size at 32, bits at 34, data size at 40,
    // samples from 44.
    Writer d;
    for (int16_t v : samples)
        d.u16(uint16_t(v));
    Writer body;
    body.id("WAVE").chunk("fmt ", fmt16(channels, 44100, 16)).chunk("data", d.b).raw(extra);
    Writer w;
    // The RIFF size counts "WAVE" and the chunks but not the eight bytes before them. 16 samples
    // make a file of 76 bytes and a size of 68.
    w.id("RIFF").u32(body.b.size()).raw(body.b);
    return w.b;
}

// Outcome of one read, holding its own copies, so that it outlives the reader and the file.
struct Read
{
    bool ok = false;
    // May be set although ok is true: a file that loads with a repair, such as a loop end that was
    // cut, still reports it here.
    std::string error;
    std::unique_ptr<Sample> sample;
};

// Reads a file from memory through SampleFile. A wholeLimit of 0 takes the streamed path even for
// small files, while the default of 5 MiB is above nearly all fixtures here. A maxSeconds of 0
// sets no limit on the length.
Read readBytes(const Bytes& bytes, int64_t wholeLimit = 5 << 20, bool allowFloat = true,
               float maxSeconds = 0.0f)
{
    Read r;
    r.sample = std::make_unique<Sample>("t", nullptr, 0, nullptr);
    MemoryFile file(bytes);
    SampleFile reader;
    r.ok = reader.read(r.sample.get(), &file, wholeLimit, 0, allowFloat, maxSeconds);
    // Copied before the reader leaves scope.
    r.error = reader.getErrorText();
    return r;
}

// Sample i as a float. The index counts interleaved values, not frames: in stereo, frame 3 starts
// at 6. Format 16 is scaled so that -32768 becomes -1, and any other format is taken as float
// data, so check format and length first.
float sampleAt(const Sample& s, int64_t i)
{
    if (s.format == 16) return float(reinterpret_cast<const int16_t*>(s.getData())[i]) / 32768.0f;
    return reinterpret_cast<const float*>(s.getData())[i];
}

/** The generator's value of sample i: a multiple of 256, so exact at every depth from 8 bits up. */
int16_t generated(int64_t i)
{
    // The bracket runs from -100 to 99, so values span -25600 to 25344 and fit 16 bits. Sample 0
    // is -25600 and sample 1 is -93 * 256 = -23808.
    return int16_t(((i * 7) % 200 - 100) * 256);
}

// True when the shell finds both programs; system then returns the exit status 0.
bool haveTools()
{
    return std::system("command -v sox >/dev/null 2>&1 && command -v sndfile-convert >/dev/null 2>&1") == 0;
}

// A file that cannot be opened gives an empty vector.
Bytes slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test its own temporary folder for the files the command line tools write. Without the
// tools the tests are skipped, not failed.
class ToolFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip leaves SetUp before dir is set. The test body then does not run, but TearDown
        // still does.
        if (!haveTools()) GTEST_SKIP() << "sox and sndfile-programs are installed by scripts/setup.sh";
        char pattern[] = "/tmp/plume_audio_XXXXXX";
        // mkdtemp writes the folder's name over the X characters, so the pattern has to be a
        // writable array.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        // dir is empty after a skip or a failed mkdtemp, and then there is nothing to remove.
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    /** Raw 16-bit little-endian input of frames × channels generated values. */
    std::string source(int frames, int channels)
    {
        // The name is the same on each call, so a command must have consumed the file before the
        // next call overwrites it.
        const std::string path = dir + "/in.raw";
        Writer w;
        for (int64_t i = 0; i < int64_t(frames) * channels; ++i)
            w.u16(uint16_t(generated(i)));
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before a tool is given the path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(w.b.data()), std::streamsize(w.b.size()));
        return path;
    }
    std::string dir;
};

// Each case converts the generated input with a tool, then reads the result both ways and compares
// layout and values. Since sox and sndfile-convert write the files, the reader is not merely
// checked against this file's own idea of the formats.
TEST_F(ToolFiles, EveryContainerAndDepthReadsTheGeneratorsValues)
{
    struct Case
    {
        const char* name;
        int channels;
        /** The command: %1 is the raw input options and path, %2 the output folder. */
        std::string command;
        // Expected storage in memory: 16 for files of up to 16 bits, 32 (float) for deeper ones.
        // bitDepth beside it is the depth in the file, so a 64-bit float file gives 32 and 64.
        int format;
        int bitDepth;
    };
    const int frames = 1001; // odd: the decoders' tails run too
    // The option -D turns off sox's dither, which would alter values when the depth is reduced.
    // Both tools choose the container by the file extension; "-t wavpcm" asks for the plain format
    // header where sox would write the extensible one for 24 bits. Commands with two steps pass
    // through t.wav, which the next such case overwrites.
    const std::vector<Case> cases = {
        {"wav8.wav", 1, "sox -D IN -b 8 -e unsigned OUT", 16, 8},
        {"wav16.wav", 2, "sox -D IN -b 16 OUT", 16, 16},
        {"wav24.wav", 2, "sox -D IN -t wavpcm -b 24 OUT", 32, 24},
        {"ext24.wav", 2, "sox -D IN -b 24 OUT", 32, 24},
        {"float.wav", 1, "sox -D IN -b 32 -e floating-point OUT", 32, 32},
        {"double.wav", 2, "sox -D IN -b 64 -e floating-point OUT", 32, 64},
        {"rf64.rf64", 2, "sox -D IN -b 16 DIR/t.wav && sndfile-convert DIR/t.wav OUT", 16, 16},
        {"w64.w64", 2, "sox -D IN -b 24 DIR/t.wav && sndfile-convert DIR/t.wav OUT", 32, 24},
        {"aiff8.aiff", 1, "sox -D IN -b 8 OUT", 16, 8},
        {"aiff16.aiff", 2, "sox -D IN -b 16 OUT", 16, 16},
        {"aiff24.aiff", 1, "sox -D IN -b 24 OUT", 32, 24},
        {"aifc.aifc", 2, "sox -D IN -b 16 DIR/t.wav && sndfile-convert DIR/t.wav OUT", 16, 16},
        {"caf16.caf", 2, "sox -D IN -b 16 DIR/t.wav && sndfile-convert -pcm16 DIR/t.wav OUT", 16, 16},
        {"caf24.caf", 1, "sox -D IN -b 16 DIR/t.wav && sndfile-convert -pcm24 DIR/t.wav OUT", 32, 24},
        {"caff.caf", 2, "sox -D IN -b 32 -e floating-point DIR/t.wav && sndfile-convert DIR/t.wav OUT", 32,
         32},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string in = "-r 48000 -c " + std::to_string(c.channels) + " -b 16 -e signed -t raw " +
                               source(frames, c.channels);
        std::string command = c.command;
        command.replace(command.find("IN"), 2, in);
        command.replace(command.find("OUT"), 3, dir + "/" + c.name);
        // IN and OUT stand once in a command, but DIR can stand twice, hence the loop.
        for (size_t at; (at = command.find("DIR")) != std::string::npos;)
            command.replace(at, 3, dir);
        // A failed tool ends the test here, before a missing file could be mistaken for a reader
        // error.
        ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
        const Bytes bytes = slurp(dir + "/" + c.name);
        for (int64_t limit : {int64_t(5) << 20, int64_t(0)}) // whole-file and streamed reads
        {
            SCOPED_TRACE(limit);
            const Read r = readBytes(bytes, limit);
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.error, "");
            EXPECT_EQ(r.sample->frames, frames);
            EXPECT_EQ(r.sample->channels, c.channels);
            EXPECT_FLOAT_EQ(r.sample->rate, 48000.0f);
            EXPECT_EQ(r.sample->format, c.format);
            EXPECT_EQ(r.sample->bitDepth, c.bitDepth);
            // The last value shows that the tail was decoded: in stereo, index 2001 gives 14007 %
            // 200 - 100 = -93, so -23808 / 32768.
            const int64_t last = int64_t(frames) * c.channels - 1;
            EXPECT_FLOAT_EQ(sampleAt(*r.sample, 0), generated(0) / 32768.0f);
            EXPECT_FLOAT_EQ(sampleAt(*r.sample, 1), generated(1) / 32768.0f);
            EXPECT_FLOAT_EQ(sampleAt(*r.sample, last), generated(last) / 32768.0f);
        }
    }
}

// The message texts are compared in full, so a change of wording in the reader must be made here
// too.
TEST_F(ToolFiles, RefusalsCarryTheirTexts)
{
    struct Case
    {
        const char* name;
        const char* command;
        // With false, float files are refused by their bit depth, with the same text that 32-bit
        // integers get even when floats are allowed.
        bool allowFloat;
        const char* text;
    };
    // The number in the u-law text is the format tag of the WAVE header, not a bit depth.
    const std::vector<Case> cases = {
        {"int32.wav", "sox -D IN -t wavpcm -b 32 -e signed OUT", true, "Unsupported bit depth (32)"},
        {"int32ext.wav", "sox -D IN -b 32 -e signed OUT", true, "Unsupported bit depth (32)"},
        {"float.wav", "sox -D IN -b 32 -e floating-point OUT", false, "Unsupported bit depth (32)"},
        {"float.caf", "sox -D IN -b 16 DIR/t.wav && sndfile-convert -float32 DIR/t.wav OUT", false,
         "Unsupported bit depth (32)"},
        {"ulaw.wav", "sox -D IN -e u-law OUT", true, "Unsupported format (7)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string command = c.command;
        command.replace(command.find("IN"), 2, "-r 44100 -c 1 -b 16 -e signed -t raw " + source(100, 1));
        command.replace(command.find("OUT"), 3, dir + "/" + c.name);
        for (size_t at; (at = command.find("DIR")) != std::string::npos;)
            command.replace(at, 3, dir);
        ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
        const Read r = readBytes(slurp(dir + "/" + c.name), 5 << 20, c.allowFloat);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.text);
    }
}

/** AIFF-C with a compression type, 16-bit stereo data of 4 frames. */
Bytes aifc(const char* type, int bits, const Bytes& data, int frames = 4, uint32_t ssndOffset = 0)
{
    Writer comm;
    comm.big = true;
    // The rate is an 80-bit extended float. 0x400E is the exponent 15 plus the bias 16383, so the
    // top 16 bits of the mantissa are the integer part: 0xBB80 is 48000.
    comm.u16(2).u32(unsigned(frames)).u16(unsigned(bits)).u16(0x400E).u32(0xBB800000).u32(0); // 48000
    // An empty compression name: a length byte of 0 and the pad that keeps it even.
    comm.id(type).u8(0).u8(0);
    Writer ssnd;
    ssnd.big = true;
    // The sound chunk starts with an offset and a block size, and the samples follow these eight
    // bytes.
    ssnd.u32(ssndOffset).u32(0).raw(data);
    Writer body;
    body.big = true;
    body.id("AIFC").chunk("COMM", comm.b).chunk("SSND", ssnd.b);
    Writer w;
    w.big = true;
    w.id("FORM").u32(body.b.size()).raw(body.b);
    return w.b;
}

// The same bytes go in under several compression types, so the type alone decides the byte order.
TEST(AudioFileRead, AifcTypesByteOrderAndRefusals)
{
    // Four stereo frames. The bytes 01 02 are 0x0201 as little-endian "sowt" and 0x0102 as
    // big-endian "twos".
    const Bytes data = {0x01, 0x02, 0xFF, 0x7F, 0, 0x80, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0};
    const Read sowt = readBytes(aifc("sowt", 16, data));
    ASSERT_TRUE(sowt.ok) << sowt.error;
    EXPECT_EQ(reinterpret_cast<const int16_t*>(sowt.sample->getData())[0], 0x0201);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(sowt.sample->getData())[1], 0x7FFF);
    const Read twos = readBytes(aifc("twos", 16, data));
    ASSERT_TRUE(twos.ok);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(twos.sample->getData())[0], 0x0102);
    // Eight floats, again four stereo frames as the default frame count of aifc promises.
    Writer fl;
    fl.big = true;
    for (float f : {0.5f, -0.25f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f})
        fl.f32(f);
    const Read fl32 = readBytes(aifc("fl32", 32, fl.b));
    ASSERT_TRUE(fl32.ok);
    EXPECT_EQ(sampleAt(*fl32.sample, 0), 0.5f);
    EXPECT_EQ(sampleAt(*fl32.sample, 1), -0.25f);
    EXPECT_EQ(sampleAt(*fl32.sample, 7), 1.0f);

    struct Case
    {
        Bytes file;
        const char* text;
    };
    const Bytes withNimb = []
    {
        Bytes b = wave({1, 2}, Writer{}.chunk("nimb", {1, 2, 3, 4}).b);
        // The file has 60 bytes, so the container size is 52 and the low byte alone holds it.
        b[4] = uint8_t(b.size() - 8);
        return b;
    }();
    // An offset of 100 lies beyond the sound chunk's 24 bytes. The last entry is a MIDI header, no
    // audio container at all: the read fails without a text, unlike a damaged audio file.
    const std::vector<Case> cases = {
        {aifc("sowt", 8, data), "Unsupported bit depth (-8)"},
        {aifc("ima4", 16, data), "Unsupported data format (ima4)"},
        {aifc("NONE", 16, data, 4, 100), "File is corrupt"}, // offset above the chunk
        {withNimb, "Unsupported Trestle file"},
        {Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const Read r = readBytes(c.file);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.text);
    }
}

TEST(AudioFileRead, AiffEightBitIsSignedAndCommFramesYieldToTheData)
{
    // Plain AIFF, mono 8-bit: 0 is silence, 0x80 the most negative value.
    Writer comm;
    comm.big = true;
    // The exponent is the same as for 48000, and the mantissa's top 16 bits, 0xAC44, are 44100.
    comm.u16(1).u32(1000).u16(8).u16(0x400E).u32(0xAC440000).u32(0); // 44100, 1000 frames promised
    Writer ssnd;
    ssnd.big = true;
    // Four bytes are four frames, whatever COMM promised. Read as unsigned, the way 8-bit WAVE is
    // stored, the first byte would come out as -1 instead of silence.
    ssnd.u32(0).u32(0).raw({0x00, 0x80, 0x7F, 0x01});
    Writer body;
    body.big = true;
    body.id("AIFF").chunk("COMM", comm.b).chunk("SSND", ssnd.b);
    Writer w;
    w.big = true;
    w.id("FORM").u32(body.b.size()).raw(body.b);
    const Read r = readBytes(w.b);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FLOAT_EQ(r.sample->rate, 44100.0f);
    EXPECT_EQ(r.sample->frames, 4);
    EXPECT_EQ(sampleAt(*r.sample, 0), 0.0f);
    EXPECT_EQ(sampleAt(*r.sample, 1), -1.0f);
    EXPECT_EQ(sampleAt(*r.sample, 2), 127.0f / 128.0f);
}

// Each part puts one kind of chunk after 1000 silent frames, so a loop end of up to 1000 is valid.
TEST(AudioFileRead, WaveMetadataChunks)
{
    const std::vector<int16_t> frames(1000, 0);
    Writer smpl; // loop 100..199, fine −0.25 semitones on root 59
    // The nine fields before the loop records, 36 bytes. The pitch fraction is in units of 2^-32
    // semitones: 0xC0000000 is 0.75, so the pitch is 59.75, which comes back as key 60 with a fine
    // tune of -0.25.
    smpl.u32(0).u32(0).u32(0).u32(59).u32(uint32_t(int32_t(-0x40000000))).u32(0).u32(0).u32(1).u32(0);
    // One loop record of 24 bytes. Its end names the last frame played, while loopEnd is the frame
    // after it: 199 becomes 200 and the length 100. The fraction 0x80000000 is half of 2^32, so
    // 0.5.
    smpl.u32(0).u32(0).u32(100).u32(199).u32(0x80000000u).u32(0);
    Read r = readBytes(wave(frames, Writer{}.chunk("smpl", smpl.b).b));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.sample->loopEnd, 200);
    EXPECT_EQ(r.sample->loopLength, 100);
    EXPECT_FLOAT_EQ(r.sample->loopFraction, 0.5f);
    EXPECT_EQ(r.sample->rootKey, 60);
    EXPECT_FLOAT_EQ(r.sample->fineTune, -0.25f);

    Writer acid;
    // The key field is 0x80 | 57 = 185 but must come back as 57, so bit 0x80 is not part of the
    // key. The tempo is the last of the six fields, at offset 20.
    acid.u32(2 | 4).u32(0x80 | 57).f32(0.125f).u32(0).u32(0).f32(128.0f);
    r = readBytes(wave(frames, Writer{}.chunk("acid", acid.b).b));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.sample->rootKey, 57);
    EXPECT_FLOAT_EQ(r.sample->fineTune, 0.125f);
    EXPECT_FLOAT_EQ(r.sample->tempo, 128.0f);

    Writer late = smpl;                                     // a loop end past the frames is cut
    // Offset 48 is the 36 bytes of header plus the loop record's id, type and start. The bytes 0F
    // 27 00 00 are 9999 in little-endian order.
    std::memcpy(late.b.data() + 48, "\x0f\x27\x00\x00", 4); // end 9999
    r = readBytes(wave(frames, Writer{}.chunk("smpl", late.b).b));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.error, "Invalid loop end");
    EXPECT_EQ(r.sample->loopEnd, 1000);

    // 36 bytes of header and 4 of the record. The loop is dropped for lack of its fields, but the
    // root key before it still counts.
    Bytes shortSmpl(smpl.b.begin(), smpl.b.begin() + 40); // loop count 1 but no loop record
    r = readBytes(wave(frames, Writer{}.chunk("smpl", shortSmpl).b));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.sample->loopLength, 0);
    EXPECT_EQ(r.sample->rootKey, 60);
}

TEST(AudioFileRead, LibraryChunkGivesThePitchTrack)
{
    const int frames = 1024;
    Writer track;
    // One pair of floats for each 256 frames and two more: 1024 / 256 + 2 = 6 pairs, 48 bytes.
    for (int i = 0; i < (frames / 256 + 2); ++i)
        track.f32(100.0f).f32(0.5f);
    Writer vqam;
    // The items inside this chunk are not padded: "PitA" follows the three bytes of "StPi"
    // directly, so a walk that rounded up to even would miss it. The whole comes to 75 bytes, and
    // it is chunk() that pads it.
    vqam.id("StPi").u32(3).raw({1, 2, 3}).id("PitA").u32(track.b.size()).raw(track.b).u32(0).u32(0);
    const Read r = readBytes(wave(std::vector<int16_t>(frames, 0), Writer{}.chunk("Vqam", vqam.b).b));
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.sample->findMetadata(metadataPitchAnalysis), nullptr);
    // The pitch track is attached as metadata, and libraryChunk stays null although the chunk was
    // there.
    EXPECT_EQ(r.sample->libraryChunk, nullptr);
}

/** AIFF with 1000 mono 16-bit frames and the chunks given (big-endian payloads). */
Bytes aiffWith(const Bytes& chunks)
{
    Writer comm;
    comm.big = true;
    comm.u16(1).u32(1000).u16(16).u16(0x400E).u32(0xAC440000).u32(0);
    Writer ssnd;
    ssnd.big = true;
    ssnd.u32(0).u32(0).raw(Bytes(2000, 0));
    Writer body;
    body.big = true;
    // The chunks go before the sound data and are copied as they are, so the caller has to write
    // them, headers included, with big set.
    body.id("AIFF").chunk("COMM", comm.b).raw(chunks).chunk("SSND", ssnd.b);
    Writer w;
    w.big = true;
    w.id("FORM").u32(body.b.size()).raw(body.b);
    return w.b;
}

TEST(AudioFileRead, AiffLoopsTempoAndSlices)
{
    Writer inst;
    inst.big = true;
    // The instrument chunk: base note 0, detune -12 cents, full key and velocity ranges, gain 0,
    // then the sustain loop with play mode 1 between markers 7 and 9, and an empty release loop.
    inst.u8(0)
        .u8(uint8_t(int8_t(-12)))
        .u8(0)
        .u8(127)
        .u8(0)
        .u8(127)
        .u16(0)
        .u16(1)
        .u16(7)
        .u16(9)
        .u16(0)
        .u16(0)
        .u16(0);
    Writer mark;
    mark.big = true;
    // Two markers of id, position and counted name. Length byte and name together must be even:
    // "beg" needs no pad, "en" gets one. Without it the following bytes would shift.
    mark.u16(2).u16(7).u32(300).u8(3).raw({'b', 'e', 'g'}).u16(9).u32(800).u8(2).raw({'e', 'n', 0});
    Writer basc;
    basc.big = true;
    basc.u32(1).u16(0).u16(8).u16(62).u16(0).u16(4).u16(4).u16(0).u16(0); // 8 beats in 4/4, root 62
    Writer trns;
    trns.big = true;
    // The slice count lies at offset 74 and the records begin at 80, 24 bytes each with the frame
    // first. Two slices make 128 bytes.
    trns.raw(Bytes(74, 0)).u16(2).raw(Bytes(4, 0));
    for (uint32_t frame : {0u, 500u})
        trns.u32(frame).raw(Bytes(20, 0));

    Writer body;
    body.big = true;
    body.chunk("INST", inst.b).chunk("MARK", mark.b).chunk("basc", basc.b);
    Read r = readBytes(aiffWith(body.b));
    ASSERT_TRUE(r.ok) << r.error;
    // The basc note 62 comes back an octave higher, as 62 + 12 = 74.
    EXPECT_EQ(r.sample->rootKey, 74); // basc sets it only after INST set 0
    EXPECT_FLOAT_EQ(r.sample->fineTune, -0.12f);
    // AIFF markers lie between frames, so the end marker is already exclusive: 800 - 300 = 500,
    // with no frame added as for "smpl".
    EXPECT_EQ(r.sample->loopEnd, 800);
    EXPECT_EQ(r.sample->loopLength, 500);

    Writer sliced;
    sliced.big = true;
    sliced.chunk("basc", basc.b).chunk("trns", trns.b);
    r = readBytes(aiffWith(sliced.b));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.sample->sliceCount, 2);
    const double beats = 8.0;
    // 8 beats in 1000 frames at 44100 Hz: 60 * 8 * 44.1 = 21168 beats a minute. Absurd as music,
    // but exact to check.
    EXPECT_FLOAT_EQ(r.sample->tempo, float(60.0 * beats * 44100.0 / 1000.0));
    EXPECT_FLOAT_EQ(r.sample->slices[1].beat, float(beats / 1000.0 * 500.0));
    // The entry after the last slice closes the list with the sample's end, so slices must have
    // room for sliceCount + 1 entries.
    EXPECT_EQ(r.sample->slices[2].frame, 1000);
    EXPECT_FLOAT_EQ(r.sample->slices[2].beat, 8.0f);
    // No instrument chunk here: a sliced file loops over its full length.
    EXPECT_EQ(r.sample->loopLength, 1000);

    // A slice count far beyond the chunk takes only the slices it holds.
    Writer lying = trns;
    // Count 0x03E8 = 1000, while the chunk has (128 - 80) / 24 = 2 records.
    lying.b[74] = 0x03;
    lying.b[75] = 0xE8;
    Writer lyingBody;
    lyingBody.big = true;
    lyingBody.chunk("trns", lying.b);
    r = readBytes(aiffWith(lyingBody.b));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.sample->sliceCount, 2);
}

TEST(AudioFileRead, ABeatCountGivesTheTempoWithOrWithoutSlices)
{
    Writer trns;
    trns.big = true;
    // A single slice at frame 0, in the same layout as in the test above.
    trns.raw(Bytes(74, 0)).u16(1).raw(Bytes(4, 0)).u32(0).raw(Bytes(20, 0));
    /** An Apple Loops basic chunk: beats, root note 0 and the signature's denominator. */
    const auto basc = [](int beats, int denominator)
    {
        Writer w;
        w.big = true;
        w.u32(1)
            .u16(0)
            .u16(uint16_t(int16_t(beats)))
            .u16(0)
            .u16(0)
            .u16(4)
            .u16(uint16_t(denominator))
            .u16(0)
            .u16(0);
        return w.b;
    };
    struct Case
    {
        const char* name;
        Bytes basc;
        bool slices;
        double beats; // 0: no tempo
    };
    // Beats are counted in the signature's own unit and turned into quarters: 6 beats in 6/8 are 6
    // * 4 / 8 = 3, so 60 * 3 * 44.1 = 7938. Zero or negative beats and a denominator of 0 must
    // leave the tempo at 0, the last without a division by zero.
    const Case cases[] = {
        {"8 beats in 4/4", basc(8, 4), false, 8.0},
        {"8 beats in 4/4 with slices", basc(8, 4), true, 8.0},
        {"6 beats in 6/8", basc(6, 8), false, 3.0},
        {"no beats", basc(0, 4), false, 0.0},
        {"negative beats", basc(-4, 4), false, 0.0},
        {"no denominator", basc(8, 0), false, 0.0},
        {"no basc chunk", {}, true, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Writer body;
        body.big = true;
        // Empty bytes mean that no chunk is written, not a chunk of size 0.
        if (!c.basc.empty()) body.chunk("basc", c.basc);
        if (c.slices) body.chunk("trns", trns.b);
        const Read r = readBytes(aiffWith(body.b));
        ASSERT_TRUE(r.ok) << r.error;
        // 1000 frames at 44.1 kHz last 1000 / 44100 s.
        EXPECT_FLOAT_EQ(r.sample->tempo, float(60.0 * c.beats * 44100.0 / 1000.0));
        // Slices are taken with or without a beat count, just as the tempo does not depend on
        // slices.
        EXPECT_EQ(r.sample->sliceCount, c.slices ? 1 : 0);
    }
}

/** CAF with 100 mono 16-bit frames and the chunks given. */
Bytes caf(const Bytes& chunks, double rate = 44100.0)
{
    Writer w;
    w.big = true;
    w.id("caff").u16(1).u16(0);
    // CAF sizes have 64 bits, so chunk() with its 32-bit size cannot write them. The 32 bytes are
    // the rate, "lpcm", flags, bytes per packet, frames per packet, channels and bits. Flags 0
    // mean big-endian integers.
    w.id("desc").n(32, 8).f64(rate).id("lpcm").u32(0).u32(2).u32(1).u32(1).u32(16);
    w.raw(chunks);
    // The data size includes the 4-byte edit count before the samples: 4 + 100 * 2.
    w.id("data").n(4 + 200, 8).u32(0);
    for (int i = 0; i < 100; ++i)
        w.u16(uint16_t(i * 100));
    return w.b;
}

TEST(AudioFileRead, CafInstrumentAndMarkers)
{
    Writer chunks;
    chunks.big = true;
    // The base note is a float: 60.7 rounds to key 61, and the remaining -0.3 is the fine tune.
    chunks.id("inst").n(4, 8).f32(60.7f);
    // A time code type and a marker count, then records of 28 bytes: type, position as a 64-bit
    // float and 16 more bytes. "slbg" at 10 and "slen" at 90 make a loop of 80 frames.
    chunks.id("mark").n(8 + 2 * 28, 8).u32(0).u32(2);
    chunks.id("slbg").f64(10.0).raw(Bytes(16, 0));
    chunks.id("slen").f64(90.0).raw(Bytes(16, 0));
    const Read r = readBytes(caf(chunks.b));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.sample->frames, 100);
    EXPECT_EQ(sampleAt(*r.sample, 99), 9900 / 32768.0f);
    EXPECT_EQ(r.sample->rootKey, 61);
    EXPECT_NEAR(r.sample->fineTune, -0.3f, 1e-4f);
    EXPECT_EQ(r.sample->loopEnd, 90);
    EXPECT_EQ(r.sample->loopLength, 80);
}

/** Five 24-bit frames: 15 data bytes, an odd payload in every container. */
const int32_t oddFrames[5] = {1, -1, 0x400000, -0x800000, 0x7FFFFF};

Bytes frames24(bool big)
{
    Writer w;
    w.big = big;
    // The mask leaves the low 24 bits in two's complement: -1 becomes FF FF FF and -0x800000
    // becomes 0x800000, the lowest 24-bit value.
    for (int32_t v : oddFrames)
        w.n(uint32_t(v) & 0xFFFFFF, 3);
    return w.b;
}

/** A root key of 70 in the chunk each container keeps it in. */
Bytes smpl70()
{
    Writer w;
    // The root key lies at offset 12. The 20 zero bytes after it contain the loop count, so there
    // is no loop.
    w.raw(Bytes(12, 0)).u32(70).raw(Bytes(20, 0));
    return w.b;
}

/** The WAVE form's chunks: odd chunks (3 and 1 bytes) before and after odd data, then smpl. */
Bytes waveChunks(bool dataSizeInDs64)
{
    Writer body;
    body.chunk("fmt ", fmt16(1, 44100, 24)).chunk("junk", {1, 2, 3});
    if (dataSizeInDs64)
        body.id("data").u32(0xFFFFFFFF).raw(frames24(false)).u8(0);
    else
        body.chunk("data", frames24(false));
    // The root key comes last on purpose: a walk that went wrong at an odd chunk before it would
    // not find it.
    body.chunk("odd ", {9}).chunk("smpl", smpl70());
    return body.b;
}

Bytes riffWithOddChunks()
{
    Writer body;
    body.id("WAVE").raw(waveChunks(false));
    Writer w;
    w.id("RIFF").u32(body.b.size()).raw(body.b);
    return w.b;
}

Bytes rf64WithOddChunks()
{
    const Bytes chunks = waveChunks(true);
    Writer body;
    // The 28 bytes of "ds64" are the container size, the data size 15, the frame count 5 and an
    // empty table. The container size adds "WAVE" (4) and this chunk (8 + 28) to the chunks after
    // it.
    body.id("WAVE").id("ds64").u32(28).n(4 + 8 + 28 + chunks.size(), 8).n(15, 8).n(5, 8).u32(0).raw(chunks);
    Writer w;
    w.id("RF64").u32(0xFFFFFFFF).raw(body.b);
    return w.b;
}

/** Wave64: 16-byte identifiers, 64-bit sizes that count the 24-byte header, payloads padded to 8. */
Bytes wave64WithOddChunks()
{
    // The identifiers' tails are filler, so the reader has to recognise a chunk by its first four
    // bytes. Another Wave64 fixture below uses zeros instead.
    const Bytes guidTail(12, 0xA5);
    Writer chunks;
    auto chunk = [&](const char* name, const Bytes& payload)
    {
        // The size counts the header but not the padding: 3 bytes of payload say 27.
        chunks.id(name).raw(guidTail).n(24 + payload.size(), 8).raw(payload);
        // The outer remainder turns a full 8 into 0: 16 bytes get no padding, 15 get one byte and
        // 3 get five.
        chunks.raw(Bytes((8 - payload.size() % 8) % 8, 0));
    };
    chunk("fmt ", fmt16(1, 44100, 24));
    chunk("junk", {1, 2, 3});
    chunk("data", frames24(false));
    chunk("odd ", {9});
    chunk("smpl", smpl70());
    Writer w;
    // Unlike in RIFF, the container size covers the whole file: 40 bytes are the two identifiers
    // of 16 and the size field itself.
    w.id("riff").raw(guidTail).n(40 + chunks.b.size(), 8).id("wave").raw(guidTail).raw(chunks.b);
    return w.b;
}

Bytes aiffWithOddChunks()
{
    Writer comm;
    comm.big = true;
    comm.u16(1).u32(5).u16(24).u16(0x400E).u32(0xAC440000).u32(0);
    Writer ssnd;
    ssnd.big = true;
    ssnd.u32(0).u32(0).raw(frames24(true)); // 23 bytes
    Writer inst;
    // Single bytes alone, so the byte order does not matter. The base note is the first of the 20.
    inst.u8(70).raw(Bytes(19, 0));
    Writer body;
    body.big = true;
    body.id("AIFF").chunk("COMM", comm.b).chunk("junk", {1, 2, 3}).chunk("SSND", ssnd.b).chunk("odd ", {9});
    body.chunk("INST", inst.b);
    Writer w;
    w.big = true;
    w.id("FORM").u32(body.b.size()).raw(body.b);
    return w.b;
}

/** CAF pads nothing: each chunk follows the odd one before it directly. */
Bytes cafWithOddChunks()
{
    Writer w;
    w.big = true;
    w.id("caff").u16(1).u16(0);
    // Three bytes per packet and 24 bits, against the two and 16 of caf().
    w.id("desc").n(32, 8).f64(44100.0).id("lpcm").u32(0).u32(3).u32(1).u32(1).u32(24);
    w.id("junk").n(3, 8).raw({1, 2, 3});
    w.id("data").n(4 + 15, 8).u32(0).raw(frames24(true));
    w.id("odd ").n(1, 8).u8(9);
    w.id("inst").n(4, 8).f32(70.0f);
    return w.b;
}

TEST(AudioFileRead, ChunksOfOddSizesAroundTheDataAreWalkedInEveryContainer)
{
    struct Case
    {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"RIFF", riffWithOddChunks()}, {"RF64", rf64WithOddChunks()}, {"Wave64", wave64WithOddChunks()},
        {"AIFF", aiffWithOddChunks()}, {"CAF", cafWithOddChunks()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The streamed path has to find the chunks after the data as well as the whole-file path
        // does.
        for (const int64_t wholeLimit : {int64_t(5 << 20), int64_t(0)})
        {
            SCOPED_TRACE(wholeLimit);
            const Read r = readBytes(c.file, wholeLimit);
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.error, "");
            ASSERT_EQ(r.sample->frames, 5);
            ASSERT_EQ(r.sample->channels, 1);
            // The scale is 2^-23, so 0x400000 is 0.5 and -0x800000 is -1. A float holds 24 bits
            // exactly, which allows the comparison without tolerance.
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(sampleAt(*r.sample, i), float(std::ldexp(double(oddFrames[i]), -23))) << i;
            // Found only by a walk that stepped over each pad (or, in CAF, over none).
            EXPECT_EQ(r.sample->rootKey, 70);
        }
    }
}

TEST(AudioFileRead, WalkBoundsAndLimits)
{
    const std::vector<int16_t> frames(100, 5);
    Bytes exact = wave(frames);
    // The file has 244 bytes, so this writes 232 instead of 236. Both fit the low byte, so the
    // other three stay 0.
    exact[4] = uint8_t(exact.size() - 12); // the size some writers leave: length − 12
    EXPECT_TRUE(readBytes(exact).ok);

    // A chunk past the end keeps what came before.
    Bytes past = wave(frames, Writer{}.id("junk").u32(5000).u32(0).b);
    past[4] = uint8_t(past.size() - 8);
    past[5] = uint8_t((past.size() - 8) >> 8);
    Read r = readBytes(past);
    // The audio before the broken chunk is kept, so the read succeeds but still reports the
    // damage.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.error, "File is corrupt");
    EXPECT_EQ(r.sample->frames, 100);

    // 30 s at 44.1 kHz with a 20 s limit.
    const Bytes longFile = wave(std::vector<int16_t>(44100 * 30, 1));
    r = readBytes(longFile, 5 << 20, true, 20.0f);
    ASSERT_TRUE(r.ok);
    // 20 * 44100 frames are kept, and the remaining 10 seconds are counted in framesLeftOut.
    EXPECT_EQ(r.sample->frames, 882000);
    EXPECT_EQ(r.sample->framesLeftOut, 441000);
}

// Damages one header field at a time, then cuts a file at each length. What matters is that the
// reader ends with a plain refusal or a usable sample.
TEST(AudioFileRead, MalformedHeadersFailOrLoadSafely)
{
    const Bytes good = wave(std::vector<int16_t>(64, 3));
    Bytes rate0 = good;
    // Offset 24 is the sample rate; offset 22 below is the channel count.
    std::memset(rate0.data() + 24, 0, 4);
    Bytes zeroChannels = good;
    std::memset(zeroChannels.data() + 22, 0, 2);
    Bytes rf64 = []
    {
        // RF64 whose ds64 claims a data size far beyond the file.
        Writer body;
        // The data size of 900000 stands against 64 bytes that are really there.
        body.id("WAVE").id("ds64").u32(28).n(1000, 8).n(900000, 8).n(0, 8).u32(0);
        body.chunk("fmt ", fmt16(1, 44100, 16)).id("data").u32(0xFFFFFFFF).raw(Bytes(64, 0));
        Writer w;
        w.id("RF64").u32(0xFFFFFFFF).raw(body.b);
        return w.b;
    }();
    Bytes truncatedDesc = caf({});
    truncatedDesc[19] = 8; // desc of 8 bytes: too short, skipped; the data then has no format
    struct Case
    {
        const char* name;
        Bytes file;
        const char* text;
    };
    // CAF stores its rate as a float, so it can be NaN. NaN compares false with everything, so a
    // test for rate <= 0 alone would let it pass.
    const std::vector<Case> cases = {
        {"rate 0", rate0, "Invalid sample rate"},
        {"no channels", zeroChannels, "Unknown data format"},
        {"lying ds64", rf64, "File is corrupt"},
        {"empty", {}, "Invalid file length"},
        {"CAF rate 0", caf({}, 0.0), "Invalid sample rate"},
        {"CAF NaN rate", caf({}, std::nan("")), "Invalid sample rate"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Read r = readBytes(c.file);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.text);
    }
    EXPECT_FALSE(readBytes(truncatedDesc).ok); // no format for the data that follows
    // A second format chunk after the data cannot change the read data's layout.
    Bytes refmt = wave(std::vector<int16_t>(64, 3), Writer{}.chunk("fmt ", fmt16(7, 44100, 16)).b);
    refmt[4] = uint8_t(refmt.size() - 8);
    const Read again = readBytes(refmt);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.sample->channels, 1);
    EXPECT_EQ(again.sample->frames, 64);
    // Truncations of a file full of metadata at every length: never a read out of bounds.
    Writer smpl;
    // Each 32-bit field is 0x01010101, the loop count too, so the chunk promises millions of loop
    // records and holds one.
    smpl.raw(Bytes(60, 1));
    const Bytes full =
        wave(std::vector<int16_t>(8, 1), Writer{}.chunk("smpl", smpl.b).chunk("acid", Bytes(24, 2)).b);
    // The results are ignored, as some cuts may load and others not. A bad access is left to the
    // address sanitizer, which ends the run.
    for (size_t n = 0; n <= full.size(); ++n)
        readBytes(Bytes(full.begin(), full.begin() + ptrdiff_t(n)));
}

TEST(AudioFileRead, Rf64WithDs64Reads)
{
    Writer body;
    // The container size is 4 for "WAVE", 8 + 28 for this chunk, 8 + 16 for the format and 8 + 8
    // for the data. Then come 8 data bytes and 4 frames.
    body.id("WAVE").id("ds64").u32(28).n(4 + 8 + 28 + 8 + 16 + 8 + 8, 8).n(8, 8).n(4, 8).u32(0);
    body.chunk("fmt ", fmt16(1, 44100, 16)).id("data").u32(0xFFFFFFFF).u16(1).u16(2).u16(3).u16(0xFFFF);
    Writer w;
    w.id("RF64").u32(0xFFFFFFFF).raw(body.b);
    const Read r = readBytes(w.b);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.sample->frames, 4);
    EXPECT_EQ(sampleAt(*r.sample, 3), -1.0f / 32768.0f);
}

/** Serves one damaged file. */
class OneFile : public TarnPathHandler
{
public:
    int resolvePath(char*, unsigned) override { return 0; }
    // Ignores the path and builds a new file for each call, which the caller then owns.
    std::unique_ptr<TarnFile> openForReading(const char*) override
    {
        Bytes b = wave(std::vector<int16_t>(16, 1));
        b[20] = 0x55; // format tag 0x55: not one the reader takes
        return std::make_unique<MemoryFile>(b);
    }
    const char* extraQuery(const char*) override { return nullptr; }
};

TEST(AudioFileRead, ManagerRefusesADamagedWave)
{
    // The factory is shared by the whole process, so it is set before the manager loads and reset
    // at the end of the test, or later tests would get this handler.
    setPathHandlerFactory([](void*, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) -> TarnPathHandler*
                          { return new OneFile; });
    {
        // Declared before the manager, so that it is destroyed after it. The inner block ends both
        // before the factory is reset.
        ContentTests::RecordingObserver observer;
        content manager;
        manager.setObserver(&observer);
        EXPECT_EQ(manager.load("/x/damaged.wav", true, false), nullptr);
        // Must stop the test here, since back() on an empty list is undefined.
        ASSERT_FALSE(observer.notices.empty());
        EXPECT_EQ(observer.notices.back().first, ContentObserver::damaged);
    }
    setPathHandlerFactory(nullptr);
}
} // namespace

namespace
{
/** A WAVE file of the given layout around data. */
Bytes waveOf(int channels, int bits, int tag, const Bytes& data)
{
    // As used here, tag 1 stands for integer samples and tag 3 for floats.
    Writer body;
    body.id("WAVE").chunk("fmt ", fmt16(channels, 48000, bits, tag)).chunk("data", data);
    Writer w;
    w.id("RIFF").u32(body.b.size()).raw(body.b);
    return w.b;
}

// Measures the peak of allocated memory during a streamed read. Decoding has to work in the
// sample's own block or in small pieces; a temporary copy of the data would break the bound.
TEST(AudioFileRead, TheFilesDataIsNeverHeldTwiceOver)
{
    // Beyond the whole-read limit, so that only the sample's own block may be the file's size.
    const size_t bytes = 6 * 1024 * 1024; // a multiple of every frame size below
    struct Case
    {
        const char* name;
        Bytes file;
        // Size of the decoded data. 24-bit samples grow from three bytes to four, giving 8388608,
        // and 64-bit floats shrink to half, 3145728.
        int64_t blockBytes;
    };
    const std::vector<Case> cases = {
        {"16-bit WAVE", waveOf(2, 16, 1, Bytes(bytes, 1)), int64_t(bytes)},
        {"16-bit big-endian AIFF-C", aifc("twos", 16, Bytes(bytes, 1), int(bytes / 4)), int64_t(bytes)},
        {"24-bit WAVE", waveOf(2, 24, 1, Bytes(bytes, 1)), int64_t(bytes / 3 * 4)},
        {"32-bit float WAVE", waveOf(2, 32, 3, Bytes(bytes, 0)), int64_t(bytes)},
        {"64-bit float WAVE", waveOf(2, 64, 3, Bytes(bytes, 0)), int64_t(bytes / 2)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Sample sample("t", nullptr, 0, nullptr);
        MemoryFile file(c.file);
        SampleFile reader;
        // The reset comes after the file and the sample are set up, so that the peak is that of
        // the read.
        TestSupport::resetPeakAllocatedBytes();
        ASSERT_TRUE(reader.read(&sample, &file, 5 << 20, 0, true, 0.0f)) << reader.getErrorText();
        EXPECT_EQ(int64_t(sample.getSize()), c.blockBytes);
        // 1 MiB is left for buffers, far less than the 6 MiB of a second copy.
        EXPECT_LT(int64_t(TestSupport::peakAllocatedBytes()), c.blockBytes + (1 << 20));
    }
}

TEST(AudioFileRead, ADataBlockBeyondWhatASampleHoldsIsRefusedBeforeAnythingIsAllocated)
{
    // A sparse file on disk: the header's 4 GB of data are there, but never written.
    TestSupport::TempFolder folder;
    const std::string path = (folder.path() / "huge.wav").string();
    // 4294967040 bytes, just below 4 GiB, so the size still fits the header's 32-bit field.
    const int64_t dataBytes = 0xFFFFFF00;
    {
        Bytes header = waveOf(2, 16, 1, {});
        header[4] = 0xFF; // RIFF size 0xFFFFFF24
        header[5] = 0xFF;
        header[6] = 0xFF;
        header[7] = 0xFF;
        const uint32_t d = uint32_t(dataBytes);
        // With no payload the data chunk's size is the last four bytes of the header.
        std::memcpy(header.data() + header.size() - 4, &d, 4);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Growing a file this way leaves a hole that reads as zeros, so the size check sees the
        // full length while next to no disk space is used.
        ASSERT_EQ(::ftruncate(fd, off_t(int64_t(header.size()) + dataBytes)), 0);
        ::close(fd);
    }
    auto file = openFile(path.c_str(), false);
    ASSERT_NE(file, nullptr);
    Sample sample("t", nullptr, 0, nullptr);
    SampleFile reader;
    TestSupport::resetPeakAllocatedBytes();
    EXPECT_FALSE(reader.read(&sample, file.get(), 5 << 20, 0, true, 0.0f));
    EXPECT_STREQ(reader.getErrorText(), "Data block too large");
    EXPECT_EQ(sample.getData(), nullptr);
    // 64 KiB leave room for small buffers but not for a sample block, so the size must be checked
    // before the block is requested.
    EXPECT_LT(TestSupport::peakAllocatedBytes(), 64u * 1024u);
}
} // namespace

namespace
{
TEST(AudioFileRead, EveryNonFiniteSampleBecomesSilenceAndEveryOtherStays)
{
    // 100 samples: every even one non-finite (of four kinds), every odd one a known value.
    const double inf = std::numeric_limits<double>::infinity();
    const double nonFinite[4] = {std::nan(""), inf, -inf, 1e300}; // 1e300 is infinite as a float
    // Odd samples are multiples of 1/128, exact as a float: sample 1 is 1/128 - 0.25 = -0.2421875.
    // Even ones go round the four kinds, so sample 2 is +infinity and sample 8 is NaN again.
    const auto value = [&](int i) { return i % 2 != 0 ? double(i) / 128.0 - 0.25 : nonFinite[(i / 2) % 4]; };
    const int count = 100;
    // The same values in both widths and both byte orders, so that each decoder meets all four
    // kinds.
    Writer le32, le64, be32, be64;
    be32.big = be64.big = true;
    for (int i = 0; i < count; ++i)
    {
        le32.f32(float(value(i)));
        be32.f32(float(value(i)));
        le64.f64(value(i));
        be64.f64(value(i));
    }
    // 24-bit samples stored in 4-byte frames are read as floats.
    Bytes in32 = waveOf(2, 24, 1, le32.b);
    // fmt16 wrote 2 * 3 = 6 here, since it derives the frame size from the 24 bits. Offset 32 is
    // the low byte of that field.
    in32[32] = 8; // block align: two channels of four bytes
    struct Case
    {
        const char* name;
        Bytes file;
    };
    const std::vector<Case> cases = {
        {"32-bit float WAVE", waveOf(2, 32, 3, le32.b)},
        {"64-bit float WAVE", waveOf(2, 64, 3, le64.b)},
        {"24-bit in 32 WAVE", in32},
        {"AIFF-C fl32", aifc("fl32", 32, be32.b, count / 2)},
        {"AIFF-C fl64", aifc("fl64", 64, be64.b, count / 2)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Read r = readBytes(c.file);
        ASSERT_TRUE(r.ok) << r.error;
        // sampleAt would read 16-bit integers otherwise, and the count below keeps the loop inside
        // the data.
        ASSERT_EQ(r.sample->format, 32);
        ASSERT_EQ(r.sample->frames * r.sample->channels, count);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(sampleAt(*r.sample, i), i % 2 != 0 ? float(value(i)) : 0.0f) << i;
    }
}
} // namespace

namespace
{
/** Wave64 with a 16-bit mono format and frames of data (GUIDs past their first four bytes 0). */
Bytes wave64(int frames)
{
    const auto guid = [](Writer& w, const char* id) { w.id(id).raw(Bytes(12, 0)); };
    Writer body;
    guid(body, "wave");
    guid(body, "fmt ");
    // Sizes include the 24-byte header. The format's 16 bytes are a multiple of 8 and need no
    // padding.
    body.n(24 + 16, 8).raw(fmt16(1, 44100, 16));
    guid(body, "data");
    body.n(24 + uint64_t(frames) * 2, 8);
    for (int i = 0; i < frames; ++i)
        body.u16(uint16_t(i));
    // Frames of two bytes fill groups of 8 when their number is a multiple of 4. Without this
    // condition such data would get 8 needless bytes, as 8 - 0 is 8.
    if (frames % 4 != 0) body.raw(Bytes(size_t(8 - (frames * 2) % 8), 0));
    Writer w;
    guid(w, "riff");
    w.n(24 + body.b.size(), 8).raw(body.b);
    return w.b;
}

Bytes rf64(int frames)
{
    Writer data;
    for (int i = 0; i < frames; ++i)
        data.u16(uint16_t(i));
    Writer body;
    // The container size is "WAVE" (4), this chunk (8 + 28), the format chunk (8 + 16), the data
    // header (8) and the data. Two-byte samples keep the data even, so no pad is needed.
    body.id("WAVE")
        .id("ds64")
        .u32(28)
        .n(4 + 36 + 24 + 8 + data.b.size(), 8)
        .n(data.b.size(), 8)
        .n(frames, 8)
        .u32(0);
    body.chunk("fmt ", fmt16(1, 44100, 16)).id("data").u32(0xFFFFFFFF).raw(data.b);
    Writer w;
    w.id("RF64").u32(0xFFFFFFFF).raw(body.b);
    return w.b;
}

// Returns a copy with the four bytes at the offset replaced, leaving the original for the next
// case. The offset must lie at least four bytes before the end.
Bytes withSize(Bytes b, size_t at, uint32_t size, bool big)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(big ? size >> (8 * (3 - i)) : size >> (8 * i));
    return b;
}

// Calls readAudioFile directly instead of through SampleFile, because the tests below need its
// result value and not just success or failure. The sample itself is dropped.
AudioReadResult readThrough(const Bytes& bytes, std::string& error)
{
    Sample sample("t", nullptr, 0, nullptr);
    MemoryFile file(bytes);
    // Zeroed, so that a read that writes no text yields an empty string and not leftover memory.
    char text[audioReadErrorCapacity] = {};
    AudioReadRequest request;
    request.fileSize = int64_t(bytes.size());
    const AudioReadResult result = readAudioFile(sample, file, request, text);
    error = text;
    return result;
}

TEST(AudioFileRead, EveryRefusalOfADamagedFileSaysWhatIsWrong)
{
    struct Good
    {
        const char* name;
        Bytes file;
        size_t recognisedFrom; // shorter than this, the container cannot be told at all
    };
    // The lengths are what identifies each container: 12 bytes are identifier, size and form type,
    // and the 40 of Wave64 are two 16-byte identifiers around a 64-bit size. CAF needs its 8-byte
    // header.
    const std::vector<Good> goods = {
        {"WAVE", wave(std::vector<int16_t>(16, 3)), 12},
        {"AIFF", aiffWith({}), 12},
        {"AIFF-C", aifc("NONE", 16, Bytes(16, 1)), 12},
        {"CAF", caf({}), 8},
        {"RF64", rf64(16), 12},
        {"Wave64", wave64(16), 40},
    };
    for (const Good& g : goods)
    {
        SCOPED_TRACE(g.name);
        std::string error;
        // The uncut file has to load first, or the failures below would prove nothing.
        ASSERT_EQ(readThrough(g.file, error), AudioReadResult::audio) << error;
        // Cut at every length: a header alone, a chunk header cut, data cut short.
        for (size_t n = g.recognisedFrom; n < g.file.size(); ++n)
        {
            SCOPED_TRACE(n);
            EXPECT_EQ(readThrough(Bytes(g.file.begin(), g.file.begin() + ptrdiff_t(n)), error),
                      AudioReadResult::failed);
            EXPECT_NE(error, "");
        }
    }

    const Bytes good = wave(std::vector<int16_t>(16, 3));
    const Bytes aiff = aiffWith({});
    struct Case
    {
        const char* name;
        Bytes file;
        const char* text;
    };
    // Offset 4 is the container size in both RIFF and FORM. Sizes 0 and 1 cannot even cover the
    // four bytes of the form type.
    const std::vector<Case> cases = {
        {"RIFF size 0", withSize(good, 4, 0, false), "Invalid container size"},
        {"RIFF size 1", withSize(good, 4, 1, false), "Invalid container size"},
        {"FORM size 0", withSize(aiff, 4, 0, true), "Invalid container size"},
        {"FORM size 1", withSize(aiff, 4, 1, true), "Invalid container size"},
        {"fmt size 0",
         []
         {
             Writer body;
             // With size 0 the data chunk's header stands where the format fields would be, so the
             // size has to be checked before they are read.
             body.id("WAVE").id("fmt ").u32(0).chunk("data", Bytes(32, 1));
             Writer w;
             w.id("RIFF").u32(body.b.size()).raw(body.b);
             return w.b;
         }(),
         "Format chunk too short"},
        {"fmt size 8",
         []
         {
             Writer body;
             // Eight bytes end before the frame size and the bits, which the 16-byte format body
             // has at its end.
             body.id("WAVE").chunk("fmt ", Bytes(8, 1)).chunk("data", Bytes(32, 1));
             Writer w;
             w.id("RIFF").u32(body.b.size()).raw(body.b);
             return w.b;
         }(),
         "Format chunk too short"},
        {"no data chunk",
         []
         {
             Writer body;
             // The format is complete and the chunks simply end, which has its own text, different
             // from that of a missing format chunk.
             body.id("WAVE").chunk("fmt ", fmt16(1, 44100, 16));
             Writer w;
             w.id("RIFF").u32(body.b.size()).raw(body.b);
             return w.b;
         }(),
         "No audio data"},
        {"header alone", Bytes(good.begin(), good.begin() + 12), "No format chunk"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(readThrough(c.file, error), AudioReadResult::failed);
        EXPECT_EQ(error, c.text);
    }
}
} // namespace

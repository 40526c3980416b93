#pragma once

#include "dsp/foundation/vqDSP.h"
#include "dsp/patch/TarnNoteEvent.h"
#include "dsp/patch/io/ByteBlock.h"

#include <atomic>
#include <cstdint>
#include <vector>

// The classes the patch tests register under test names: one per kind, one the part table
// covers, and one with text and data parameters.
namespace PatchTests
{
using namespace Duzar::Ruzave;

/** A record of the chains parts answer "Tnls" and "Tnms" with. */
struct ChainRecord
{
    ChainRecord* next = nullptr;
    int id = 0;
};

/** A part with a float, an option, a stepped and a hidden parameter. It keeps what the patch
    handed it and, when its answer is set, answers "Tnls". */
class TestPart : public vqDSP
{
public:
    TestPart(vqDSP_Parent* parent, vqStreamInfo* info);
    ~TestPart() override;

    bool handleCommand(uint32_t code, int64_t size, void* data) override;
    const void* getProperty(uint32_t code, size_t* size) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    /** Keeps the records it is handed (the first 64 of them). */
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;

    const void* slot = nullptr;
    const void* settings = nullptr;
    TarnNoteEvent received[64];
    int receivedCount = 0;
    bool answersChain = false;
    ChainRecord record;
    int64_t framesProcessed = 0;
    /** The bypass notices received, in order (the first 16 kept, without allocating: the audio
        thread sends them). */
    bool bypassNotices[16] = {};
    int bypassNoticeCount = 0;
    void bypassChanged(bool bypassed) override
    {
        if (bypassNoticeCount < 16) bypassNotices[bypassNoticeCount] = bypassed;
        ++bypassNoticeCount;
    }
    int resets = 0;
    void reset() override
    {
        ++resets;
        vqDSP::reset();
    }

    static std::atomic<int> alive;
};

/** A source that adds its "Gain" value to every channel of the layout it finds (clearing the
    buffers first when they still have to be cleared). */
class TestConstant : public TestPart
{
public:
    using TestPart::TestPart;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
};

/** Writes its "Gain" value into channel 3 as a centre channel and asks for it to be folded. */
class TestCentre : public TestPart
{
public:
    using TestPart::TestPart;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
};

/** Widens a stereo layout to four channels and adds its "Gain" value into the two new ones. */
class TestWiden : public TestPart
{
public:
    using TestPart::TestPart;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
};

/** Copies the first four channels of every block it sees into taps[0 … 3] (when set). */
class TestProbe : public TestPart
{
public:
    using TestPart::TestPart;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    std::vector<float>* taps[4] = {};
};

/** A note-event part as the patch expects one: it renders its children and hands them every
    record it receives, through its patch. */
class TestRouter : public TestPart
{
public:
    using TestPart::TestPart;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
};

/** A part with 101 parameters whose parameter 100 belongs to the 'offs' group. */
class TestTablePart : public vqDSP
{
public:
    TestTablePart(vqDSP_Parent* parent, vqStreamInfo* info);
};

/** A part with a text parameter ("Label") and a data parameter ("Blob"). */
class TestTextPart : public vqDSP
{
public:
    TestTextPart(vqDSP_Parent* parent, vqStreamInfo* info);
    bool handleCommand(uint32_t code, int64_t size, void* data) override;
    const void* getProperty(uint32_t code, size_t* size) override;

    ByteBlock label;
    ByteBlock blob;
};

/** Registers "TestGroup", "TestMidiPart", "TestInstrument", "TestNoteEffect", "TestEffect"
    (TestPart of each kind), "TestTablePart", "TestTextPart", "TestConstant" (an instrument),
    "TestConstantEffect", "TestCentre", "TestWiden" and "TestProbe" (effects), "TestRouter" (a
    note-event part). Once per process. */
void registerTestClasses();
} // namespace PatchTests

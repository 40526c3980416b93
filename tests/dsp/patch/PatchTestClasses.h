#pragma once

#include "dsp/foundation/vqDSP.h"
#include "dsp/patch/io/ByteBlock.h"

#include <atomic>
#include <cstdint>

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

    const void* slot = nullptr;
    const void* settings = nullptr;
    bool answersChain = false;
    ChainRecord record;
    int64_t framesProcessed = 0;

    static std::atomic<int> alive;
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
    (TestPart of each kind), "TestTablePart" and "TestTextPart". Once per process. */
void registerTestClasses();
} // namespace PatchTests

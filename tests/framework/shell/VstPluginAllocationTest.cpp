// plume-libs: plume_allocation_counter
#include "framework/shell/LocalEvents.h"
#include "tests/framework/VstPluginFixture.h"

#include "tests/support/alloc/AllocationCounter.h"

using namespace Vuvazi;
using namespace VstPluginTesting;

namespace
{
// A host that answers time information without recording anything (recording would allocate).
VstTimeInfo hostTime{};

// Answers from constants and one global, so the calls it gets during a block add nothing to the
// allocation count. Time requests get the address of hostTime itself, which lets the test change
// tempo and flags between blocks by writing to that global.
VstIntPtr quietHost(AEffect*, int opcode, int, VstIntPtr, void* ptr, float)
{
    switch (opcode)
    {
    case audioMasterVersion:
        return 2400;
    case audioMasterCanDo:
        return ptr != nullptr && std::strcmp(static_cast<const char*>(ptr), "sendVstTimeInfo") == 0 ? 1 : 0;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&hostTime);
    case audioMasterProcessEvents:
        return 1;
    default:
        return 0;
    }
}

// The parameter is the oversampling exponent: 0 renders 512 frames per block, 2 renders 512 << 2 =
// 2048.
struct SteadyProcessing : ::testing::TestWithParam<int>
{
};
} // namespace

// Steady-state blocks allocate nothing: host events in, MIDI requests out, tempo and transport
// changes, input gain and oversampling.
TEST_P(SteadyProcessing, AllocatesNothing)
{
    TestSupport::TempFolder folder;
    TestSupport::AlertRecorder alerts;
    JsonPluginDescription description(describe());
    description.setContentFolder(folder.path().string());
    JsonParametersDescription parameters;
    parameters.setState(fourParameters());
    TestEngine engine;
    engine.render = TestEngine::Render::copyInputs;
    hostTime.tempo = 120.0;
    hostTime.flags = kVstTempoValid;
    const long atConstruction = TestSupport::allocationCount();
    auto* shell = new TestShell(&quietHost, nullptr, &description, &parameters, &engine);
    EXPECT_GT(TestSupport::allocationCount(), atConstruction); // the counter sees this program's allocations
    shell->dispatcher(effSetBlockSize, 0, 512, nullptr, 0.0f);
    shell->setOversampling(GetParam());
    // A gain other than 1 makes the shell copy the inputs before rendering, so the copying path is
    // measured as well.
    shell->setInputGain(0.5f);
    shell->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);

    Block block(512);
    VstMidiEvent note{};
    note.type = kVstMidiType;
    note.midiData[0] = static_cast<char>(0x90);
    note.midiData[1] = 60;
    VstEvents events{};
    events.numEvents = 1;
    events.events[0] = reinterpret_cast<VstEvent*>(&note);

    auto run = [&](int blocks)
    {
        for (int i = 0; i < blocks; ++i)
        {
            // The tempo runs through 120, 121 and 122, so within a run each block differs from the
            // one before. The transport flags are set on even blocks only.
            hostTime.tempo = 120.0 + (i % 3);
            hostTime.flags = kVstTempoValid | (i % 2 == 0 ? kVstTransportChanged | kVstTransportPlaying : 0);
            shell->getLocalEvents()->noteOnRequest.fire(62, 90, 255,
                                                        i % 2 == 0); // message thread, before the block
            shell->dispatcher(effProcessEvents, 0, 0, &events, 0.0f);
            shell->processReplacing(block.inPointers.data(), block.outPointers.data(), block.frames);
        }
    };
    // Whatever is allocated on first use has to happen here, before the count is taken.
    run(4); // warm-up
    const long before = TestSupport::allocationCount();
    run(64);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
    EXPECT_EQ(engine.lastFrames, 512 << GetParam());
    // One event is the host's note, the other the note asked for through noteOnRequest.
    EXPECT_EQ(engine.eventCount, 2u);

    // Deleted by hand while the engine, descriptions and alert recorder it was built among are
    // still alive.
    delete shell;
}

INSTANTIATE_TEST_SUITE_P(Oversampling, SteadyProcessing, ::testing::Values(0, 2));

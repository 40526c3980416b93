// plume-libs: plume_allocation_counter
// The control-rate work of modulation runs on the audio thread: engine ticks, voice evaluations,
// LFO and ramp steps and note counters allocate nothing once set up.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTable.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTypes.h"
#include "dsp/synthengines/voicemanaged/fm6/LaneRampSet.h"
#include "dsp/synthengines/voicemanaged/fm6/Modulation.h"
#include "dsp/synthengines/voicemanaged/fm6/NoteCounter.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using namespace Duzar::Ruzave;
using namespace Duzar::Ruzave::FM6;

// Sets up an engine and one voice by hand, then plays 2000 control ticks with a note start at
// every hundredth, and compares this thread's allocation count before and after. Objects that may
// allocate while being built are created before the first count is read.
TEST(ModulationAllocation, ControlTicksAllocateNothing)
{
    const auto table = std::make_unique<FM6ParameterTable>();
    auto values = std::make_unique<float[]>(Row::count);
    for (int r = 0; r < Row::count; ++r)
        values[r] = table->descriptors[r].defaultValue;
    // Switches the engine's own first LFO and first ramp on, so that its tick steps them too.
    values[Row::firstLfoSettings + 2] = 1.0f;
    values[Row::firstLfoSettings] = 1.0f; // RND2
    values[Row::firstRamp + 2] = 1.0f;
    vqStreamInfo info;
    info.setSampleRate(48000.0f);
    auto engine = std::make_unique<EngineModulation>();
    engine->prepare();
    for (int s = 0; s < slotCount; ++s)
    {
        values[Row::firstSlot + Row::slotStride * s + 2] = 1.0f;
        // Slot s gets source option 1 + s of a list whose last index is 35, so the slots read
        // different sources.
        values[Row::firstSlot + Row::slotStride * s] = float(1 + s) / 35.0f;
        engine->slots[s] = readSlot(values.get(), s);
    }
    auto voice = std::make_unique<ModulationBuffers>();
    voice->clear();
    Lfo voiceLfo;
    Ramp voiceRamp;
    NoteCounter counter;
    counter.setRange(5);
    counter.setMode(NoteCounter::modeRandom);
    LaneRampSet lanes;

    const long before = TestSupport::allocationCountOnThisThread();
    for (int tick = 0; tick < 2000; ++tick)
    {
        // 20 ms of delay is 15 ticks, 50 ms of fade-in 37 and 100 ms of ramp 75, so they run out
        // before the next start at 100 ticks.
        if (tick % 100 == 0)
        {
            voiceLfo.clear();
            voiceLfo.setUpDelay(20.0f, 50.0f, 48000.0f);
            voiceRamp.trigger(0.3f, 100.0f, 48000.0f);
            voice->sources[Source::firstNoteCount] = counter.advance();
            evaluateModulation(*voice, engine->slots, true, false, nullptr);
            lanes.snapToTargets();
        }
        runEngineControlTick(*engine, values.get(), voice->sources, info, parameterTypes(), nullptr);
        voiceLfo.updateParameters(values.get(), *voice, 0, info, parameterTypes());
        voice->sources[Source::firstLfo] = voiceLfo.step();
        voice->sources[Source::firstRamp] = voiceRamp.advance();
        evaluateModulation(*voice, engine->slots, false, false, nullptr);
        lanes.settle();
    }
    // Checked once after the loop, so no test assertion runs inside the counted span.
    EXPECT_EQ(TestSupport::allocationCountOnThisThread(), before);
}
} // namespace

// plume-libs: plume_allocation_counter
// The random LFO, the ladder and the oscillators run on the audio thread: parameter writes,
// starts, copies, ticks, model switches, coefficient updates and samples allocate nothing.
#include "dsp/foundation/Random.h"
#include "dsp/synthengines/voiceuser/modernanalog/FilterModel.h"
#include "dsp/synthengines/voiceuser/modernanalog/MultiModeOscillator.h"
#include "dsp/synthengines/voiceuser/modernanalog/TimeSyncLfo.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace Duzar::Ruzave;

// Both objects and the filter are built before the count is read, so what their constructors
// allocate is outside the measurement; what is measured is setting parameters, starting, copying,
// ticking and filtering.
TEST(ModernAnalogBlocksAllocation, RandomLfoAndLadderAllocateNothing)
{
    TimeSyncLfoParams params;
    TimeSyncLfo global, voice;
    FilterModel filter;
    randomUnipolar(); // this thread's generator is seeded before the count starts

    // The counter is compared by difference, so allocations made earlier on this thread, for
    // instance by the test framework, do not matter.
    const long before = TestSupport::allocationCountOnThisThread();
    float position = 0.0f;
    for (int note = 0; note < 20; ++note)
    {
        // x runs from 0 at the first note to exactly 1 at the twentieth, so both ends of the
        // parameter range are visited.
        const float x = float(note) / 19.0f;
        // Parameter 2 is kept within 0.8 to 1.0 while the other six sweep the whole range; at note
        // 0 it is 0.8 and the rest are 0.
        for (int index = 0; index < 7; ++index)
            params.setParameter(index, index == 2 ? 0.8f + 0.2f * x : x);
        global.start(&params, true, 1500.0f, 120.0f);
        // The copy has to follow the start, because the voice takes over the state the global LFO
        // has just been given. Its own rate modulation, from -0.5 to 0.5, is applied to the copy
        // afterwards.
        voice.copyFrom(global);
        voice.setRateModulation(x - 0.5f);
        filter.setup(note % 8);
        float sum = 0.0f;
        for (int step = 0; step < 64; ++step)
        {
            position += 0.01f;
            sum += global.tick(position, 120.0f) + voice.tick(position, 120.0f);
            // Cutoff rises from 0.001 to 0.481 over the notes while resonance falls from 1 to 0.
            // The coefficients are updated once per 32 samples, as in a control step.
            filter.setCutoffResonance(0.001f + 0.48f * x, 1.0f - x);
            for (int n = 0; n < 32; ++n)
                sum += filter.process(0.5f);
        }
        // Only NaN compares unequal to itself, so this catches a NaN that reached the sum. A
        // failure here would build its message inside the counted stretch and could make the count
        // below fail too.
        EXPECT_TRUE(sum == sum);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}

TEST(ModernAnalogBlocksAllocation, OscillatorsAllocateNothing)
{
    // Notes on every shape, sub shape, FM mode and noise colour, with parameter changes per control
    // step, ring modulation and sync between the two oscillators of a voice.
    MultiModeOscillator first, second;
    randomUnipolar();
    const long before = TestSupport::allocationCountOnThisThread();
    float sum = 0.0f;
    for (int note = 0; note < 40; ++note)
    {
        const int shape = note % MultiModeOscillator::shapes;
        first.setup(4, shape, note % 6, note % 3, true, note % 2 ? 48000.0f : 44100.0f, 0.1f, 220.0f,
                    note % 4, true);
        second.setup(2, (shape + 7) % MultiModeOscillator::shapes, (note + 1) % 6, (note + 1) % 3,
                     note % 2 == 0, note % 2 ? 48000.0f : 44100.0f, 0.0f, 330.0f, 0, false);
        second.setSyncThreshold(0.3f);
        const float fm[4] = {0.1f, -0.2f, 0.3f, 0.0f};
        MultiModeOscillator::Output a, b;
        for (int step = 0; step < 32; ++step)
        {
            const float x = float(step) / 31.0f;
            // The braced list of pointers is backed by an array with automatic storage, so the
            // loop itself adds nothing to the count.
            for (MultiModeOscillator* osc : {&first, &second})
            {
                osc->setShape(x);
                osc->setWarp(1.0f - x);
                osc->setSweepRatio(x);
                osc->setSweepLevel(0.5f);
                osc->setDrive(x, 0.5f);
                osc->setSteps(0.2f * x);
                osc->setFm(x, 0.1f);
                osc->setSubLowpass(2000.0f + 1000.0f * x);
                osc->setRingLowpass(8000.0f);
            }
            for (int n = 0; n < 32; ++n)
            {
                // An index of -1 means that no wrap has been recorded. The first oscillator may
                // overwrite it, and the second then takes it as its sync position for the same
                // sample, so the two calls cannot be swapped.
                int32_t index = -1;
                float phase = 0.0f;
                // The first oscillator reads the sub-samples the second produced one sample
                // earlier, while the second reads those the first has just written.
                first.render(220.0f, fm, index, phase, second.subSamples(), a);
                second.render(330.0f, fm, index, phase, first.subSamples(), b);
                sum += a.main + a.left + a.ring + a.sub + a.noise + a.sine + b.main + b.right;
            }
        }
    }
    EXPECT_TRUE(std::isfinite(sum));
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}

TEST(ModernAnalogBlocksAllocation, OscillatorBlocksAllocateNothing)
{
    // Every shape and factor in stretches of a control step, settled and settling, a master
    // handing its sub-samples and wraps to a slave with FM and ring.
    MultiModeOscillator first, second;
    randomUnipolar();
    constexpr int32_t m = MultiModeOscillator::maximumFactor;
    // The sub-sample buffer holds m values for each of the 32 frames, enough for the highest
    // factor. The nine output rows are shared out below: four to the first oscillator, five to the
    // second.
    float outs[9][32], subSamples[32 * m], syncPhase[32];
    int32_t syncIndex[32];
    const long before = TestSupport::allocationCountOnThisThread();
    float sum = 0.0f;
    for (int note = 0; note < 60; ++note)
    {
        const int shape = note % MultiModeOscillator::shapes;
        const int factor = note % 3 == 0 ? 1 : (note % 3 == 1 ? 2 : 4);
        first.setup(factor, shape, note % 6, 0, note % 2 == 0, 48000.0f, 0.1f, 220.0f, note % 4, true);
        second.setup(factor, (shape + 3) % 9, (note + 1) % 6, note % 3, false, 48000.0f, 0.0f, 330.0f, 0,
                     false);
        for (int step = 0; step < 8; ++step)
        {
            // The change comes after four stretches of 32 samples, so the fifth starts with the
            // parameter still moving.
            if (step == 4) first.setShape(0.5f);
            MultiModeOscillator::Block a, b;
            a.main = outs[0];
            a.sub = outs[1];
            a.noise = outs[2];
            a.sine = outs[3];
            a.subSamples = subSamples;
            a.syncIndex = syncIndex;
            a.syncPhase = syncPhase;
            // The first oscillator must finish its stretch before the second starts, because the
            // second reads the sync positions, phases and sub-samples of the same 32 frames from
            // these buffers.
            first.renderBlock(220.0f, 32, a);
            b.main = outs[4];
            b.left = outs[5];
            b.right = outs[6];
            b.ring = outs[7];
            b.sub = outs[8];
            b.syncIndexIn = syncIndex;
            b.syncPhaseIn = syncPhase;
            b.fm = subSamples;
            b.otherSubSamples = subSamples;
            second.renderBlock(330.0f, 32, b);
            for (const auto& out : outs)
                for (float v : out)
                    sum += v;
        }
    }
    EXPECT_TRUE(std::isfinite(sum));
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
} // namespace

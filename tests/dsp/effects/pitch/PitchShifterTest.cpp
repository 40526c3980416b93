// plume-libs: plume_allocation_counter
#include "tests/dsp/effects/ModulationEffectHarness.h"

#include "dsp/effects/pitch/PitchShifter.h"
#include "dsp/foundation/FourCharCode.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

using namespace Duzar::Ruzave;
using ModulationEffectsTest::Prepared;
using ModulationEffectsTest::Stereo;
using TestSupport::Dsp::goertzelMagnitude;

namespace
{
constexpr float rate = 44100.0f;

// Maps -24 to +24 semitones onto the stored range 0 to 1: no shift is 24 / 48 = 0.5, an octave up
// 36 / 48 = 0.75.
float shiftValue(float semitones)
{
    return (semitones + 24.0f) / 48.0f;
}

// Spreads mode indices 0 to 4 evenly over 0 to 1. The cast must come before the division, or modes
// 1 to 3 would all become 0.
float modeValue(int mode)
{
    return float(mode) / 4.0f;
}

/** Level of f over the last second. */
double levelAt(const std::vector<float>& signal, double f)
{
    // One second of samples puts whole frequencies on exact cycle counts. The signal must be at
    // least this long, or the start pointer would lie before its data.
    const size_t length = size_t(rate);
    return goertzelMagnitude(signal.data() + signal.size() - length, length, f, rate);
}

// With no shift the output is a fixed blend of two neighbouring samples. The weights add up to 1,
// so a steady level passes unchanged.
TEST(PitchShifter, UnshiftedTapRightAfterPrepareMixesTheNewestTwoSamples)
{
    Prepared<PitchShifter> rig(rate, 128);
    const Stereo input = ModulationEffectsTest::noiseStereo(4096, 11);
    const Stereo out = rig.render(input);
    for (size_t n = 0; n < input.size(); ++n)
    {
        // Nothing precedes the first sample, so its predecessor counts as zero and out[0] is just
        // 0.75 * in[0].
        const float previousL = n > 0 ? input.left[n - 1] : 0.0f;
        const float previousR = n > 0 ? input.right[n - 1] : 0.0f;
        ASSERT_NEAR(out.left[n], 0.75f * input.left[n] + 0.25f * previousL, 1e-7f) << n;
        ASSERT_NEAR(out.right[n], 0.75f * input.right[n] + 0.25f * previousR, 1e-7f) << n;
    }
}

TEST(PitchShifter, OctaveShiftsMoveASteadySineAtItsAmplitude)
{
    struct Case
    {
        float semitones;
        double input, output;
    };
    // Both cases use the same pair of frequencies in opposite directions, so the second reading
    // can look for what is left of the unshifted input.
    for (const Case& c : {Case{12.0f, 200.0, 400.0}, Case{-12.0f, 400.0, 200.0}})
    {
        SCOPED_TRACE(c.semitones);
        Prepared<PitchShifter> rig(rate, 128, {{PitchShifter::shift, shiftValue(c.semitones)}});
        // Three seconds are rendered but levelAt reads only the last, which leaves two for the
        // shifter to settle.
        const auto x = TestSupport::Dsp::sine(size_t(rate) * 3, c.input, rate, 0.5f);
        const Stereo out = rig.render(Stereo(x, x));
        const double shifted = levelAt(out.left, c.output);
        EXPECT_NEAR(shifted, 0.5, 0.05);
        // At least 30 dB down means that less than about 0.016 of the original tone may remain
        // beside a shifted level of 0.5.
        EXPECT_LT(TestSupport::Dsp::decibels(levelAt(out.left, c.input) / shifted), -30.0);
        EXPECT_NEAR(levelAt(out.right, c.output), shifted, 1e-3);
    }
}

TEST(PitchShifter, MixAndModeSettings)
{
    Prepared<PitchShifter> rig(rate, 128, {{PitchShifter::mix, 0.5f}});
    // A linear crossfade would give 0.5 for both. Here the targets are 0.375 and 0.75, so half mix
    // keeps more dry than wet signal.
    EXPECT_FLOAT_EQ(rig.effect->getWetTarget(), 0.375f);
    EXPECT_FLOAT_EQ(rig.effect->getDryTarget(), 0.75f);

    struct Case
    {
        int mode;
        // Ring length in samples at 44.1 kHz: 441 is 10 ms, 1764 is 40 ms, 3528 is 80 ms and 5292
        // is 120 ms.
        int32_t length;
        // Splice length in milliseconds. It need not be a whole number of samples: 15.25 ms is
        // 672.525 samples, hence the tolerance in the check.
        float spliceMs;
        // The detector coefficient multiplied by the sample rate, so 665 stands for a coefficient
        // of about 0.0151.
        float detector;
    };
    const Case cases[] = {{PitchShifter::vocal, 1764, 15.25f, 665.0f},
                          {PitchShifter::bass, 1764, 5.75f, 175.0f},
                          {PitchShifter::beats, 441, 4.8f, 787.5f},
                          {PitchShifter::chords, 3528, 20.0f, 787.5f},
                          {PitchShifter::textures, 5292, 20.0f, 787.5f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        // Each mode gets its own rig and no block is processed, so the values come from
        // preparation and not from the fade and rebuild tested below.
        Prepared<PitchShifter> modeRig(rate, 128, {{PitchShifter::mode, modeValue(c.mode)}});
        EXPECT_EQ(modeRig.effect->getBufferLength(), c.length);
        EXPECT_NEAR(modeRig.effect->getSpliceLength(), c.spliceMs * 0.001f * rate, 0.01f);
        EXPECT_NEAR(modeRig.effect->getDetectorCoefficient() * rate, c.detector, 0.01f);
    }
}

/** A mode change watched block by block on a steady signal, with no idle call anywhere. */
struct ModeChange : testing::Test
{
    static constexpr int32_t block = 64;
    Prepared<PitchShifter> rig{rate, block};
    // Input and output share this buffer. The reference that next() returns therefore shows the
    // newest block only and changes with the following call.
    Stereo work{size_t(block), 0.0f, 0.0f};

    /** One block of a steady ±0.5 in place; allocates nothing itself. */
    const Stereo& next()
    {
        // The last call left its output here, so both channels are refilled each time. Opposite
        // signs keep them distinguishable.
        std::fill(work.left.begin(), work.left.end(), 0.5f);
        std::fill(work.right.begin(), work.right.end(), -0.5f);
        rig.processBlock(work, 0);
        return work;
    }
};

TEST_F(ModeChange, FadesOutStaysSilentThreeCallsAndFadesInWithoutAllocating)
{
    for (int i = 0; i < 50; ++i)
        next();
    // Counted after the warm-up but before the mode is set, so the parameter write, the fades and
    // the rebuild all fall inside the measured span.
    const long before = TestSupport::allocationCount();
    rig.effect->setParameter(PitchShifter::mode, modeValue(PitchShifter::beats));

    // 10 ms is 441 samples: the fade-out ends within seven blocks of 64.
    int fadingBlocks = 0;
    // The limit of 20 ends the loop if silence is never reached, and the count check below then
    // fails instead of the test hanging.
    while (rig.effect->getFadeState() != PitchShifter::silent && fadingBlocks < 20)
    {
        next();
        ++fadingBlocks;
    }
    EXPECT_EQ(fadingBlocks, 7);
    for (int call = 0; call < PitchShifter::silentCalls; ++call)
    {
        const Stereo& out = next();
        EXPECT_EQ(TestSupport::Dsp::peakOf(out.left), 0.0) << call;
        EXPECT_EQ(TestSupport::Dsp::peakOf(out.right), 0.0) << call;
    }
    // The new ring length is already in force here, before any sound returns: the rebuild happens
    // wholly within the silent calls.
    EXPECT_EQ(rig.effect->getFadeState(), PitchShifter::rebuilt);
    EXPECT_EQ(rig.effect->getBufferLength(), 441);

    // The gain rises from zero during this block, so its last sample is the one to look at for
    // sound.
    EXPECT_GT(next().left.back(), 0.0f);
    // Together with the call above this makes seven blocks, 448 samples, just past the 441 of the
    // fade-in.
    for (int i = 0; i < 6; ++i)
        next();
    EXPECT_EQ(rig.effect->getFadeState(), PitchShifter::running);
    EXPECT_EQ(rig.effect->getFadeGain(), 1.0f);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
}

// A mode change must also complete while the input is flagged silent, so that the new setting is
// ready when sound returns.
TEST_F(ModeChange, SilentInputStillCountsTowardsTheRebuild)
{
    rig.effect->setParameter(PitchShifter::mode, modeValue(PitchShifter::bass));
    Stereo quiet(size_t(block), 0.0f, 0.0f);
    // No tail left after prepare: the first silent call goes straight to silence, three more
    // rebuild.
    for (int i = 0; i < 1 + PitchShifter::silentCalls; ++i)
    {
        // Checked before each call: at i = 3 one call has reached silence and two have counted,
        // which must not be enough yet.
        EXPECT_NE(rig.effect->getFadeState(), PitchShifter::rebuilt) << i;
        rig.processBlock(quiet, vqDSP::flagInputSilent);
    }
    EXPECT_EQ(rig.effect->getFadeState(), PitchShifter::rebuilt);
    EXPECT_NEAR(rig.effect->getDetectorCoefficient() * rate, 175.0f, 0.01f);
    // The rebuilt state waits for a block with sound, and only that block starts the fade-in.
    next();
    EXPECT_EQ(rig.effect->getFadeState(), PitchShifter::fadingIn);
}

// The reverb mode is requested by command. From then on parameter writes leave the requested mode
// alone until the second command lifts the lock.
TEST(PitchShifter, ReverbCommandLocksModeUntilReleasedAndSetAgain)
{
    Prepared<PitchShifter> rig(rate, 128);
    EXPECT_TRUE(rig.effect->handleCommand(fourCharCode("revb"), 0, nullptr));
    EXPECT_EQ(rig.effect->getRequestedMode(), PitchShifter::reverb);
    rig.effect->setParameter(PitchShifter::mode, modeValue(PitchShifter::beats));
    EXPECT_EQ(rig.effect->getRequestedMode(), PitchShifter::reverb);

    // The reverb setting takes over at the next rebuild: a 0.12 s ring, a 175 Hz detector.
    Stereo block(128, 0.1f, 0.1f);
    // 2560 samples are ample: the fade-out takes four blocks of 128, then come three silent calls
    // and four blocks of fade-in.
    for (int i = 0; i < 20; ++i)
        rig.processBlock(block, 0);
    EXPECT_EQ(rig.effect->getBufferLength(), 5292);
    EXPECT_NEAR(rig.effect->getDetectorCoefficient() * rate, 175.0f, 0.01f);

    EXPECT_TRUE(rig.effect->handleCommand(fourCharCode("nrvb"), 0, nullptr));
    // Releasing the lock does not bring back the mode written while it was held. The parameter has
    // to be set again.
    EXPECT_EQ(rig.effect->getRequestedMode(), PitchShifter::reverb);
    rig.effect->setParameter(PitchShifter::mode, modeValue(PitchShifter::beats));
    EXPECT_EQ(rig.effect->getRequestedMode(), PitchShifter::beats);
    EXPECT_FALSE(rig.effect->handleCommand(fourCharCode("nope"), 0, nullptr));
}

TEST(PitchShifter, DirectionChangeCrossesToDryAndBackInTwentyFiveMilliseconds)
{
    // Blocks of one sample let the state be read after every sample, so the crossing times can be
    // counted exactly.
    Prepared<PitchShifter> rig(rate, 1, {{PitchShifter::shift, shiftValue(5.0f)}});
    const auto x = TestSupport::Dsp::sine(size_t(rate), 220.0, rate, 0.5f);
    Stereo sample(1);
    size_t n = 0;
    auto step = [&]
    {
        // The index wraps after one second, which holds 220 whole cycles, so the sine runs on
        // without a jump.
        sample.left[0] = sample.right[0] = x[n++ % x.size()];
        rig.processBlock(sample, 0);
    };
    for (int i = 0; i < 4410; ++i)
        step();
    rig.effect->setParameter(PitchShifter::shift, shiftValue(-5.0f));
    int waited = 0;
    // The switch need not begin with the parameter write, so up to a second is allowed for it.
    while (!rig.effect->isSwitching() && waited++ < 44100)
        step();
    ASSERT_TRUE(rig.effect->isSwitching());
    EXPECT_TRUE(rig.effect->getLastDirection());
    // Starts at 1 because the step that ended the waiting loop was already the first of the
    // crossing. The direction flips at the dry point, which separates the two halves.
    int towardsDry = 1;
    while (rig.effect->getLastDirection() && towardsDry < 4000)
    {
        step();
        ++towardsDry;
    }
    int back = 0;
    while (rig.effect->isSwitching() && back < 4000)
    {
        step();
        ++back;
    }
    // 25 ms at 44.1 kHz is 1102.5 samples each way.
    EXPECT_NEAR(towardsDry, 1103, 2);
    EXPECT_NEAR(back, 1103, 2);
    EXPECT_FALSE(rig.effect->getLastDirection());
}

TEST(PitchShifter, OwnersBlockCallDrawsAnUnshiftedTapBackToTheNewestSample)
{
    Prepared<PitchShifter> rig(rate, 128, {{PitchShifter::shift, shiftValue(12.0f)}});
    Stereo buffers(128, 0.0f, 0.0f);
    const auto x = TestSupport::Dsp::sine(size_t(rate), 300.0, rate, 0.5f);
    auto run = [&](size_t blocks)
    {
        for (size_t b = 0; b < blocks; ++b)
        {
            for (size_t i = 0; i < 128; ++i)
                buffers.left[i] = buffers.right[i] = x[(b * 128 + i) % x.size()];
            const float* in[2] = {buffers.left.data(), buffers.right.data()};
            float* out[2] = {buffers.left.data(), buffers.right.data()};
            // Called on the effect itself with the same buffers as input and output, so each block
            // overwrites what it was given.
            rig.effect->processBlock(in, out, 128);
        }
    };
    run(100);
    rig.effect->setParameter(PitchShifter::shift, shiftValue(0.0f));
    // 51200 samples, about 1.16 s, give the tap time to return from where the octave shift left
    // it.
    run(400);
    // Back on the newest sample, as right after prepare.
    std::vector<float> input(128);
    // Processing is in place, so a copy of the input is kept for the comparison.
    for (size_t i = 0; i < 128; ++i)
        input[i] = buffers.left[i] = buffers.right[i] = x[(500 * 128 + i) % x.size()];
    const float* in[2] = {buffers.left.data(), buffers.right.data()};
    float* out[2] = {buffers.left.data(), buffers.right.data()};
    rig.effect->processBlock(in, out, 128);
    // Starts at 1 because the sample before input[0] belongs to the previous block and is not
    // kept.
    for (size_t i = 1; i < 128; ++i)
        EXPECT_NEAR(buffers.left[i], 0.75f * input[i] + 0.25f * input[i - 1], 1e-6f) << i;
}

TEST(PitchShifter, SilentFlagKeepsProcessingForTheRingLength)
{
    Prepared<PitchShifter> rig(rate, 441);
    Stereo block(441);
    // One block without the silent flag comes first, even though it holds zeros: it is what starts
    // the tail counted below.
    rig.processBlock(block, 0);
    int rendered = 0;
    while ((rig.processBlock(block, vqDSP::flagInputSilent) & vqDSP::flagOutputSilent) == 0 && rendered < 100)
        ++rendered;
    // The ring of 1764 samples takes four blocks of 441 to run out, so the fifth flagged call is
    // the first to report silence.
    EXPECT_EQ(rendered, 1764 / 441);
}

TEST(PitchShifter, BadSamplesNeverReachTheOutput)
{
    Prepared<PitchShifter> rig(rate, 128, {{PitchShifter::shift, shiftValue(7.0f)}});
    Stereo bad = ModulationEffectsTest::noiseStereo(4096, 12);
    // Three kinds of bad input: not a number, infinite, and finite but so near the float limit
    // that further arithmetic can overflow.
    bad.left[100] = NAN;
    bad.right[200] = INFINITY;
    bad.left[300] = -3e38f;
    const Stereo out = rig.render(bad);
    EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left));
    EXPECT_TRUE(TestSupport::Dsp::allFinite(out.right));
    // The same rig renders again, so a bad value kept in its state or taken from the parameter
    // would show up here.
    rig.effect->setParameter(PitchShifter::shift, NAN);
    const Stereo after = rig.render(ModulationEffectsTest::noiseStereo(4096, 13));
    EXPECT_TRUE(TestSupport::Dsp::allFinite(after.left));
}
} // namespace

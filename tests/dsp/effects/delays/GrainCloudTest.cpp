/*
 * Drives GrainCloud through the Prepared harness and checks its sound as well as its inner state:
 * grain envelopes, read indices, ring contents, gains and filter coefficients. Tests that need to
 * look between frames push single frames through renderFrame; the others render whole signals or
 * blocks and measure the result. Grains are started by a clock and handed out from a fixed pool of
 * slots, so several tests follow slot 0, which the first rendered frame fills. Where random
 * choices affect the outcome, the thread's generator is seeded before the effect is built, which
 * makes the run repeatable.
 */
#include "tests/dsp/effects/ModulationEffectHarness.h"

#include "dsp/effects/delays/GrainCloud.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/SharedParameterTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using ModulationEffectsTest::Prepared;
using ModulationEffectsTest::Stereo;

namespace
{
constexpr float rate = 48000.0f;
using Settings = std::vector<std::pair<int64_t, float>>;

/** The age in frames of a grain's read point: how long ago the frame it reads was written. */
int32_t grainAge(const GrainCloud& cloud, const GrainCloud::Grain& grain)
{
    // Both indices count floats in a ring of left/right pairs, and the write head moves downwards,
    // so older frames lie above it. With a ring of 1536000 floats, a write index of 1535998 and a
    // read index of 2 differ by -1535996; adding the ring length gives 4 floats, an age of 2
    // frames.
    int32_t d = grain.readIndex - cloud.getWriteIndex();
    if (d < 0) d += cloud.getRingLength();
    return d / 2;
}

int activeGrains(const GrainCloud& cloud)
{
    int n = 0;
    // A finished grain may leave its envelope at or below zero, so a slot counts as active
    // strictly above zero.
    for (int32_t s = 0; s < GrainCloud::grainCount; ++s)
        n += cloud.getGrain(s).envelope > 0.0f ? 1 : 0;
    return n;
}

/** Renders frame by frame so a test can look at the grains between frames. */
void renderFrame(Prepared<GrainCloud>& p, float l, float r)
{
    // The same two pointers serve as input and output, so the frame is processed in place, and the
    // result is dropped because callers look at the grains instead.
    float left = l, right = r;
    float* ch[2] = {&left, &right};
    int64_t flags = 0;
    p.effect->process(ch, ch, 1, &flags, 0);
}
} // namespace

TEST(GrainCloud, WithoutGrainsTheOutputSettlesOnTheDrySignalTimesItsGain)
{
    struct Case
    {
        float mix;
        float wet, dry;
    };
    // Both gains are 0.75 at the middle position, not 0.5, so a plain linear crossfade would fail
    // the second case.
    const Case cases[] = {{1.0f, 1.0f, 0.0f}, {0.5f, 0.75f, 0.75f}, {0.0f, 0.0f, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mix);
        // Probability 0 keeps the clock from starting grains. Feedback is at its maximum so that
        // anything reaching the output from the ring would show up as an error against the scaled
        // dry signal.
        Prepared<GrainCloud> p(rate, 512,
                               {{GrainCloud::paramProbability, 0.0f},
                                {GrainCloud::paramMix, c.mix},
                                {GrainCloud::paramFeedback, 1.0f}});
        EXPECT_FLOAT_EQ(p.effect->getWetGain(), c.wet);
        EXPECT_FLOAT_EQ(p.effect->getDryGain(), c.dry);
        const Stereo in = ModulationEffectsTest::noiseStereo(size_t(rate), 3);
        const Stereo out = p.render(in);
        EXPECT_EQ(activeGrains(*p.effect), 0);
        float worst = 0.0f;
        // The first half second, 24000 frames, is left out because the output needs time to settle
        // on its final gain.
        for (size_t i = size_t(rate / 2); i < in.size(); ++i)
            worst = std::max({worst, std::fabs(out.left[i] - c.dry * in.left[i]),
                              std::fabs(out.right[i] - c.dry * in.right[i])});
        EXPECT_LT(worst, 1e-5f);
    }
}

TEST(GrainCloud, LengthZeroGivesTwoFrameGrains)
{
    Prepared<GrainCloud> p(rate, 512, {{GrainCloud::paramLength, 0.0f}});
    renderFrame(p, 0.5f, 0.5f);
    // The first frame after preparing is a clock tick; the grain peaks at once ...
    EXPECT_FLOAT_EQ(p.effect->getGrain(0).envelope, 1.0f);
    renderFrame(p, 0.5f, 0.5f);
    // ... and is over after its second frame.
    EXPECT_LE(p.effect->getGrain(0).envelope, 0.0f);
    EXPECT_EQ(activeGrains(*p.effect), 0);
}

TEST(GrainCloud, OctaveQuantisingPutsEnergyOnlyAtTheOctaves)
{
    // The seed has to come before the effect is built and rendered, as the random pitches decide
    // how the energy is shared between the octaves.
    seedRandomForThisThread(17);
    Prepared<GrainCloud> p(rate, 512,
                           {{GrainCloud::paramRandomPitch, 1.0f},
                            {GrainCloud::paramPitchQuantize, 1.0f},
                            {GrainCloud::paramDelay, 0.3f}});
    const std::vector<float> tone = TestSupport::Dsp::sine(size_t(3 * rate), 1000.0, rate, 0.5f);
    const Stereo out = p.render(Stereo(tone, tone));
    // The first of the three seconds is cut off, so the measurement covers steady grain playback
    // and not the build-up.
    const std::vector<float> tail(out.left.begin() + long(rate), out.left.end());
    const auto at = [&](double hz) { return TestSupport::Dsp::goertzelMagnitude(tail, hz, rate); };
    const double octaves = at(500.0) + at(1000.0) + at(2000.0);
    // The semitone limits below are relative to this sum, so near silence would make them
    // meaningless; the floor rules that out.
    ASSERT_GT(octaves, 0.1);
    // Every other semitone of the octave below and above, as a pitch without the scale would give.
    for (int semitone = -11; semitone <= 11; ++semitone)
    {
        // Semitone 0 is the 1000 Hz tone itself. The loop also stops short of -12 and +12, which
        // are the permitted 500 and 2000 Hz. Semitone 7, for example, probes about 1498 Hz.
        if (semitone == 0) continue;
        SCOPED_TRACE(semitone);
        EXPECT_LT(at(1000.0 * std::exp2(semitone / 12.0)), 0.03 * octaves);
    }
}

TEST(GrainCloud, AnOctaveUpForwardsReadsTwoFramesPerFrameBehindTheWriteHead)
{
    seedRandomForThisThread(3);
    Prepared<GrainCloud> p(rate, 512, {{GrainCloud::paramPitch, 1.0f}});
    renderFrame(p, 0.1f, 0.1f);
    const GrainCloud::Grain& g = p.effect->getGrain(0);
    ASSERT_GT(g.envelope, 0.0f);
    // The increment is the change of the grain's age per frame: the read point advances two frames
    // while the write head advances one, so the age shrinks by one.
    EXPECT_FLOAT_EQ(g.increment, -1.0f);
    int frames = 0;
    // The grain is held by reference, so its fields change with each rendered frame and the old
    // index must be copied first.
    int32_t previous = g.readIndex;
    while (g.envelope > 0.0f)
    {
        renderFrame(p, 0.1f, 0.1f);
        ++frames;
        // The read index falls as time advances, hence previous minus current; a negative result
        // means it wrapped past the bottom of the ring. Two frames of two floats each make the
        // expected 4.
        int32_t moved = previous - g.readIndex;
        if (moved < 0) moved += p.effect->getRingLength();
        ASSERT_EQ(moved, 4) << "frame " << frames;
        // Passing the write head would wrap the age round to nearly 16 seconds.
        if (g.envelope > 0.0f)
        {
            ASSERT_LE(grainAge(*p.effect, g), 9601) << "frame " << frames;
        }
        previous = g.readIndex;
    }
    // Length 200 % at 10 Hz: 9600 frames, started 9601 frames back, ending on the newest frame.
    EXPECT_NEAR(frames, 9600, 2);
}

TEST(GrainCloud, CutCoefficientsAtTheirLimits)
{
    struct Case
    {
        GrainCloud::Parameter parameter;
        float x;
        float expected;
    };
    // Expected values away from the limits come from the shared parameter types, so these cases
    // follow any change of the frequency ranges.
    const auto exact = [](const vqParameterType& type, float x)
    { return onePoleCoefficient(type.normalisedToValue(x) / rate); };
    // The low cut has a floor: positions 0 and 0.01 both give 10 / 48000, about 0.000208. Fully
    // open, the high cut takes the fixed value 1.33 instead of one computed from a frequency.
    const Case cases[] = {
        {GrainCloud::paramLowCut, 0.0f, 10.0f / rate},
        {GrainCloud::paramLowCut, 0.01f, 10.0f / rate},
        {GrainCloud::paramLowCut, 0.5f, exact(sharedParameterTypes().lowFrequency, 0.5f)},
        {GrainCloud::paramHighCut, 0.8f, exact(sharedParameterTypes().highFrequency, 0.8f)},
        {GrainCloud::paramHighCut, 1.0f, 1.33f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.parameter << " at " << c.x);
        Prepared<GrainCloud> p(rate, 512, {{c.parameter, c.x}});
        const float got = c.parameter == GrainCloud::paramLowCut ? p.effect->getLowCutCoefficient()
                                                                 : p.effect->getHighCutCoefficient();
        EXPECT_NEAR(got, c.expected, 1e-6f);
    }
}

TEST(GrainCloud, FeedbackIsNegativeAndHalvedAtFourTimesTheClockPeriod)
{
    struct Case
    {
        float length; // normalised: Length = 800 % · x²
        float gain;
    };
    // The lengths are 50, 200, 400 and 800 % of the clock period. The gain stays at -0.99 up to
    // two periods and then falls in inverse proportion: 0.99 · 2 / 4 = 0.495 and 0.99 · 2 / 8 =
    // 0.2475.
    const Case cases[] = {{0.25f, -0.99f}, {0.5f, -0.99f}, {std::sqrt(0.5f), -0.495f}, {1.0f, -0.2475f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        Prepared<GrainCloud> p(rate, 512,
                               {{GrainCloud::paramFeedback, 1.0f}, {GrainCloud::paramLength, c.length}});
        EXPECT_NEAR(p.effect->getFeedbackGain(), c.gain, 1e-5f);
    }
}

TEST(GrainCloud, ATickThatFindsItsSlotBusyStartsNothing)
{
    seedRandomForThisThread(5);
    // Slot 0 takes a grain of eight 10 Hz periods (38400 frames); then the clock runs at 100 Hz and
    // fills slots 1 … 7 with grains of 3840 frames.
    Prepared<GrainCloud> p(rate, 512, {{GrainCloud::paramLength, 1.0f}});
    renderFrame(p, 0.2f, 0.2f);
    ASSERT_EQ(p.effect->getNextGrain(), 1);
    // The release step depends on the grain's length, so it serves as a fingerprint: a new grain
    // in slot 0 at the faster clock would be shorter and have another value.
    const float longRelease = p.effect->getGrain(0).releaseStep;
    p.effect->setParameter(GrainCloud::paramRate, 1.0f);
    // At 100 Hz a tick comes every 480 frames. Seven ticks fill slots 1 to 7 within about 3360
    // frames, and the last of those grains ends near frame 7200, so 8000 frames outlast them but
    // not the 38400-frame grain.
    for (int i = 0; i < 8000; ++i)
        renderFrame(p, 0.2f, 0.2f);
    // Every tick since the eighth found slot 0 busy: no new grain, and the pool runs dry.
    EXPECT_EQ(p.effect->getNextGrain(), 0);
    EXPECT_EQ(p.effect->getGrain(0).releaseStep, longRelease);
    EXPECT_GT(p.effect->getGrain(0).envelope, 0.0f);
    EXPECT_EQ(activeGrains(*p.effect), 1);
}

TEST(GrainCloud, ANewRateReallocatesTheRingAndTheSameRateOnlyClearsIt)
{
    Prepared<GrainCloud> p(rate, 512, {{GrainCloud::paramFeedback, 0.5f}});
    p.render(ModulationEffectsTest::noiseStereo(4096, 9));
    const auto ringIsZero = [&]
    {
        const float* r = p.effect->getRing();
        // The check runs two floats beyond the ring length, so the extra frame behind the ring
        // must be cleared as well.
        for (int32_t i = 0; i < p.effect->getRingLength() + 2; ++i)
            if (r[i] != 0.0f) return false;
        return true;
    };
    ASSERT_FALSE(ringIsZero());
    const float* before = p.effect->getRing();

    p.effect->prepare(p.stream.get());
    EXPECT_EQ(p.effect->getRing(), before);
    // Two channels of 16 seconds at 48000 frames per second, 1536000 floats.
    EXPECT_EQ(p.effect->getRingLength(), 2 * 16 * 48000);
    EXPECT_TRUE(ringIsZero());
    EXPECT_EQ(p.effect->getWriteIndex(), 0);

    // The ring is filled again so that finding it zero after the change of rate means something.
    p.render(ModulationEffectsTest::noiseStereo(4096, 10));
    TestSupport::Dsp::StreamDescription other(44100.0f, 512);
    p.effect->prepare(other.get());
    EXPECT_EQ(p.effect->getRingLength(), 2 * 16 * 44100);
    EXPECT_TRUE(ringIsZero());
}

TEST(GrainCloud, SyncSwitchesAndTempoChangesLeaveTheSoundAlone)
{
    const auto render = [](bool switchAndRetime)
    {
        // Seeding inside the lambda gives both renders the same random sequence; otherwise their
        // grains would differ whatever the settings did.
        seedRandomForThisThread(11);
        Prepared<GrainCloud> p(rate, 512,
                               {{GrainCloud::paramDelay, 0.4f},
                                {GrainCloud::paramFeedbackDelay, 0.3f},
                                {GrainCloud::paramFeedback, 0.6f},
                                {GrainCloud::paramRandomPitch, 0.5f}});
        if (switchAndRetime)
        {
            p.effect->setParameter(GrainCloud::paramRateSync, 1.0f);
            p.effect->setParameter(GrainCloud::paramDelaySync, 1.0f);
            p.stream.info.setTempo(73.0);
            p.effect->tempoChanged(0x20, 73.0f);
        }
        return p.render(ModulationEffectsTest::noiseStereo(24000, 12));
    };
    const Stereo plain = render(false);
    const Stereo switched = render(true);
    // The vectors are compared for exact equality, so even a rounding difference caused by the
    // switches would fail.
    EXPECT_EQ(plain.left, switched.left);
    EXPECT_EQ(plain.right, switched.right);
}

TEST(GrainCloud, SilentInputStopsAfterSixteenSecondsOfSilentOutput)
{
    Prepared<GrainCloud> p(rate, 4800, {{GrainCloud::paramProbability, 0.0f}});
    Stereo block(4800);
    EXPECT_EQ(p.processBlock(block, 0) & vqDSP::flagOutputSilent, 0);
    int blocks = 0;
    // A block is 0.1 seconds, so 160 unflagged blocks make 16 seconds and the next one carries the
    // silent flag. The bound of 1000 ends the loop if the flag never comes.
    while ((p.processBlock(block, vqDSP::flagInputSilent) & vqDSP::flagOutputSilent) == 0 && blocks < 1000)
        ++blocks;
    EXPECT_EQ(blocks, 160);
}

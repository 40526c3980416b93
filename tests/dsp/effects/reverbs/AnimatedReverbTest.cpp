// plume-libs: plume_allocation_counter
// The animated reverb: its output stage, the animation shapes and balance, the LFO laws and the
// transient trigger, the delay and pitch sections, space and compressor values, the display codes
// and its behaviour at tempo 0, NaN and every extreme.
#include "tests/dsp/effects/EqualiserTestSupport.h"

#include "dsp/effects/reverbs/AnimatedReverb.h"
#include "dsp/foundation/FourCharCode.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace EqualiserTest;
using Duzar::Ruzave::AnimatedReverb;
using Duzar::Ruzave::fourCharCode;
using Duzar::Ruzave::vqDSP;
using A = AnimatedReverb;

// Checks an animated reverb by comparing rendered audio with expected samples and by reading the
// targets its sections have computed. A small fixture wraps the shared rig, which holds the effect
// and its stream; tests write parameters through the fixture, prepare, then render through the
// rig. Some targets follow a parameter write at once, while others are read after prepare or after
// a block. Tempo and song position are changed directly in the stream information. List parameters
// are chosen by position, scaled so that the last entry is 1: entry 10 of 20 is 10 / 19.
float option(int index, int count)
{
    return float(index) / float(count - 1);
}

// Leaves prepare to the test, so parameters can be set first. The rig is public because tests also
// need its stream, for the tempo and the position, and its render function.
struct Hall
{
    explicit Hall(float rate = 48000.0f, int32_t block = 512) : rig(rate, block) {}
    void set(int64_t i, float v) { rig.effect->setParameter(i, v); }
    void prepare() { rig.effect->prepare(rig.stream.get()); }
    A& fx() { return *rig.effect; }
    Rig<A> rig;
};

TEST(AnimatedReverb, MixZeroWithReverbRoutingPassesTheInputAndOutputScales)
{
    struct Case
    {
        float output;
        float gain;
    };
    for (const Case& c : {Case{0.5f, 1.0f}, Case{1.0f, 4.0f}})
    {
        SCOPED_TRACE(c.output);
        Hall hall;
        hall.set(A::mix, 0.0f);
        // The compressor is left at its default state here. With this routing it must not touch
        // the dry signal, otherwise the exact comparison below would fail.
        hall.set(A::compRoutingParameter, 1.0f); // "Reverb"
        hall.set(A::output, c.output);
        hall.prepare();
        const Stereo input = drumLoop(9600, 48000.0f);
        const Stereo out = hall.rig.render(input);
        for (size_t i = 0; i < input.left.size(); ++i)
        {
            // Exact equality works because gains of 1 and 4 are powers of two and add no rounding
            // to the samples.
            ASSERT_EQ(out.left[i], input.left[i] * c.gain) << i;
            ASSERT_EQ(out.right[i], input.right[i] * c.gain) << i;
        }
    }
}

TEST(AnimatedReverb, WidthZeroMakesTheWetSignalMono)
{
    Hall hall;
    hall.set(A::mix, 1.0f);
    hall.set(A::width, 0.0f);
    hall.set(A::compOnParameter, 0.0f);
    hall.prepare();
    const Stereo out = hall.rig.render(drumLoop(24000, 48000.0f));
    double energy = 0.0;
    for (size_t i = 0; i < out.left.size(); ++i)
    {
        ASSERT_NEAR(out.left[i], out.right[i], 1e-6f) << i;
        energy += double(out.left[i]) * out.left[i];
    }
    // Silence would pass the comparison of left and right too, so the render must also contain
    // some energy.
    EXPECT_GT(energy, 0.0);
}

TEST(AnimatedReverb, AnimationShapesAndModes)
{
    // "Rect 1": the plain part open for the first half, the coloured part for the second.
    for (float phase : {0.0f, 0.2f, 0.49f})
    {
        EXPECT_EQ(A::shapeValue(0, phase), 1.0f);
        EXPECT_EQ(A::shapeValue(1, phase), 0.0f);
    }
    for (float phase : {0.5f, 0.7f, 0.999f})
    {
        EXPECT_NEAR(A::shapeValue(0, phase), 0.0f, 1e-3f);
        EXPECT_NEAR(A::shapeValue(1, phase), 1.0f, 1e-3f);
    }
    // A phase of exactly 1 counts as the start of the next cycle, so both shapes return to their
    // values at phase 0.
    EXPECT_EQ(A::shapeValue(0, 1.0f), 1.0f);
    EXPECT_EQ(A::shapeValue(1, 1.0f), 0.0f);
    EXPECT_NEAR(A::shapeValue(10, 0.1f), 1.0f, 1e-6f); // the sine curve's peak
    EXPECT_NEAR(A::shapeValue(6, 0.25f), 0.5f, 1e-6f); // the triangle half-way down
    Hall hall;
    hall.set(A::aniMode, option(0, 20));
    EXPECT_EQ(hall.fx().getAniShape(0), 0);
    EXPECT_EQ(hall.fx().getAniShape(1), 1);
    // Inversion swaps the shapes of the two parts: the pair 0 and 1 becomes 1 and 0.
    hall.set(A::aniInv, 1.0f);
    EXPECT_EQ(hall.fx().getAniShape(0), 1);
    EXPECT_EQ(hall.fx().getAniShape(1), 0);
}

TEST(AnimatedReverb, BalanceAndDepthSetThePlainAndColouredGains)
{
    struct Case
    {
        const char* name;
        float balance, depth;
        float plain, colour;
    };
    const Case cases[] = {
        {"balance -100 %", 0.0f, 0.8f, 1.0f, 0.0f},
        {"balance +100 %", 1.0f, 0.8f, 0.0f, 1.0f},
        {"balance +100 %, depth 20 %", 1.0f, 0.2f, 0.6f, 1.0f},
        {"centre", 0.5f, 0.8f, 1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Hall hall;
        // With the first LFO's depth at zero, the gains read below come from balance and depth
        // alone. At full positive balance, a depth of 0.8 closes the plain part completely, while
        // 0.2 lowers it just to 0.6.
        hall.set(A::lfoDepth1Parameter, 0.0f);
        hall.set(A::aniBalanceParameter, c.balance);
        hall.set(A::aniDepthParameter, c.depth);
        hall.prepare();
        EXPECT_NEAR(hall.fx().getPlainGainTarget(), c.plain, 1e-5f);
        EXPECT_NEAR(hall.fx().getColourGainTarget(), c.colour, 1e-5f);
    }
    Hall flat;
    flat.set(A::lfoDepth1Parameter, 0.0f);
    flat.set(A::aniDepthParameter, 0.0f);
    flat.prepare();
    flat.rig.render(drumLoop(512, 48000.0f));
    EXPECT_EQ(flat.fx().getAniDepthNow(), 0.0f);
}

// The LFO curve rises from -1 at phase 0 through 0 at a quarter to +1 at a half. The test places
// the song position on two of these points and reads how far the pitch depth has moved from its
// base of 0.5.
TEST(AnimatedReverb, LfoMovesATargetByUpToOneAndZeroDepthLeavesTheBase)
{
    EXPECT_FLOAT_EQ(A::lfoShape(0.0f), -1.0f);
    EXPECT_FLOAT_EQ(A::lfoShape(0.5f), 1.0f);
    EXPECT_FLOAT_EQ(A::lfoShape(0.25f), 0.0f);
    for (float depth : {0.0f, 1.0f})
    {
        SCOPED_TRACE(depth);
        Hall hall;
        hall.set(A::lfoTarget1Parameter, option(0, 6)); // Pitch Depth
        hall.set(A::lfoDepth1Parameter, depth);
        hall.set(A::lfoInv1, 0.0f);
        hall.set(A::lfoModeParameter, option(1, 4)); // sync: the phase follows the position
        hall.set(A::lfoSync, 1.0f);
        hall.set(A::lfoRate, option(10, 20)); // one beat
        hall.set(A::pitchDepthParameter, 0.5f);
        hall.prepare();
        // Half a beat at a rate of one beat is phase 0.5. At full depth the pitch depth rises from
        // 0.5 to its top of 1.0; at zero depth it stays at the base.
        hall.rig.stream.info.position = 0.5; // phase 0.5: v = +1
        hall.rig.render(drumLoop(256, 48000.0f));
        EXPECT_NEAR(hall.fx().getPitchDepthNow(), depth > 0.0f ? 1.0f : 0.5f, 1e-5f);
        // Whole beats drop out, so position 1.25 is phase 0.25. The curve is zero there, and both
        // depths must give the base value.
        hall.rig.stream.info.position = 1.25; // phase 0.25: v = 0
        hall.rig.render(drumLoop(256, 48000.0f));
        EXPECT_NEAR(hall.fx().getPitchDepthNow(), 0.5f, 1e-5f);
    }
}

TEST(AnimatedReverb, EnvelopeTriggerRampsAndHoldsAndSilenceNeverTriggers)
{
    Hall hall(48000.0f, 256);
    hall.set(A::lfoModeParameter, 1.0f); // Env (Trig)
    hall.set(A::lfoRate, 1.0f);          // 2 Hz: a ramp of half a second
    hall.prepare();
    const Stereo silence{std::vector<float>(256, 0.0f), std::vector<float>(256, 0.0f)};
    // Forty silent blocks give the detector time to fire by mistake before the click arrives; the
    // flag must still read 0.
    for (int i = 0; i < 40; ++i)
        hall.rig.render(silence);
    size_t size = 0;
    EXPECT_EQ(*static_cast<const float*>(hall.fx().getProperty(fourCharCode("trig"), &size)), 0.0f);
    // The first rise after prepare triggers.
    Stereo click = silence;
    click.left[10] = click.right[10] = 0.8f;
    hall.rig.render(click);
    EXPECT_EQ(hall.fx().getTriggerFlag(), 1.0f);
    // The click lies inside the block, so the ramp can have run for at most 256 samples. At 2 Hz
    // that is a phase of about 0.011.
    EXPECT_LT(hall.fx().getLfoPhase(), 256.0f * 2.0f / 48000.0f);
    // 47 blocks are 12032 samples. With the rest of the click's block that makes about 12280 of
    // the 24000 samples in the ramp, a phase near 0.51 and within the tolerance.
    for (int i = 0; i < 47; ++i) // 0.25 s
        hall.rig.render(silence);
    EXPECT_NEAR(hall.fx().getLfoPhase(), 0.5f, 0.02f);
    // This is more than twice the length of the ramp. The phase must stop at exactly 1 and stay
    // there, not wrap round and start again.
    for (int i = 0; i < 200; ++i)
        hall.rig.render(silence);
    EXPECT_EQ(hall.fx().getLfoPhase(), 1.0f);
    const float plck = *static_cast<const float*>(hall.fx().getProperty(fourCharCode("plck"), &size));
    EXPECT_TRUE(std::isfinite(plck));
    EXPECT_TRUE(std::isfinite(hall.fx().getTriggerRatioPeak()));
}

TEST(AnimatedReverb, DelayLengthsFeedbackAndSwitch)
{
    Hall slow(48000.0f);
    // At 30 bpm a beat lasts 2 s, so "8/4" would need 16 s, or 768000 samples. The target is held
    // at 192000, the same 4 s that the free setting reaches at its maximum.
    slow.rig.stream.info.setTempo(30.0);
    slow.fx().tempoChanged(0x20, 0.0f);
    slow.set(A::delaySyncParameter, 1.0f);
    slow.set(A::delayTime, 1.0f); // "8/4"
    EXPECT_EQ(slow.fx().getDelayTarget(), 192000);
    slow.set(A::delaySyncParameter, 0.0f);
    slow.set(A::delayTime, 1.0f); // 4000 ms
    EXPECT_EQ(slow.fx().getDelayTarget(), 192000);

    Hall hall;
    hall.set(A::delayFeedbackParameter, 0.0f);
    // Zero feedback leaves a small floor of 0.001 in the target, so code that reads it must not
    // expect an exact zero.
    EXPECT_FLOAT_EQ(hall.fx().getDelayFeedbackTarget(), 0.001f);
    hall.set(A::delayOnParameter, 0.0f);
    EXPECT_EQ(hall.fx().getDelayDryTarget(), 1.0f);
    EXPECT_EQ(hall.fx().getDelayWetTarget(), 0.0f);
}

TEST(AnimatedReverb, DelayAndPreDelayTapsMoveOnlyAtEightyMillisecondBoundaries)
{
    Hall hall(48000.0f, 480);
    hall.prepare();
    const int64_t before = hall.fx().getDelayCurrent();
    hall.set(A::delayTime, 0.6f);
    hall.set(A::spacePreDelay, 0.5f);
    const int64_t target = hall.fx().getDelayTarget();
    // If the new setting gave the old length, the loop would report a move in block 0, so the test
    // insists on a real change first.
    ASSERT_NE(target, before);
    int changedAt = -1, preChangedAt = -1;
    for (int block = 0; block < 40; ++block)
    {
        hall.rig.render(drumLoop(480, 48000.0f));
        // Keeps the first block after which the current tap equals its target. Blocks count from
        // 0, so 0 to 7 cover the 3840 samples of waiting and the result 8 names the ninth block.
        if (changedAt < 0 && hall.fx().getDelayCurrent() == target) changedAt = block;
        if (preChangedAt < 0 && hall.fx().getPreDelayCurrent() == hall.fx().getPreDelayTarget())
            preChangedAt = block;
    }
    // 80 ms is 3840 samples, eight blocks of 480: the taps move on the sample after it.
    EXPECT_EQ(changedAt, 8);
    EXPECT_EQ(preChangedAt, 8);
    // After 40 blocks, or 400 ms, the earlier tap position has caught up with the new one as well,
    // so nothing is left to fade.
    EXPECT_EQ(hall.fx().getDelayPrevious(), target);
}

TEST(AnimatedReverb, PitchDepthBlendsDryAndTheTwoShifters)
{
    struct Case
    {
        float depth;
        float dry, a, b, cutoffA;
    };
    // The depth runs from the dry signal through shifter A at the middle to shifter B at the top,
    // with one of the three gains open at each of these points. Shifter A's cutoff is 2000 at
    // depth 0 and 20000 at the other two.
    for (const Case& c : {Case{0.0f, 1, 0, 0, 2000}, Case{0.5f, 0, 1, 0, 20000}, Case{1.0f, 0, 0, 1, 20000}})
    {
        SCOPED_TRACE(c.depth);
        Hall hall;
        hall.set(A::lfoDepth2Parameter, 0.0f);
        hall.set(A::pitchDepthParameter, c.depth);
        hall.prepare();
        EXPECT_NEAR(hall.fx().getPitchDryTarget(), c.dry, 1e-6f);
        EXPECT_NEAR(hall.fx().getPitchGainATarget(), c.a, 1e-6f);
        EXPECT_NEAR(hall.fx().getPitchGainBTarget(), c.b, 1e-6f);
        EXPECT_NEAR(hall.fx().getPitchCutoffA(), c.cutoffA, 1e-3f);
    }
    // Shifts are sent again only beyond 0.05 semitone.
    Hall detune;
    detune.set(A::pitchModeParameter, option(8, 11));
    detune.set(A::pitchDepthParameter, 0.2f);
    detune.prepare();
    const float sent = detune.fx().getLastShiftA();
    // A shift is sent as semitones / 48 + 0.5, so 0.5 means no shift and -0.1 semitone is about
    // 0.4979. The next depth gives -0.145, too near the value last sent; a depth of 0.4 gives
    // -0.2, which is 0.1 away and goes out.
    EXPECT_NEAR(sent, (-0.1f) / 48.0f + 0.5f, 1e-6f);
    detune.set(A::pitchDepthParameter, 0.29f); // 0.045 semitone further: kept
    detune.rig.render(drumLoop(512, 48000.0f));
    EXPECT_EQ(detune.fx().getLastShiftA(), sent);
    detune.set(A::pitchDepthParameter, 0.4f);
    detune.rig.render(drumLoop(512, 48000.0f));
    EXPECT_NE(detune.fx().getLastShiftA(), sent);
}

TEST(AnimatedReverb, PitchedSignalReturnsAfterPrepareWithoutIdle)
{
    Hall hall(48000.0f, 512);
    hall.set(A::pitchDepthParameter, 0.5f);
    hall.set(A::mix, 1.0f);
    hall.prepare();
    hall.rig.render(drumLoop(48000, 48000.0f));
    // The second prepare follows the render directly, with no other call in between. The dry
    // signal is mixed out and the energy is summed over the last half second, so the pitched path
    // itself must be sounding again.
    hall.prepare();
    const Stereo out = hall.rig.render(drumLoop(48000, 48000.0f));
    double energy = 0.0;
    for (size_t i = 24000; i < out.left.size(); ++i)
        energy += double(out.left[i]) * out.left[i];
    EXPECT_GT(energy, 1e-3);
}

TEST(AnimatedReverb, SpaceAndCompressorValues)
{
    Hall hall;
    hall.prepare();
    EXPECT_NEAR(hall.fx().getCoreTime(), 0.68f, 1e-5f);
    struct Case
    {
        int routing;
        float makeup;
    };
    for (const Case& c : {Case{0, 12.8f}, Case{2, 12.8f}, Case{1, 8.2f}})
    {
        SCOPED_TRACE(c.routing);
        hall.set(A::compRoutingParameter, option(c.routing, 3));
        // The gain of -36 dB, a factor of about 0.016, is the same for the three routings; the
        // makeup alone differs, with 8.2 for the middle entry and 12.8 for the others.
        EXPECT_NEAR(20.0f * std::log10(hall.fx().getCompGain()), -36.0f, 1e-3f);
        EXPECT_NEAR(hall.fx().getCompMakeupTarget(), c.makeup, 0.05f);
    }
    // Switched off, the compressor is made neutral by setting drive, gain and makeup to exactly 1.
    hall.set(A::compOnParameter, 0.0f);
    EXPECT_EQ(hall.fx().getCompDrive(), 1.0f);
    EXPECT_EQ(hall.fx().getCompGain(), 1.0f);
    EXPECT_EQ(hall.fx().getCompMakeupTarget(), 1.0f);
}

TEST(AnimatedReverb, UnknownCodesAnswerNothingAndDescriptorsArePerInstance)
{
    Hall a, b;
    size_t size = 123;
    EXPECT_EQ(a.fx().getProperty(fourCharCode("abcd"), &size), nullptr);
    // An unknown code leaves the size as the caller had it, so a caller must look at the returned
    // pointer and not at the size.
    EXPECT_EQ(size, 123u);
    a.set(A::delaySyncParameter, 1.0f);
    b.set(A::delaySyncParameter, 0.0f);
    char ta[32], tb[32];
    a.fx().getParameterDescriptor(A::delayTime)->type->valueToText(ta, sizeof ta, 1.0f);
    b.fx().getParameterDescriptor(A::delayTime)->type->valueToText(tb, sizeof tb, 1.0f);
    EXPECT_STREQ(ta, "8/4");
    EXPECT_STRNE(tb, "8/4");
    EXPECT_TRUE(a.fx().isParameterDescriptorDynamic(A::lfoRate));
}

TEST(AnimatedReverb, TempoZeroNaNAndExtremesKeepTheOutputFinite)
{
    for (double bad : {0.0, std::numeric_limits<double>::quiet_NaN()})
    {
        Hall hall;
        hall.set(A::delaySyncParameter, 1.0f);
        hall.set(A::aniSyncParameter, 1.0f);
        hall.prepare();
        // The tempo field is written directly, after a normal prepare. The effect must not divide
        // by it: 24000 samples per beat is what 120 bpm gives at 48 kHz.
        hall.rig.stream.info.tempo = bad;
        hall.fx().tempoChanged(0x20, 0.0f);
        EXPECT_FLOAT_EQ(hall.fx().getSamplesPerBeat(), 24000.0f);
        EXPECT_LT(largestMagnitude(hall.rig.render(drumLoop(24000, 48000.0f))), 1e4);
    }
    for (float edge : {0.0f, 1.0f})
    {
        SCOPED_TRACE(edge);
        Hall hall(48000.0f, 256);
        for (int64_t i = 0; i < A::parameterCount; ++i)
            hall.set(i, edge);
        hall.prepare();
        const Stereo loud{TestSupport::Dsp::noise(9600, 8, 20.0f), TestSupport::Dsp::noise(9600, 9, 20.0f)};
        EXPECT_TRUE(std::isfinite(largestMagnitude(hall.rig.render(loud))));
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // The result of this block is not checked. It puts NaN on one side and a huge value on the
        // other into the effect, and the next render with ordinary input must be finite again, so
        // the bad samples may not stay in a delay or a filter.
        hall.rig.render(Stereo{std::vector<float>(256, nan), std::vector<float>(256, 1e30f)});
        EXPECT_TRUE(std::isfinite(largestMagnitude(hall.rig.render(drumLoop(4800, 48000.0f)))));
    }
}

TEST(AnimatedReverb, SteadyProcessingAllocatesNothing)
{
    Hall hall(48000.0f, 256);
    hall.set(A::pitchDepthParameter, 0.7f);
    hall.set(A::lfoModeParameter, 1.0f);
    hall.prepare();
    const Stereo loud = drumLoop(256, 48000.0f);
    Stereo out = loud;
    const float* in[2] = {loud.left.data(), loud.right.data()};
    float* outs[2] = {out.left.data(), out.right.data()};
    // Counting starts right after prepare with no block rendered first, so the first process call
    // must already do without allocation.
    const long before = TestSupport::allocationCountOnThisThread();
    for (int block = 0; block < 300; ++block)
    {
        hall.set(A::highPassParameter, float(block % 30) / 29.0f);
        hall.set(A::delayTime, float(block % 17) / 16.0f);
        hall.set(A::aniColour, float(block % 4) / 3.0f);
        int64_t flags = 0;
        hall.fx().process(in, outs, 256, &flags, 0);
        // The loop calls process directly and not through the rig, so it moves the song position
        // forward itself after each block.
        hall.rig.stream.info.advancePosition(256);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
} // namespace

namespace
{
// Setting "High Pass" again to the value it has must not restart the filter: the output equals
// that of an effect left alone.
TEST(AnimatedReverb, AnUnchangedHighPassKeepsOneRunningFilter)
{
    Hall touched(48000.0f, 480), alone(48000.0f, 480);
    for (Hall* h : {&touched, &alone})
    {
        h->set(A::highPassParameter, 0.01f);
        h->set(A::mix, 1.0f);
        h->prepare();
    }
    const Stereo input = drumLoop(480, 48000.0f);
    for (int block = 0; block < 60; ++block)
    {
        // One effect gets the same value before each of the 60 blocks, the other was set once
        // before prepare. If a repeated write cleared the filter's state, the outputs would part
        // at the block borders; with the mix at 1 no dry signal covers that up.
        touched.set(A::highPassParameter, 0.01f);
        const Stereo a = touched.rig.render(input);
        const Stereo b = alone.rig.render(input);
        for (size_t i = 0; i < a.left.size(); ++i)
            ASSERT_NEAR(a.left[i], b.left[i], 1e-6f) << block << " " << i;
    }
}
} // namespace

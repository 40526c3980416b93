#include "tests/dsp/effects/SweepRig.h"

#include "dsp/effects/modulation/Flanger.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

using namespace Duzar::Ruzave;
using SweepTest::Rig;
using TestSupport::Dsp::impulse;
using TestSupport::Dsp::noise;
using TestSupport::Dsp::sine;

namespace
{
constexpr float sampleRate = 48000.0f;

/** Pre-delay knob position for a delay in samples at 48 kHz (12 ms · x²). */
float delayKnob(double samples)
{
    return float(std::sqrt(samples / (0.012 * sampleRate)));
}

/** A flanger with a fixed 1 ms comb (Depth 0), no feedback; the mix set by each test. */
struct FixedComb : Rig<Flanger>
{
    FixedComb()
    {
        set(Flanger::depth, 0.0f);
        set(Flanger::preDelay, delayKnob(48.0));
        reprepare();
    }

    /** Dry and wet gains now in force: an impulse shows the dry gain at once and the wet
        response 48 samples later, fitted to the wet path's own response. */
    std::pair<double, double> gains(const std::vector<float>& wetResponse)
    {
        std::vector<float> out = runMono(impulse(wetResponse.size()));
        double cross = 0.0, energy = 0.0;
        for (size_t n = 1; n < out.size(); ++n)
        {
            cross += double(out[n]) * wetResponse[n];
            energy += double(wetResponse[n]) * wetResponse[n];
        }
        return {out[0], cross / energy};
    }

    /** The wet path alone: Mix 100 %, not inverted, on a fresh line. */
    static std::vector<float> wetResponse(size_t length)
    {
        FixedComb wet;
        wet.set(Flanger::mix, 1.0f);
        wet.reprepare();
        return wet.runMono(impulse(length));
    }
};

TEST(Flanger, MixLawSplitsDryAndWet)
{
    const std::vector<float> wet = FixedComb::wetResponse(256);
    ASSERT_EQ(wet[0], 0.0f); // a delay of 48 samples: nothing of the wet path at the impulse

    struct Case
    {
        float mix;
        float invert;
        double dry;
        double wet;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 1.0, 0.0}, {0.5f, 0.0f, 0.75, 0.75}, {0.5f, 1.0f, 0.75, -0.75},
        {1.0f, 0.0f, 0.0, 1.0}, {1.0f, 1.0f, 0.0, -1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mix " << c.mix << " invert " << c.invert);
        FixedComb comb;
        comb.set(Flanger::mix, c.mix);
        comb.set(Flanger::invert, c.invert);
        comb.reprepare();
        const auto [dry, wetGain] = comb.gains(wet);
        EXPECT_NEAR(dry, c.dry, 1e-6);
        EXPECT_NEAR(wetGain, c.wet, 1e-5);
    }

    // Mix 0 % is the input itself, sample for sample.
    Rig<Flanger> rig;
    rig.set(Flanger::mix, 0.0f);
    rig.reprepare();
    const std::vector<float> in = noise(4096, 7);
    EXPECT_EQ(rig.runMono(in), in);
}

TEST(Flanger, FeedbackCompensationLowersTheWetSide)
{
    const std::vector<float> wet = FixedComb::wetResponse(64);
    // Only the first echo counts here (feedback adds later ones), so the impulse is short of
    // the second pass through the 48-sample line.
    for (float feedback : {0.0f, 1.0f})
    {
        SCOPED_TRACE(feedback);
        FixedComb comb;
        comb.set(Flanger::mix, 1.0f);
        comb.set(Flanger::feedback, feedback);
        comb.reprepare();
        const double j = (feedback - 0.5) * 8.1;
        EXPECT_NEAR(comb.gains(wet).second, 1.0 - 0.000122 * std::pow(j, 6.0), 1e-3);
    }
}

TEST(Flanger, InvertSwapsCombPeaksAndNotches)
{
    // A 1 ms comb at Mix 50 %: without Invert the notch sits at 500 Hz and the peak at 1 kHz;
    // Invert trades them.
    const auto level = [](float invert, double frequency)
    {
        FixedComb comb;
        comb.set(Flanger::mix, 0.5f);
        comb.set(Flanger::invert, invert);
        comb.reprepare();
        const std::vector<float> out = comb.runMono(sine(48000, frequency, sampleRate));
        return SweepTest::rms(out.data() + 24000, 24000);
    };
    EXPECT_GT(level(0.0f, 1000.0), 10.0 * level(0.0f, 500.0));
    EXPECT_GT(level(1.0f, 500.0), 10.0 * level(1.0f, 1000.0));
}

TEST(Flanger, TriggerForcesAnEvenMixAndGlidesBackOverTwoBeats)
{
    const std::vector<float> wet = FixedComb::wetResponse(256);
    struct Case
    {
        float mix;
        double tempo;
    };
    for (const Case c : {Case{0.0f, 120.0}, Case{1.0f, 120.0}, Case{0.0f, 60.0}})
    {
        SCOPED_TRACE(testing::Message() << "mix " << c.mix << " tempo " << c.tempo);
        FixedComb comb;
        comb.stream.info.setTempo(c.tempo);
        comb.set(Flanger::mix, c.mix);
        comb.reprepare();
        comb.idle(30000); // the LFO away from its start

        comb.set(Flanger::trigger, 1.0f);
        comb.idle(256);
        // The sweep restarted at phase 0 in that block and ran for its 256 samples since.
        EXPECT_NEAR(comb.effect.getLfoPhase(), 256.0 * 2.0 / sampleRate, 1e-5);
        comb.idle(48000); // held: the gains settle on 0.75 and 0.75 whatever the Mix
        auto [dry, wetGain] = comb.gains(wet);
        EXPECT_NEAR(dry, 0.75, 1e-4);
        EXPECT_NEAR(wetGain, 0.75, 1e-3);

        comb.set(Flanger::trigger, 0.0f);
        const double blockBeats = 256.0 / comb.samplesPerBeat();
        int blocks = 0;
        const auto envelopeAfter = [&](int count) { return std::max(0.0, 1.0 - 0.5 * blockBeats * count); };
        // One beat after release (the probe block included) the envelope is at a half.
        while (envelopeAfter(blocks + 1) > 0.5)
        {
            comb.idle(256);
            ++blocks;
        }
        const double e = envelopeAfter(blocks + 1);
        const double m = c.mix + (0.5 - c.mix) * e * e;
        std::tie(dry, wetGain) = comb.gains(wet); // ramps lag the moving target by a few blocks
        EXPECT_NEAR(dry, 1.0 - m * m, 0.03);
        EXPECT_NEAR(wetGain, 2.0 * m - m * m, 0.03);

        comb.idle(size_t(1.2 * comb.samplesPerBeat()) + 24000);
        std::tie(dry, wetGain) = comb.gains(wet);
        EXPECT_NEAR(dry, 1.0 - c.mix * c.mix, 1e-3);
        EXPECT_NEAR(wetGain, 2.0 * c.mix - c.mix * c.mix, 2e-3);
    }
}

TEST(Flanger, FullFeedbackStaysBounded)
{
    // The saturator hands back at most 1/3 per sample, so even ±100 % feedback on full-scale
    // noise cannot run away.
    for (float feedback : {0.0f, 1.0f})
    {
        SCOPED_TRACE(feedback);
        Rig<Flanger> rig;
        rig.set(Flanger::feedback, feedback);
        rig.set(Flanger::mix, 1.0f);
        rig.set(Flanger::depth, 1.0f);
        rig.set(Flanger::preDelay, 0.1f);
        rig.reprepare();
        std::vector<float> left = noise(480000, 3);
        std::vector<float> right = noise(480000, 4);
        rig.run(left, right);
        EXPECT_LT(SweepTest::peak(left), 2.0);
        EXPECT_LT(SweepTest::peak(right), 2.0);
        // Not growing either: the last second is no louder than the first.
        EXPECT_LT(SweepTest::rms(left.data() + 432000, 48000), 1.1 * SweepTest::rms(left.data(), 48000));
    }
}

TEST(Flanger, TnzzTamesTheFeedback)
{
    // An impulse into a 1 ms comb at +100 % feedback rings on; after "Tnzz" the small-signal loop
    // gain is at most 0.75 and the ringing dies within a few passes.
    const auto ringing = [](bool tamed)
    {
        FixedComb comb;
        comb.set(Flanger::mix, 1.0f);
        comb.set(Flanger::feedback, 1.0f);
        comb.reprepare();
        if (tamed)
        {
            EXPECT_TRUE(comb.effect.handleCommand(fourCharCode("Tnzz"), 0, nullptr));
        }
        comb.idle(4800);
        const std::vector<float> out = comb.runMono(impulse(4800, 0, 0.01f));
        return SweepTest::rms(out.data() + 2400, 2400) / SweepTest::rms(out.data(), 480);
    };
    EXPECT_GT(ringing(false), 0.2);
    EXPECT_LT(ringing(true), 1e-3);

    Rig<Flanger> rig;
    EXPECT_FALSE(rig.effect.handleCommand(fourCharCode("Tnzx"), 0, nullptr));
}

TEST(Flanger, StillSweepMatchesTheLowCutAveragingAndOutputFilter)
{
    // Depth and Delay 0 at Mix 100 %: the input through the low cut, the half-sample average and
    // the treble-restoring filter, against the same chain in double precision.
    struct Case
    {
        float lowCut;
        double cutoff;
    };
    for (const Case c : {Case{0.0f, 5.0}, Case{0.005f, 5.0}, Case{0.5f, 20.0 * std::sqrt(50.0)}})
    {
        SCOPED_TRACE(c.lowCut);
        Rig<Flanger> rig;
        rig.set(Flanger::depth, 0.0f);
        rig.set(Flanger::preDelay, 0.0f);
        rig.set(Flanger::mix, 1.0f);
        rig.set(Flanger::lowCut, c.lowCut);
        rig.reprepare();
        const std::vector<float> in = noise(24000, 11, 0.5f);
        const std::vector<float> out = rig.runMono(in);

        const double u = c.cutoff / sampleRate;
        const double k = ((u * u - u) * 17.7 + 2.0 * M_PI) * u;
        double lowCut = 0.0, previous = 0.0, y = 0.0, worst = 0.0;
        for (size_t n = 0; n < in.size(); ++n)
        {
            lowCut += (in[n] + 1e-8 - lowCut) * k;
            const double line = in[n] - lowCut;
            const double v = 0.75 * line + 0.25 * previous;
            previous = line;
            y += 1.32 * (v - y);
            worst = std::max(worst, std::fabs(y - out[n]));
        }
        EXPECT_LT(worst, 2e-5);
    }
}

TEST(Flanger, SyncedLfoFollowsTheSongPosition)
{
    // Division "4" at 120 beats per minute: one LFO cycle per beat, at phase 0 on every beat.
    Rig<Flanger> rig;
    rig.set(Flanger::sync, 1.0f);
    rig.set(Flanger::rate, 9.0f / 15.0f);
    rig.locate(5.3);
    rig.idle(48000 * 4, true);
    for (int block = 0; block < 100; ++block)
    {
        rig.idle(512, true);
        const double sinceBar = rig.stream.info.position - rig.stream.info.phaseOrigin;
        const double expected = std::fmod(2.0 * sinceBar + 1.0, 2.0) - 1.0;
        ASSERT_NEAR(SweepTest::wrapHalfPeriods(rig.effect.getLfoPhase() - expected), 0.0, 2e-3) << block;
    }

    // A song that stands still pulls the LFO to one phase, whatever phase it came from.
    Rig<Flanger> other;
    other.set(Flanger::sync, 1.0f);
    other.set(Flanger::rate, 9.0f / 15.0f);
    other.locate(1.0);
    other.idle(30000, true);
    rig.locate(6.25);
    other.locate(6.25);
    rig.idle(48000 * 5);
    other.idle(48000 * 5);
    const float settled = rig.effect.getLfoPhase();
    EXPECT_NEAR(SweepTest::wrapHalfPeriods(other.effect.getLfoPhase() - settled), 0.0, 1e-3);
    rig.idle(4800);
    EXPECT_NEAR(SweepTest::wrapHalfPeriods(rig.effect.getLfoPhase() - settled), 0.0, 1e-4);
}

TEST(Flanger, RateDescriptorFollowsSyncPerInstance)
{
    TestSupport::Dsp::ObserverLog log;
    Rig<Flanger> synced;
    Rig<Flanger> free;
    synced.effect.setObserver(new TestSupport::Dsp::RecordingObserver(log));
    synced.set(Flanger::sync, 1.0f);

    EXPECT_TRUE(synced.effect.isParameterDescriptorDynamic(Flanger::rate));
    EXPECT_FALSE(synced.effect.isParameterDescriptorDynamic(Flanger::depth));
    EXPECT_EQ(synced.effect.getParameterDescriptor(Flanger::rate)->type, Flanger::divisionType());
    EXPECT_EQ(free.effect.getParameterDescriptor(Flanger::rate)->type, &sharedParameterTypes().lfoRate);
    EXPECT_STREQ(synced.effect.getParameterDescriptor(Flanger::rate)->id, "Rate");
    // The class's table is never rewritten.
    EXPECT_EQ(Flanger::parameterTable()[Flanger::rate].type, &sharedParameterTypes().lfoRate);

    bool descriptorNotice = false;
    for (const auto& n : log.notifications)
        descriptorNotice |= n.kind == vqObserver::kindDescriptor && n.index == Flanger::rate;
    EXPECT_TRUE(descriptorNotice);

    // The stored Rate value keeps its place; only its meaning changes: "2T" at the default.
    char text[32];
    synced.effect.getParameterDescriptor(Flanger::rate)
        ->type->valueToText(text, sizeof text, synced.effect.getParameter(Flanger::rate));
    EXPECT_STREQ(text, "2T");
}

TEST(Flanger, SilentInputStopsAfterTheTailAndKeepsTheLfoMoving)
{
    Rig<Flanger> rig;
    std::vector<float> left = noise(512, 1), right = noise(512, 2);
    rig.run(left, right);
    std::vector<float> silence(512, 0.0f);
    int64_t flags = 0;
    int blocks = 0;
    while ((flags & vqDSP::flagOutputSilent) == 0 && blocks < 200)
    {
        std::vector<float> l = silence, r = silence;
        flags = rig.run(l, r, false, vqDSP::flagInputSilent);
        ++blocks;
    }
    ASSERT_NE(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_GE(blocks * 512, 9600); // 0.2 s at least after the output fell silent

    const float phase = rig.effect.getLfoPhase();
    std::vector<float> l(512, 5.0f), r(512, 5.0f);
    flags = rig.run(l, r, false, vqDSP::flagInputSilent);
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_EQ(l[0], 5.0f); // untouched
    EXPECT_NEAR(rig.effect.getLfoPhase() - phase, 512.0 * 2.0 / sampleRate, 1e-5);

    // A parameter change processes one more block.
    rig.set(Flanger::depth, 0.2f);
    flags = rig.run(l, r, false, vqDSP::flagInputSilent);
    EXPECT_EQ(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_NE(l[0], 5.0f);
}
} // namespace

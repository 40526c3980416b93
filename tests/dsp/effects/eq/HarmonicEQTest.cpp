// plume-sanitize: address
// The harmonic equaliser: pitch tracking on a decimated signal, the modes that pass, the comb and
// the ring modulator that follow the fundamental, and a silent tail re-arming the tracker.
#include "tests/dsp/effects/EqualiserTestSupport.h"

#include "dsp/effects/eq/HarmonicEQ.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace EqualiserTest;
using Duzar::Ruzave::HarmonicEQ;
using Duzar::Ruzave::vqDSP;
using H = HarmonicEQ;

float modeValue(int mode)
{
    return float(mode) / 5.0f;
}

double level(const std::vector<float>& signal, double hz, double rate)
{
    const size_t half = signal.size() / 2;
    return goertzelMagnitude(signal.data() + half, half, hz, rate);
}

TEST(HarmonicEQ, TracksTheFundamentalOfATone)
{
    Rig<HarmonicEQ> rig(44100.0f);
    // Before any detection: 1800 Hz.
    EXPECT_NEAR(rig.effect->getPeriod(), 44100.0f / 1800.0f, 1e-4f);
    EXPECT_NEAR(rig.effect->getFrequency(), 1800.0f / 44100.0f, 1e-7f);
    EXPECT_TRUE(rig.effect->isWaitingForFirstDetection());

    rig.render(sine(44100, 441.0, 44100.0, 0.5f));
    EXPECT_FALSE(rig.effect->isWaitingForFirstDetection());
    EXPECT_NEAR(rig.effect->getTargetPeriod(), 100.0f, 1.0f);
    EXPECT_NEAR(rig.effect->getPeriod(), 100.0f, 1.0f);

    struct Case
    {
        float rate;
        double hz;
    };
    const Case cases[] = {{48000.0f, 200.0}, {48000.0f, 600.0}, {96000.0f, 300.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.rate);
        Rig<HarmonicEQ> other(c.rate);
        other.render(sine(size_t(c.rate), c.hz, c.rate, 0.5f));
        EXPECT_NEAR(other.effect->getPeriod(), c.rate / c.hz, 0.01 * c.rate / c.hz);
    }
}

TEST(HarmonicEQ, ModesThatPassAndNeutralAmounts)
{
    struct Case
    {
        const char* name;
        int mode;
        float gain;
    };
    const Case cases[] = {
        {"EQ", H::eqMode, 1.0f},
        {"Lowpass", H::lowpassMode, 1.0f},
        {"Bandpass", H::bandpassMode, 0.0f},
        {"Highpass", H::highpassMode, 0.3f},
        {"Ring Mod at Gain 0", H::ringModMode, 0.0f},
        {"Comb at Gain 0.5", H::combMode, 0.5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig<HarmonicEQ> rig(44100.0f);
        rig.effect->setParameter(H::mode, modeValue(c.mode));
        rig.effect->setParameter(H::gain, c.gain);
        const Stereo input = drumLoop(22050, 44100.0f);
        const Stereo out = rig.render(input);
        EXPECT_EQ(out.left, input.left);
        EXPECT_EQ(out.right, input.right);
    }
}

TEST(HarmonicEQ, RingModulatorMovesTheToneToItsSidebands)
{
    Rig<HarmonicEQ> rig(44100.0f);
    rig.effect->setParameter(H::mode, modeValue(H::ringModMode));
    rig.effect->setParameter(H::gain, 1.0f);
    const auto input = sine(88200, 441.0, 44100.0, 0.5f);
    const Stereo out = rig.render(input);
    // Harmonic 0.5·8^0.5 = 1.414: a carrier at 623.6 Hz.
    const double h = 0.5 * std::sqrt(8.0);
    const double upper = level(out.left, 441.0 * (1 + h), 44100.0);
    const double lower = level(out.left, 441.0 * (h - 1), 44100.0);
    const double original = level(out.left, 441.0, 44100.0);
    EXPECT_NEAR(upper, 0.25, 0.03);
    EXPECT_NEAR(lower, 0.25, 0.03);
    EXPECT_LT(original, 0.01);
}

TEST(HarmonicEQ, CombAtTheFundamentalAddsOrCancelsTheTone)
{
    struct Case
    {
        float gain;
        double expectedLevel; // of a 0.5 sine
    };
    // Harmonic 1: the comb delays by one period, so the delayed tone is in phase.
    const Case cases[] = {{1.0f, 1.0}, {0.0f, 0.0}, {0.75f, 0.75}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.gain);
        Rig<HarmonicEQ> rig(44100.0f);
        rig.effect->setParameter(H::mode, modeValue(H::combMode));
        rig.effect->setParameter(H::harmonic, 1.0f / 3);
        rig.effect->setParameter(H::gain, c.gain);
        const Stereo out = rig.render(sine(88200, 441.0, 44100.0, 0.5f));
        EXPECT_NEAR(level(out.left, 441.0, 44100.0), c.expectedLevel, 0.03);
        EXPECT_NEAR(level(out.right, 441.0, 44100.0), c.expectedLevel, 0.03);
    }
}

TEST(HarmonicEQ, SilentTailReArmsTheFirstDetection)
{
    Rig<HarmonicEQ> rig(44100.0f, 441);
    rig.effect->setParameter(H::smoothing, 1.0f); // a 55 s glide between detections
    // The first detection applies at once (from a window still partly empty, so a little off).
    rig.render(sine(44100, 441.0, 44100.0, 0.5f));
    EXPECT_NEAR(rig.effect->getPeriod(), 100.0f, 3.0f);

    // A new tone right away only nudges the smoothed period.
    Rig<HarmonicEQ> held(44100.0f, 441);
    held.effect->setParameter(H::smoothing, 1.0f);
    held.render(sine(44100, 441.0, 44100.0, 0.5f));
    held.render(sine(22050, 882.0, 44100.0, 0.5f));
    EXPECT_GT(held.effect->getPeriod(), 90.0f);

    // After a silent tail the next detection applies at once.
    const Stereo silence{std::vector<float>(441, 0.0f), std::vector<float>(441, 0.0f)};
    int64_t flags = 0;
    for (int i = 0; i < 30 && (flags & vqDSP::flagOutputSilent) == 0; ++i)
    {
        flags = vqDSP::flagInputSilent;
        rig.processBlock(silence, flags);
    }
    ASSERT_NE(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_TRUE(rig.effect->isWaitingForFirstDetection());
    rig.render(sine(22050, 882.0, 44100.0, 0.5f));
    EXPECT_NEAR(rig.effect->getPeriod(), 50.0f, 1.5f);
}
} // namespace

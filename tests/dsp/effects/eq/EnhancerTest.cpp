// The enhancer: transparent defaults, the low and high lifts heard, harmonics added or taken away
// by their phase, and the silence rule.
#include "tests/dsp/effects/EqualiserTestSupport.h"

#include "dsp/effects/eq/Enhancer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace EqualiserTest;
using Duzar::Ruzave::Enhancer;
using Duzar::Ruzave::vqDSP;
using E = Enhancer;

TEST(Enhancer, DefaultsPassTheInputWithinItsOffsets)
{
    Rig<Enhancer> rig(44100.0f);
    const Stereo input = drumLoop(44100, 44100.0f);
    const Stereo out = rig.render(input);
    double largest = 0.0;
    for (size_t i = 0; i < input.left.size(); ++i)
        largest = std::max({largest, double(std::fabs(out.left[i] - input.left[i])),
                            double(std::fabs(out.right[i] - input.right[i]))});
    EXPECT_LT(largest, 1e-7);
}

TEST(Enhancer, LiftsRaiseTheirEndOfTheSpectrum)
{
    struct Case
    {
        const char* name;
        int64_t index;
        double probeHz;
        double expectedDb;
        double tolerance;
    };
    // Full Low Gain adds 2·2 times the mono sum's low-pass, less 0.15 of its first stage: 4.4
    // times the input far below Low Freq. Full High Gain adds 0.75 times the section's
    // high-pass less band-pass of g²·x (g about 2.05 at 3.2 kHz): some +14 dB near the top.
    const Case cases[] = {
        {"low lift well below Low Freq", E::lowGain, 15.0, 20 * std::log10(4.4), 0.2},
        {"low lift leaves the top", E::lowGain, 10000.0, 0.0, 0.2},
        {"high lift near the top", E::highGain, 18000.0, 14.0, 1.0},
        {"high lift above High Freq", E::highGain, 8000.0, 10.0, 3.0},
        {"high lift leaves the bottom", E::highGain, 100.0, 0.0, 0.2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig<Enhancer> rig(48000.0f);
        rig.effect->setParameter(c.index, 1.0f);
        EXPECT_NEAR(rig.gainDb(c.probeHz), c.expectedDb, c.tolerance);
    }
}

TEST(Enhancer, HarmonicPhaseMinusSubtractsWhatPlusAdds)
{
    const auto input = sine(22050, 1500.0, 44100.0, 0.5f);
    Stereo outs[2];
    for (int phase = 0; phase < 2; ++phase)
    {
        Rig<Enhancer> rig(44100.0f);
        rig.effect->setParameter(E::harmonics, 1.0f);
        rig.effect->setParameter(E::harmPhase, float(phase));
        EXPECT_FLOAT_EQ(rig.effect->getHarmonicsTarget(), phase == 0 ? 4.0f : -4.0f);
        outs[phase] = rig.render(input);
    }
    double added = 0.0, mirrored = 0.0;
    for (size_t i = 0; i < input.size(); ++i)
    {
        added = std::max(added, double(std::fabs(outs[0].left[i] - input[i])));
        mirrored = std::max(mirrored, double(std::fabs(outs[0].left[i] + outs[1].left[i] - 2 * input[i])));
    }
    EXPECT_GT(added, 0.3);
    EXPECT_LT(mirrored, 1e-5);
    // What is added lies above the input: its second harmonic, not the tone itself.
    const size_t half = input.size() / 2;
    EXPECT_GT(goertzelMagnitude(outs[0].left.data() + half, half, 3000.0, 44100.0), 0.1);
    EXPECT_NEAR(goertzelMagnitude(outs[0].left.data() + half, half, 1500.0, 44100.0), 0.5, 0.1);
}

TEST(Enhancer, SilentTailSnapsTheAmountsAndStops)
{
    Rig<Enhancer> rig(48000.0f, 512);
    rig.effect->setParameter(E::output, 0.5f);
    const Stereo silence{std::vector<float>(512, 0.0f), std::vector<float>(512, 0.0f)};
    Stereo marked{std::vector<float>(512, 7.0f), std::vector<float>(512, 7.0f)};
    const float* in[2] = {silence.left.data(), silence.right.data()};
    float* out[2] = {marked.left.data(), marked.right.data()};
    int64_t flags = vqDSP::flagInputSilent;
    rig.effect->process(in, out, 512, &flags, 0);
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
    EXPECT_EQ(marked.left[0], 7.0f);
    EXPECT_FALSE(rig.effect->isGliding());
    // The next sound starts at the new level at once.
    const auto tone = sine(4800, 1000.0, 48000.0, 0.5f);
    const Stereo heard = rig.render(tone);
    EXPECT_NEAR(heard.left[100] / (tone[100] + 1e-8f), 0.25, 1e-3);
}
} // namespace

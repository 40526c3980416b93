// plume-sanitize: address
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/reverbs/DattorroReverbSimplified.h"
#include "dsp/effects/reverbs/ModReverb.h"
#include "dsp/foundation/Random.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::peak;
using DelayTest::Rig;

namespace
{
using ModRig = Rig<ModReverb>;

std::string text(const vqParameterType& type, float x)
{
    char buffer[32];
    type.valueToText(buffer, sizeof buffer, x);
    return buffer;
}
} // namespace

TEST(ModReverb, GranularMixZeroEqualsTheSimplifiedPlateInBothModes)
{
    // Pairs the index of one control in the simplified plate with its index in the mod reverb,
    // since the two parameter lists need not be in the same order.
    struct Shared
    {
        int64_t simplified, mod;
        float value;
    };
    const Shared settings[] = {
        {DattorroReverbSimplified::preDelay, ModReverb::preDelay, 0.05f},
        {DattorroReverbSimplified::decay, ModReverb::decay, 0.9f},
        {DattorroReverbSimplified::diffusion, ModReverb::diffusion, 0.3f},
        {DattorroReverbSimplified::modulationSpeed, ModReverb::modulationSpeed, 0.4f},
        {DattorroReverbSimplified::modulationAmount, ModReverb::modulationAmount, 0.5f},
        {DattorroReverbSimplified::stereoWidth, ModReverb::stereoWidth, 0.8f},
        {DattorroReverbSimplified::mix, ModReverb::mix, 0.6f},
    };
    const std::vector<float> in = TestSupport::Dsp::noise(6000, 21, 0.5f);
    for (const float mode : {0.0f, 1.0f})
    {
        SCOPED_TRACE(mode < 0.5f ? "Once" : "Infinite");
        Rig<DattorroReverbSimplified> simple(44100.0f, 512);
        ModRig mod(44100.0f, 512);
        for (const Shared& s : settings)
        {
            simple.set(s.simplified, s.value);
            mod.set(s.mod, s.value);
        }
        // With the octave mix at 0 the grains must add nothing, even with their feedback at 0.9
        // and in either mode. That is why the outputs are compared exactly below.
        mod.set(ModReverb::octaveMix, 0.0f);
        mod.set(ModReverb::octaveMode, mode);
        mod.set(ModReverb::octaveFeedback, 0.9f);
        simple.prepare();
        mod.prepare();
        const auto a = simple.render(in, in);
        const auto b = mod.render(in, in);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
        // Two silent renders would be equal as well, so the level is checked too.
        EXPECT_GT(peak(a.left), 0.01);
    }
}

TEST(ModReverb, GrainLengthAndPitchLaws)
{
    ModRig rig(44100.0f, 512);
    rig.prepare();
    EXPECT_EQ(rig.effect.getInputShifter().getGrainLength(), 881u);
    EXPECT_EQ(rig.effect.getInputShifter().getStartSpread(), 441u);
    EXPECT_EQ(rig.effect.getInputShifter().getRatio(), 2.0f);
    struct Case
    {
        float x, ratio;
    };
    // The three points fit ratio = 4^(2x − 1), two octaves down to two octaves up with unison in
    // the middle: x = 0 gives 1/4, 0.5 gives 1 and 1 gives 4. The change must reach both shifters
    // without another prepare.
    for (const Case& c : {Case{0.0f, 0.25f}, Case{0.5f, 1.0f}, Case{1.0f, 4.0f}})
    {
        SCOPED_TRACE(c.x);
        rig.set(ModReverb::grainPitch, c.x);
        EXPECT_EQ(rig.effect.getInputShifter().getRatio(), c.ratio);
        EXPECT_EQ(rig.effect.getTankShifter().getRatio(), c.ratio);
    }
    EXPECT_EQ(rig.effect.getInputShifter().getGrains().size(), 8u);
    // The text gives the remainder first and the octave share second, as three-digit percentages:
    // 0.25 reads as 75 against 25.
    EXPECT_EQ(text(*rig.effect.getParameterDescriptor(ModReverb::octaveMix)->type, 0.25f), "075/025");
    EXPECT_EQ(text(*rig.effect.getParameterDescriptor(ModReverb::octaveMix)->type, 0.5f), "050/050");
}

TEST(ModReverb, GrainGainStaysAtOrBelowOneAndShapeZeroSilencesTheGrains)
{
    // Sweeps the grain position t from 0 to 1. The level of 1.7 goes past unity on purpose: the
    // gain must still not exceed 1.
    for (const float skew : {0.0f, 0.5f, 1.0f})
        for (const float level : {0.0f, 0.28f, 1.0f, 1.7f})
            for (int k = 0; k <= 100; ++k)
            {
                const float g = ModReverb::Grain::windowGain(float(k) * 0.01f, skew, level);
                ASSERT_LE(g, 1.0f);
                ASSERT_GE(g, 0.0f);
                if (level == 0.0f)
                {
                    ASSERT_EQ(g, 0.0f);
                }
            }
    // The plain window at skew 0.5 is (4t(1 − t))² and peaks mid-grain.
    EXPECT_FLOAT_EQ(ModReverb::Grain::windowGain(0.5f, 0.5f, 1.0f), 1.0f);
    // At t = 0.25 the window is (4 · 0.25 · 0.75)² = 0.75² = 0.5625.
    EXPECT_FLOAT_EQ(ModReverb::Grain::windowGain(0.25f, 0.5f, 1.0f), 0.5625f);

    // A fixed seed keeps the run repeatable, and the level is set to 0 before the first sample, so
    // the largest output must be exactly 0 rather than merely small.
    seedRandomForThisThread(7);
    ModReverb::GrainShifter shifter;
    shifter.prepare(44100.0f);
    shifter.setGrainLength(20.0f, 44100.0f);
    shifter.setLevel(0.0f);
    shifter.seed();
    const std::vector<float> in = TestSupport::Dsp::noise(20000, 3);
    float most = 0.0f;
    for (float x : in)
        most = std::max(most, std::fabs(shifter.process(x, 0.0f)));
    EXPECT_EQ(most, 0.0f);
}

TEST(ModReverb, TheSameSeedGivesTheSameGrainsAndOutput)
{
    // Grains start anywhere in their 0.75 s buffer: a second of input reaches the output.
    const std::vector<float> in = TestSupport::Dsp::noise(44100, 5, 0.5f);
    auto render = [&](uint32_t seed)
    {
        // Seeded before the rig is built, so that random draws made in construction, prepare or
        // rendering on this thread all follow from the seed.
        seedRandomForThisThread(seed);
        ModRig rig(44100.0f, 512);
        rig.set(ModReverb::preDelay, 0.0f);
        rig.set(ModReverb::mix, 1.0f);
        // Full mix and full octave mix let the grains dominate the output, so a different seed has
        // to show in the samples.
        rig.set(ModReverb::octaveMix, 1.0f);
        rig.set(ModReverb::octaveMode, 1.0f);
        rig.prepare();
        return rig.render(in, in);
    };
    const auto a = render(11), b = render(11), c = render(12);
    EXPECT_EQ(a.left, b.left);
    EXPECT_NE(a.left, c.left);
    EXPECT_GT(peak(a.left), 0.001);
}

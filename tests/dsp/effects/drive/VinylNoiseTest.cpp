/*
 * Checks an effect that adds noise to its input only while a gate driven by that input is open.
 * The tests subtract the known input from the output, so what remains is the added noise, and they
 * read the gate, the threshold scale and the crackle switch through getters. The random generator
 * is shared within the thread, so each test seeds it before building its rig. Settings made before
 * prepare apply from the start.
 */
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/drive/VinylNoise.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqParameterType.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;
using VN = VinylNoise;

namespace
{
/** The largest difference between the output and the input. */
double added(const DelayTest::Stereo& out, const std::vector<float>& in, size_t from = 0)
{
    double m = 0.0;
    // Takes the larger error of both channels. A start index above 0 leaves out the beginning of
    // the render.
    for (size_t i = from; i < in.size(); ++i)
        m = std::max({m, double(std::fabs(out.left[i] - in[i])), double(std::fabs(out.right[i] - in[i]))});
    return m;
}

TEST(VinylNoise, DepthZeroAddsNothing)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    Rig<VN> rig;
    rig.set(VN::depth, 0.0f);
    rig.prepare();
    // At a quarter of full scale the float spacing (3e-8) lets a difference of 1e-7 show.
    const std::vector<float> noise = TestSupport::Dsp::noise(2 * 44100, 1, 0.25f);
    const DelayTest::Stereo out = rig.render(noise, noise);
    EXPECT_LE(added(out, noise, 10000), 1e-7);
}

TEST(VinylNoise, FreshObjectOnSilenceAddsNothingUntilInputArrives)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    Rig<VN> rig;
    rig.prepare();
    rig.set(VN::depth, 1.0f);
    const std::vector<float> silence(3 * 44100, 0.0f);
    // Even at full depth, silence must not open the gate. The same rig then receives noise, which
    // shows that the missing output was due to the gate and not to a setting.
    DelayTest::Stereo out = rig.render(silence, silence);
    EXPECT_LE(added(out, silence), 1e-7);
    EXPECT_EQ(rig.effect.getGate(), 0.0f);
    const std::vector<float> noise = TestSupport::Dsp::noise(44100, 2, 0.5f);
    out = rig.render(noise, noise);
    EXPECT_EQ(rig.effect.getGate(), 1.0f);
    EXPECT_GT(added(out, noise), 1e-3);
}

TEST(VinylNoise, StereoZeroAddsTheSameNoiseToBothSides)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    Rig<VN> rig;
    rig.prepare();
    rig.set(VN::depth, 1.0f);
    rig.set(VN::stereo, 0.0f);
    const std::vector<float> noise = TestSupport::Dsp::noise(44100, 3, 0.5f);
    // Both channels get the same input, so any difference between the outputs can only come from
    // the added noise. The second check below is needed because an effect that added nothing would
    // pass the first.
    const DelayTest::Stereo out = rig.render(noise, noise);
    double difference = 0.0, noiseAdded = 0.0;
    for (size_t i = 0; i < noise.size(); ++i)
    {
        difference = std::max(difference, double(std::fabs(out.left[i] - out.right[i])));
        noiseAdded = std::max(noiseAdded, double(std::fabs(out.left[i] - noise[i])));
    }
    EXPECT_LT(difference, 1e-6);
    EXPECT_GT(noiseAdded, 1e-3);
}

TEST(VinylNoise, LowRatesSwitchCracklesClicksAndPopsOff)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    struct Case
    {
        float rate;
        bool on;
    };
    // The two middle rows enclose the limit: 0.005 still counts as off, while 0.01 is on.
    for (const Case& c : {Case{0.0f, false}, Case{0.005f, false}, Case{0.01f, true}, Case{0.7f, true}})
    {
        SCOPED_TRACE(c.rate);
        Rig<VN> rig;
        rig.set(VN::crackleRateParameter, c.rate);
        rig.prepare();
        EXPECT_EQ(rig.effect.areCracklesOn(), c.on);
    }
}

TEST(VinylNoise, ReduRaisesTheThresholdAndItRecovers)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    Rig<VN> rig;
    rig.prepare();
    rig.settle(3 * 44100);
    EXPECT_NEAR(rig.effect.getThresholdScale(), 1.0f, 0.01f);
    EXPECT_TRUE(rig.effect.handleCommand(fourCharCode("redu"), 0, nullptr));
    // No audio has run since the command, so the value is exact and recovery has not begun.
    EXPECT_EQ(rig.effect.getThresholdScale(), 20.0f);
    EXPECT_TRUE(rig.effect.handleCommand(fourCharCode("red2"), 0, nullptr));
    // The second command replaces the 20 with 50. It does not multiply the two.
    EXPECT_EQ(rig.effect.getThresholdScale(), 50.0f);
    rig.settle(3 * 44100);
    EXPECT_NEAR(rig.effect.getThresholdScale(), 1.0f, 0.01f);
    // A command this effect does not know is refused with false, which tells the caller that
    // nobody handled it.
    EXPECT_FALSE(rig.effect.handleCommand(fourCharCode("Tnzz"), 0, nullptr));
}

TEST(VinylNoise, ReleaseAboveNinetyNinePercentNeverCloses)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    Rig<VN> rig;
    rig.set(VN::release, 1.0f);
    rig.set(VN::depth, 1.0f);
    rig.prepare();
    char text[16];
    // The descriptor table is indexed by the parameter's number, so its order must match the
    // enumeration.
    VN::descriptors()[VN::release].type->valueToText(text, sizeof text, 1.0f);
    EXPECT_STREQ(text, "Inf");
    const std::vector<float> noise = TestSupport::Dsp::noise(4096, 4, 0.5f);
    rig.render(noise, noise);
    // The gate must be fully open here, or the check after the long wait would say nothing about
    // the release.
    ASSERT_EQ(rig.effect.getGate(), 1.0f);
    rig.settle(5 * 44100);
    EXPECT_EQ(rig.effect.getGate(), 1.0f);
}
} // namespace

/*
 * Checks an effect that adds a driven component and noise to its input, both judged by subtracting
 * the input from the output. One test follows the gate through flagged silence, because the effect
 * may report silent output only once the gate has closed. Others look at the click countdown and
 * at a command that overrides hold and release. Each test seeds the thread's shared generator
 * first, so the random parts repeat.
 */
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/drive/Vinyl.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/Random.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;

namespace
{
TEST(Vinyl, NoDriveAndNoNoisePassTheInput)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    Rig<Vinyl> rig;
    rig.set(Vinyl::drive, 0.0f);
    rig.set(Vinyl::noise, 0.0f);
    rig.prepare();
    const std::vector<float> noise = TestSupport::Dsp::noise(2 * 44100, 1);
    const DelayTest::Stereo out = rig.render(noise, noise);
    for (size_t i = 0; i < noise.size(); ++i)
    {
        ASSERT_NEAR(out.left[i], noise[i], 1e-7f) << i;
        ASSERT_NEAR(out.right[i], noise[i], 1e-7f) << i;
    }
}

TEST(Vinyl, WideInvertsTheRightDriveComponent)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    for (float wide : {0.0f, 1.0f})
    {
        SCOPED_TRACE(wide);
        Rig<Vinyl> rig;
        rig.set(Vinyl::drive, 1.0f);
        // Noise has to be off, since random parts added to each side would hide the exact mirror
        // relation.
        rig.set(Vinyl::noise, 0.0f);
        rig.set(Vinyl::wide, wide);
        rig.prepare();
        const std::vector<float> noise = TestSupport::Dsp::noise(8192, 2, 0.5f);
        const DelayTest::Stereo out = rig.render(noise, noise);
        double energy = 0.0;
        for (size_t i = 0; i < noise.size(); ++i)
        {
            const float dL = out.left[i] - noise[i], dR = out.right[i] - noise[i];
            // With wide on, the right component is the left one negated, so a mono sum cancels it
            // and leaves the input alone.
            ASSERT_NEAR(dR, wide > 0.5f ? -dL : dL, 1e-5f) << i;
            energy += double(dL) * dL;
        }
        // Two zero components would satisfy the comparison above, so the drive must also have
        // added something.
        EXPECT_GT(energy, 1.0);
    }
}

TEST(Vinyl, SilentInputKeepsProcessingUntilTheGateHasClosed)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    Rig<Vinyl> rig(44100.0f, 512);
    rig.set(Vinyl::hold, 0.0f);
    rig.set(Vinyl::release, 0.5f);
    rig.prepare();
    std::vector<float> l = TestSupport::Dsp::noise(512, 3, 0.5f), r = l;
    rig.run(l, r);
    ASSERT_GT(rig.effect.getGate(), 0.1f);
    int blocks = 0;
    int64_t word = 0;
    // The limit of 2000 blocks, about 23 s, ends the test if silence is never reported.
    for (; blocks < 2000; ++blocks)
    {
        std::vector<float> sl(512, 0.0f), sr(512, 0.0f);
        word = rig.run(sl, sr, vqDSP::flagInputSilent);
        if ((word & vqDSP::flagOutputSilent) != 0) break;
        // From block 87 on, a gate that is still being processed must not be far below the closing
        // level of 1e-4. The factor 0.5 leaves room for the fall within one block.
        if (blocks * 512 > 44100)
        {
            EXPECT_GE(rig.effect.getGate(), 1e-4f * 0.5f);
        }
    }
    EXPECT_NE(word & vqDSP::flagOutputSilent, 0);
    EXPECT_LT(rig.effect.getGate(), 1e-4f);
    EXPECT_GT(blocks * 512, 44100); // well past the 0.2 s tail
}

TEST(Vinyl, FirstSampleAfterPrepareStartsAClick)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    Rig<Vinyl> rig;
    rig.prepare();
    // A countdown of 0 means a click is due at once, so a single sample is enough to start it and
    // draw the next interval.
    EXPECT_EQ(rig.effect.getClickCountdown(), 0);
    std::vector<float> l(1, 0.0f), r(1, 0.0f);
    rig.run(l, r);
    EXPECT_GE(rig.effect.getClickCountdown(), 0); // a new interval began, not a count below 0
}

TEST(Vinyl, TnzzShortensHoldAndRelease)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    Rig<Vinyl> rig;
    rig.set(Vinyl::hold, 1.0f);
    rig.set(Vinyl::release, 0.9f);
    rig.prepare();
    // Hold at its maximum lasts more than nine seconds, so the 44100 samples expected after the
    // command are clearly shorter.
    EXPECT_GT(rig.effect.getHoldSamples(), 44100 * 9);
    EXPECT_TRUE(rig.effect.handleCommand(fourCharCode("Tnzz"), 0, nullptr));
    EXPECT_EQ(rig.effect.getHoldSamples(), 44100);
    // Applied once per sample, this factor brings a level down to e^-7.3, about 0.0007, within one
    // second.
    EXPECT_NEAR(rig.effect.getReleaseCoefficient(), std::exp(-7.3f / 44100.0f), 1e-7f);
    EXPECT_FALSE(rig.effect.handleCommand(fourCharCode("PTCC"), 0, nullptr));
}
} // namespace

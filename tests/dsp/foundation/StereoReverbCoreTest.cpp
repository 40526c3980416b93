/*
 * Checks a stereo reverb built on four six-stage diffuser chains, partly through its output and
 * partly through its internal getters. Settings go in through setters, but a new room size is only
 * posted: process() carries it out by fading out, resizing and fading in. Tests that need the new
 * delays therefore render silence until the resize is over and clear the lines before measuring.
 * Chains 0 and 2 feed the left output, each through a tap after its third stage and through its
 * final output.
 */
#include "dsp/foundation/StereoReverbCore.h"

#include "tests/dsp/foundation/CoresTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// Each test gets a fresh core, but cases looped inside one test share it, so they set what they
// depend on again.
class StereoReverbCoreTest : public testing::Test
{
protected:
    // Processes in place; the last block is shortened so that process() stays inside the vectors
    // when the length is no multiple of the block size.
    void render(std::vector<float>& left, std::vector<float>& right, int blockSize = 64)
    {
        const int frames = static_cast<int>(left.size());
        for (int start = 0; start < frames; start += blockSize)
            core.process(left.data() + start, right.data() + start, std::min(blockSize, frames - start));
    }

    // Lets posted changes pass their resize, then empties the lines.
    void settle()
    {
        // 8192 samples have to outlast both fades at the highest rate used with this helper,
        // 192000 Hz.
        std::vector<float> left(8192, 0.0f), right(8192, 0.0f);
        render(left, right);
        // A failed ASSERT leaves only this helper, so clear() would be skipped while the calling
        // test carried on.
        ASSERT_FALSE(core.isResizing());
        core.clear();
    }

    StereoReverbCore core;
};

// Stage delays of chain 0 (and 2) at room size 1, the stage-3 tap and the chain output.
int tapDelay(const SixLineDiffuser& chain)
{
    return chain.getDelay(0) + chain.getDelay(1) + chain.getDelay(2);
}
int chainDelay(const SixLineDiffuser& chain)
{
    return tapDelay(chain) + chain.getDelay(3) + chain.getDelay(4) + chain.getDelay(5);
}
} // namespace

TEST_F(StereoReverbCoreTest, LinesAreSizedForTheRateAndNeverBelow32000Hz)
{
    struct Case
    {
        float rate;
        int chain0;
        int chain3;
    };
    // The lengths follow a delay given for 48000 Hz, scaled, truncated and raised by 2. For chain
    // 3, 5179 · 44100 / 48000 = 4758.2 gives 4760. A rate of 22050 is raised to 32000, hence the
    // equal first two rows.
    const Case cases[] = {{22050.0f, 2273, 3454},
                          {32000.0f, 2273, 3454},
                          {44100.0f, 3132, 4760},
                          {48000.0f, 3409, 5181},
                          {96000.0f, 6816, 10360}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        core.setSampleRate(c.rate);
        EXPECT_EQ(core.getSampleRate(), std::max(c.rate, 32000.0f));
        EXPECT_EQ(core.getChain(0).getLength(), c.chain0);
        EXPECT_EQ(core.getChain(3).getLength(), c.chain3);
    }
}

TEST_F(StereoReverbCoreTest, DefaultsAfterSetSampleRate)
{
    core.setSampleRate(48000.0f);
    // Each filter gain is half of one minus the coefficient's magnitude: (1 − 0.969067) / 2 is
    // about 0.01547 and (1 − 0.726543) / 2 about 0.13673.
    EXPECT_NEAR(core.getLowCoefficient(), 0.969067f, 1e-6);
    EXPECT_NEAR(core.getLowGain(), 0.0154663f, 1e-7);
    EXPECT_NEAR(core.getHighCoefficient(), -0.726543f, 1e-6);
    EXPECT_NEAR(core.getHighGain(), 0.136729f, 1e-6);
    EXPECT_FLOAT_EQ(core.getFeedback(), 0.35f);
    EXPECT_EQ(core.getLowFeedback(), 0.0f);
    // Slightly below the 0.70711 of an equal-power crossfade, a difference this comparison is
    // tight enough to see.
    EXPECT_FLOAT_EQ(core.getTapMix(), 0.70625f);
    EXPECT_FLOAT_EQ(core.getLineMix(), 0.70625f);
    const float gains[6] = {0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f};
    for (int stage = 0; stage < 6; ++stage)
        EXPECT_FLOAT_EQ(core.getChain(2).getGain(stage), gains[stage]);
    // Room size 1 at 48000 Hz: each prime plus one; the longest stage uses the whole line.
    EXPECT_EQ(core.getChain(0).getDelay(0), 488);
    EXPECT_EQ(core.getChain(3).getDelay(5), 5180);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(core.getChain(k).getDelay(5), core.getChain(k).getLastIndex());
}

TEST_F(StereoReverbCoreTest, DelaysStayInsideTheLinesAndRoomZeroKeepsOnePercent)
{
    for (float rate : {32000.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f})
        for (float room : {0.0f, 0.37f, 1.0f})
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, room " << room);
            core.setSampleRate(rate);
            core.setRoomSize(room);
            // Without this the getters could still report the delays of the previous room size,
            // since setRoomSize() only posts the change.
            settle();
            EXPECT_EQ(core.getRoomSize(), room);
            for (int k = 0; k < 4; ++k)
                for (int stage = 0; stage < 6; ++stage)
                {
                    // A delay of at least 1 keeps a stage from reading the sample being written,
                    // and the last index is the furthest a line can reach back.
                    EXPECT_GE(core.getChain(k).getDelay(stage), 1);
                    EXPECT_LE(core.getChain(k).getDelay(stage), core.getChain(k).getLastIndex());
                }
        }
    core.setSampleRate(48000.0f);
    core.setRoomSize(0.0f);
    settle();
    // Truncating and adding one gives 4 + 1 = 5 here and 51 + 1 = 52 below, the same rule that
    // turns 487 into 488 at room size 1.
    EXPECT_EQ(core.getChain(0).getDelay(0), 5);  // 487 · 0.01 = 4.87
    EXPECT_EQ(core.getChain(3).getDelay(5), 52); // 5179 · 0.01 = 51.79
}

// With all stage gains at 0 a single impulse should come out as isolated spikes whose positions
// are plain sums of stage delays, which makes the routing visible sample by sample.
TEST_F(StereoReverbCoreTest, DensityZeroMakesEveryStageAPureDelay)
{
    core.setSampleRate(48000.0f);
    core.setDensity(0.0f);
    core.setRoomSize(0.3f);
    core.setTime(0.0f); // no feedback: one pass through each chain
    settle();
    std::vector<float> left(8192, 0.0f), right(8192, 0.0f);
    left[0] = 1.0f;
    render(left, right);

    const auto& chain0 = core.getChain(0);
    const auto& chain2 = core.getChain(2);
    std::vector<float> expected(8192, 0.0f);
    // Added rather than assigned, so that two paths arriving at the same sample would sum as they
    // do in the core.
    expected[tapDelay(chain0)] += 0.70625f;
    expected[tapDelay(chain2)] += 0.70625f;
    expected[chainDelay(chain0) + 1] += 0.70625f; // the chain outputs of the previous sample
    expected[chainDelay(chain2) + 1] += 0.70625f;
    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_NEAR(left[i], expected[i], 1e-9) << i;
        // The impulse enters on the left only and there is no feedback to carry it across, so the
        // right side has to stay silent.
        ASSERT_NEAR(right[i], 0.0f, 1e-9) << i;
    }
}

TEST_F(StereoReverbCoreTest, AmbienceCrossfadesTapsAndChainOutputs)
{
    struct Case
    {
        float ambience;
        float tapMix;
        float lineMix;
    };
    const Case cases[] = {{0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 1.0f}, {0.5f, 0.70625f, 0.70625f}};
    const auto noise = CoresTestSignals::noise(2000);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.ambience);
        core.setSampleRate(44100.0f);
        core.setAmbience(c.ambience);
        EXPECT_FLOAT_EQ(core.getTapMix(), c.tapMix);
        EXPECT_FLOAT_EQ(core.getLineMix(), c.lineMix);
        for (size_t i = 0; i < noise.size(); ++i)
        {
            // Read before process(), which replaces them: the output mixes the line outputs of the
            // previous sample with the taps of the current one.
            const float previous0 = core.getLineOutput(0), previous2 = core.getLineOutput(2);
            float left = noise[i], right = -noise[i];
            core.process(&left, &right, 1);
            const float taps = core.getChain(0).getTap() + core.getChain(2).getTap();
            // Rebuilds the output from the core's own getters, so the check holds whatever the
            // lines still contain from the case before. At ambience 0 only the taps remain, at 1
            // only the line outputs.
            ASSERT_FLOAT_EQ(left, c.lineMix * (previous0 + previous2) + c.tapMix * taps) << i;
        }
    }
}

TEST_F(StereoReverbCoreTest, BandControlsSetTheLoopGainOfTheirBand)
{
    // Low-band loop gain = feedback + lowFeedback: 0 at timeLow 0, 0.7·time at 0.5, 0.7 at 1.
    struct Case
    {
        float timeLow;
        float loopGain;
    };
    const float time = 0.3f;
    // At time 0.3 the middle row is 0.7 · 0.3 = 0.21. With a feedback of 0.21, the band feedback
    // therefore has to run from −0.21 through 0 to 0.49.
    const Case cases[] = {{0.0f, 0.0f}, {0.5f, 0.7f * time}, {1.0f, 0.7f}};
    core.setTime(time);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.timeLow);
        core.setTimeLow(c.timeLow);
        core.setTimeHigh(c.timeLow);
        EXPECT_NEAR(core.getFeedback() + core.getLowFeedback(), c.loopGain, 1e-6);
        EXPECT_NEAR(core.getFeedback() + core.getHighFeedback(), c.loopGain, 1e-6);
    }
}

TEST_F(StereoReverbCoreTest, TwoRoomSizesBeforeABlockGiveOneResizeWithTheLaterValue)
{
    core.setSampleRate(44100.0f);
    float silenceL = 0.0f, silenceR = 0.0f;
    // One frame is processed first, so that the two room sizes reach a core that is already
    // running.
    core.process(&silenceL, &silenceR, 1);
    core.setRoomSize(0.2f);
    core.setRoomSize(0.6f);

    // One-sample blocks, so each leg shows its length in samples.
    int resizes = 0, fadeOut = 0, fadeIn = 0;
    bool wasResizing = false;
    std::vector<float> levels;
    for (int i = 0; i < 4000; ++i)
    {
        // The state before the call decides which leg a sample counts for, so the call that starts
        // the resize belongs to neither. The two legs take 884 + 884 = 1768 samples, well within
        // the 4000 rendered.
        const bool resizingBefore = core.isResizing();
        const bool fadingOutBefore = core.isFadingOut();
        float left = 0.0f, right = 0.0f;
        core.process(&left, &right, 1);
        if (core.isResizing() && !wasResizing) ++resizes;
        wasResizing = core.isResizing();
        if (resizingBefore) (fadingOutBefore ? fadeOut : fadeIn) += 1;
        if (resizingBefore && fadingOutBefore) levels.push_back(core.getFadeLevel());
    }
    EXPECT_EQ(resizes, 1);
    EXPECT_EQ(fadeOut, 884);
    EXPECT_EQ(fadeIn, 884);
    EXPECT_FLOAT_EQ(core.getRoomSize(), 0.6f);
    ASSERT_FALSE(levels.empty());
    // The fade-out ends at 0.00001, which is −100 dB, rather than at exact zero.
    EXPECT_NEAR(levels.back(), 0.00001f, 1e-9);
    EXPECT_FALSE(core.isResizing());
}

TEST_F(StereoReverbCoreTest, LongestDecayStaysBoundedAndFinite)
{
    core.setSampleRate(48000.0f);
    // All three at 1 give a loop gain of 0.7 in every band. Times √2 from the matrix that is about
    // 0.99, just under the point where the loop would grow.
    core.setTime(1.0f);
    core.setTimeLow(1.0f);
    core.setTimeHigh(1.0f);
    auto left = CoresTestSignals::noise(48000, 1u);
    auto right = CoresTestSignals::noise(48000, 2u);
    render(left, right, 512);
    std::vector<float> tailL(96000, 0.0f), tailR(96000, 0.0f);
    render(tailL, tailR, 512);
    EXPECT_TRUE(CoresTestSignals::allFinite(tailL));
    float peak = 0.0f;
    for (float v : tailL)
        peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 20.0f);
    // Still ringing: the loop gain of 0.7 with the √2 matrix keeps a long tail.
    EXPECT_GT(CoresTestSignals::energy(tailL.data() + 48000, 48000), 0.0);
}

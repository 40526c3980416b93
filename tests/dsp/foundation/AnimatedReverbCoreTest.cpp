/*
 * Checks a stereo reverb core of eight modulated diffuser chains, and the six-stage diffuser on
 * its own. The diffuser tests feed a chain directly and compare its output with hand-worked
 * delays. The core tests set parameters, usually call clear() so the settings start at once, then
 * run samples and read the core's state through its getters. The last test rebuilds the chains,
 * filters and cross-feed from those getters and demands bit-equal results at every sample, so the
 * order of reading settings, processing and comparing matters there.
 */
#include "dsp/foundation/AnimatedReverbCore.h"

#include "tests/dsp/foundation/CoresTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
class AnimatedReverbCoreTest : public testing::Test
{
protected:
    // At 48000 Hz the modulation headroom is 1200 samples, and the sample counts and depths worked
    // out in the fixture tests rest on this rate.
    void SetUp() override { core.setSampleRate(48000.0f); }

    // Runs silence one sample at a time, calling watch after each sample.
    template <class Watch> void run(int samples, Watch&& watch)
    {
        for (int i = 0; i < samples; ++i)
        {
            // process() works in place, so the pair is zeroed for every sample; otherwise the
            // core's output would be fed back in as input.
            float left = 0.0f, right = 0.0f;
            core.process(&left, &right, 1);
            watch(i);
        }
    }

    AnimatedReverbCore core;
};
} // namespace

// Sends a unit impulse through a chain and compares the whole response. No stage gain is set, and
// the expected response has nothing after the weights, so the stages act as pure delays here.
TEST(AnimatedDiffuser, OffsetsDelayEveryStageWithLinearInterpolation)
{
    struct Case
    {
        float offset;
        // Each stage passes 1 − f of a sample at the whole delay and f one sample later, f being
        // the offset's fraction. For 2.25 the first weight is 0.75^6 = 0.17798 and the second 6 ·
        // 0.75^5 · 0.25 = 0.35596.
        std::vector<float> weights; // of delays Σd + 6·trunc(offset) + k, k = 0 … 6
    };
    // With an offset of 0.5 each stage splits the sample in half: binomial weights over six stages.
    const Case cases[] = {
        {0.0f, {1.0f}},
        {3.0f, {1.0f}},
        {0.5f, {1 / 64.f, 6 / 64.f, 15 / 64.f, 20 / 64.f, 15 / 64.f, 6 / 64.f, 1 / 64.f}},
        {2.25f,
         {0.177978515625f, 0.35595703125f, 0.296630859375f, 0.1318359375f, 0.032958984375f, 0.00439453125f,
          0.000244140625f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.offset);
        AnimatedDiffuser chain;
        chain.setLength(200);
        const float delays[6] = {3, 5, 7, 11, 13, 17};
        int total = 0;
        for (int stage = 0; stage < 6; ++stage)
        {
            chain.setDelay(stage, delays[stage]); // trunc + 1
            total += chain.getDelay(stage);
        }
        // The delays sum to 56 and each of the six stages adds one sample, which gives 62.
        EXPECT_EQ(total, 62);
        std::vector<float> out;
        for (int i = 0; i < 150; ++i)
            out.push_back(chain.processModulated(i == 0 ? 1.0f : 0.0f, c.offset));
        // The whole part of the offset delays all six stages: 2.25 gives 62 + 6 · 2 = 74, so the
        // seven weights fall on samples 74 to 80, well inside the 150 that are run.
        const int first = total + 6 * static_cast<int>(c.offset);
        for (int i = 0; i < 150; ++i)
        {
            const int k = i - first;
            // Samples before and after the weights must be zero, so a stray echo or an early read
            // fails too.
            const float expected = k >= 0 && k < static_cast<int>(c.weights.size()) ? c.weights[k] : 0.0f;
            ASSERT_NEAR(out[i], expected, 1e-6) << i;
        }
    }
}

TEST(AnimatedDiffuser, OffsetsBeyondTheLineAreHeldInside)
{
    // Each stage sits at 41 samples in a line of 50, which leaves less than 9 samples for the
    // offset.
    AnimatedDiffuser chain;
    chain.setLength(50);
    for (int stage = 0; stage < 6; ++stage)
        chain.setDelay(stage, 40.0f);
    EXPECT_LT(chain.getOffsetLimit(), 9.0f);
    // Even samples pass NaN as the offset and odd ones a million. The NaN case matters because an
    // ordinary comparison with NaN is false, so a careless clamp would let it through to the read
    // index.
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(std::isfinite(chain.processModulated(1.0f, i % 2 ? 1.0e6f : std::nanf(""))));
}

TEST_F(AnimatedReverbCoreTest, HeadroomAndLinesFollowTheRate)
{
    core.setSampleRate(32000.0f);
    // The headroom is 25 ms of samples: 0.025 · 32000 = 800, and 1200 at 48000 Hz.
    EXPECT_EQ(core.getModHeadroom(), 800);
    EXPECT_EQ(core.getChain(7).getLength(), 800 + 3453 + 2);

    // Room size 1 plus the largest offset never reads past a line, at any rate.
    for (float rate = 8000.0f; rate <= 200000.0f; rate += 997.0f)
    {
        // Steps of 997 Hz give uneven rates, so the rounding of delays, headroom and line lengths
        // is tried in many combinations.
        core.setSampleRate(rate);
        for (int k = 0; k < 8; ++k)
        {
            const auto& chain = core.getChain(k);
            int longest = 0;
            for (int stage = 0; stage < 6; ++stage)
                longest = std::max(longest, chain.getDelay(stage));
            // The largest offset is headroom − 1, and the other + 1 is the neighbour that linear
            // interpolation reads. The line has to be sized for both on top of its longest stage.
            ASSERT_LE(longest + 1 + core.getModHeadroom() - 1, chain.getLastIndex())
                << rate << " Hz, chain " << k;
        }
    }
}

TEST_F(AnimatedReverbCoreTest, ModesMoveTheChainsOfTheirTable)
{
    struct Case
    {
        int mode;
        // Chains listed here must carry the modulation offset itself, those in counterMotion the
        // depth minus the offset, and chains in neither list must stay at exactly 0.
        std::vector<int> followOffset;
        std::vector<int> counterMotion;
    };
    const Case cases[] = {
        {0, {0}, {}},
        {7, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
        {8, {0, 3, 4, 7}, {1, 2, 5, 6}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        core.setSampleRate(48000.0f);
        // The depth is 0.004 · 24000/√2, about 67.9 samples, and a leg lasts 24000/2 = 12000
        // samples, so the 48000 samples below hold full rises and falls.
        core.setModulation(2.0f, 0.004f);
        core.setModulationMode(c.mode);
        core.clear();
        float largest = 0.0f;
        run(48000,
            [&](int)
            {
                // The raw offset can dip below zero, and chains never read at a negative offset,
                // so the expected value is clamped the same way.
                const float offset = core.getModOffset() < 0.0f ? 0.0f : core.getModOffset();
                for (int k = 0; k < 8; ++k)
                {
                    const bool follows = std::count(c.followOffset.begin(), c.followOffset.end(), k) > 0;
                    const bool counters = std::count(c.counterMotion.begin(), c.counterMotion.end(), k) > 0;
                    // A failed ASSERT inside this lambda leaves only the lambda, so the run goes
                    // on and later samples can report failures as well.
                    if (follows)
                        ASSERT_FLOAT_EQ(core.getChainOffset(k), offset) << k;
                    else if (counters)
                        ASSERT_NEAR(core.getChainOffset(k) + offset, core.getModDepth(), 0.11f) << k;
                    else
                        ASSERT_EQ(core.getChainOffset(k), 0.0f) << k;
                }
                largest = std::max(largest, offset);
            });
        EXPECT_NEAR(largest, core.getModDepth(), 1.0f);
        // Guards against a core that does not move, for which the comparisons above could hold
        // trivially.
        EXPECT_GT(largest, 50.0f);
    }
}

TEST_F(AnimatedReverbCoreTest, DepthIsZeroForAStillCoreAndClippedToTheHeadroom)
{
    struct Case
    {
        const char* what;
        float rate;
        float depth;
        // Compared exactly. The one-second case asks for 24000/√5, about 10733 samples, and is
        // held at headroom − 1 = 1199.
        float largest;
    };
    const Case cases[] = {
        {"depth 0", 1.0f, 0.0f, 0.0f},
        {"rate 0", 0.0f, 0.01f, 0.0f},
        {"negative rate", -3.0f, 0.01f, 0.0f},
        {"a depth of a second", 5.0f, 1.0f, 1199.0f}, // headroom 1200 at 48000 Hz
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        core.setModulation(c.rate, c.depth);
        // Mode 8 moves all eight chains, half of them in counter motion, so a depth of 0 has to
        // still both kinds.
        core.setModulationMode(8);
        core.clear();
        float largest = 0.0f;
        run(24000,
            [&](int)
            {
                for (int k = 0; k < 8; ++k)
                {
                    ASSERT_TRUE(std::isfinite(core.getChainOffset(k)));
                    ASSERT_LE(core.getChainOffset(k), 1199.0f);
                    largest = std::max(largest, core.getChainOffset(k));
                }
            });
        EXPECT_EQ(largest, c.largest);
    }
}

TEST_F(AnimatedReverbCoreTest, RateChangesLandTheOffsetNearZeroAndRisesStartFromZero)
{
    core.setModulation(4.0f, 0.003f); // legs of 6000 samples, depth 0.003·24000/√4 = 36 samples
    core.setModulationMode(7);
    core.clear();
    const float depth = static_cast<float>(core.getModDepth());
    ASSERT_EQ(depth, 36.0f);

    // Change the rate in the middle of each of the first legs; watch every leg boundary.
    int legs = 0;
    // Both start at 0, so the first sample cannot look like the start of a new leg.
    float previousPhase = 0.0f, previousOffset = 0.0f;
    bool changedInRise = false, changedInFall = false;
    run(60000,
        [&](int i)
        {
            const float phase = core.getModPhase();
            // The phase climbs within rises and falls alike, so a drop marks a new leg; the sign
            // of the slope tells which kind.
            if (phase < previousPhase) // a new leg began at this sample
            {
                ++legs;
                if (core.getModSlope() > 0.0f)
                {
                    // The rise starts from exactly 0 with the newest settings.
                    EXPECT_NEAR(previousOffset, 0.0f, 0.02f * depth) << "sample " << i;
                    EXPECT_FLOAT_EQ(core.getModOffset(), 4.0f * core.getModSlope() * phase) << "sample " << i;
                    // A pending depth is taken over when a rise begins, where the offset is near
                    // zero and the change makes no jump.
                    EXPECT_EQ(core.getModDepth(), core.getPendingModDepth());
                }
                else
                {
                    EXPECT_NEAR(previousOffset, core.getModDepth(), 0.02f * depth) << "sample " << i;
                }
            }
            // True once per leg, at the sample where the phase passes the middle.
            if (phase > 0.5f && previousPhase <= 0.5f)
            {
                const bool rising = core.getModSlope() > 0.0f;
                if (rising && !changedInRise)
                {
                    // The pending depth becomes 0.003 · 24000/√1.5, about 58.8 samples, while the
                    // rise under way must still end at the depth the core reports as current.
                    core.setModulation(1.5f, 0.003f);
                    changedInRise = true;
                }
                else if (!rising && changedInRise && !changedInFall)
                {
                    // Set before the next rise, this replaces the pending depth with 0.002 ·
                    // 24000/√6, about 19.6 samples.
                    core.setModulation(6.0f, 0.002f);
                    changedInFall = true;
                }
            }
            previousPhase = phase;
            // Kept for the next call: when a new leg is noticed, this holds the last offset of the
            // old one.
            previousOffset = core.getModOffset();
        });
    // Without these two checks the test could pass with no rate change made.
    EXPECT_TRUE(changedInRise);
    EXPECT_TRUE(changedInFall);
    EXPECT_GE(legs, 4);
}

TEST_F(AnimatedReverbCoreTest, AmbienceGlidesAtTenHertz)
{
    core.clear(); // lands the mixes on their targets
    ASSERT_FLOAT_EQ(core.getTapMix(), 0.70625f);
    core.setAmbience(0.0f);
    float left = 0.0f, right = 0.0f;
    // A single sample exposes one smoothing step, which should cover the getMixSmoothing() share
    // of the way from 0.70625 to the new target 1.
    core.process(&left, &right, 1);
    EXPECT_NEAR(core.getTapMix(), 0.70625f + (1.0f - 0.70625f) * core.getMixSmoothing(), 1e-7);

    // One time constant of a 10 Hz one-pole: 1/(2π·10) s.
    const int timeConstant = static_cast<int>(48000.0 / (2.0 * M_PI * 10.0));
    // One sample has already run, so timeConstant − 1 more complete the 763 samples of one time
    // constant, after which 1 − 1/e, about 63 %, of the way is covered.
    std::vector<float> l(timeConstant - 1, 0.0f), r(timeConstant - 1, 0.0f);
    core.process(l.data(), r.data(), timeConstant - 1);
    const float moved = (core.getTapMix() - 0.70625f) / (1.0f - 0.70625f);
    EXPECT_NEAR(moved, 1.0 - std::exp(-1.0), 0.02);

    std::vector<float> second(48000, 0.0f), second2(48000, 0.0f);
    core.process(second.data(), second2.data(), 48000);
    // The line mix lands exactly on 0; the tap mix stops a few single-precision steps short of 1,
    // where its increment rounds away.
    EXPECT_EQ(core.getLineMix(), 0.0f);
    EXPECT_NEAR(core.getTapMix(), 1.0f, 5e-5);
}

TEST_F(AnimatedReverbCoreTest, ResizeFadesAndModulatedTailStaysFinite)
{
    core.setModulation(0.7f, 0.01f);
    core.setModulationMode(8);
    core.setTime(1.0f);
    core.setTimeLow(1.0f);
    core.clear();
    // Both setters come after clear() and before the next block, so they must be served by one
    // resize with fades rather than two.
    core.setRoomSize(0.4f);
    core.setDensity(0.6f);
    auto left = CoresTestSignals::noise(96000, 3u);
    auto right = CoresTestSignals::noise(96000, 4u);
    int resizes = 0;
    bool wasResizing = false;
    for (int start = 0; start < 96000; start += 256)
    {
        core.process(left.data() + start, right.data() + start, 256);
        // Counts changes from idle to resizing, as seen between blocks of 256 samples.
        if (core.isResizing() && !wasResizing) ++resizes;
        wasResizing = core.isResizing();
    }
    EXPECT_EQ(resizes, 1);
    EXPECT_FLOAT_EQ(core.getRoomSize(), 0.4f);
    EXPECT_FLOAT_EQ(core.getDensity(), 0.6f);
    // The first stage's gain is 0.8 times the density, here 0.48.
    EXPECT_FLOAT_EQ(core.getChain(3).getGain(0), 0.6f * 0.8f);
    EXPECT_TRUE(CoresTestSignals::allFinite(left));
    EXPECT_TRUE(CoresTestSignals::allFinite(right));
    // The last 6000 samples must carry signal, so a fade that never came back up would fail.
    EXPECT_GT(CoresTestSignals::energy(left.data() + 90000, 6000), 0.0);
}

namespace
{
// The chains, filters and cross-feed done the plain way: eight separate diffusers, one sample at a
// time, with the offsets, fade level, gains and delays the core reports.
class ReferenceChains
{
public:
    // The lines get the core's lengths so that offsets meet the same limits in both.
    explicit ReferenceChains(const AnimatedReverbCore& core)
    {
        for (int k = 0; k < 8; ++k)
            chains[k].setLength(core.getChain(k).getLength());
    }

    // Before the core's sample: a resize changes gains and delays at the end of a block.
    void takeSettings(const AnimatedReverbCore& core)
    {
        for (int k = 0; k < 8; ++k)
            for (int stage = 0; stage < 6; ++stage)
            {
                chains[k].setGain(stage, core.getChain(k).getGain(stage));
                // setDelay() stores the truncated value plus one, so one is taken off to arrive at
                // the core's own delay.
                chains[k].setDelay(stage, static_cast<float>(core.getChain(k).getDelay(stage) - 1));
            }
    }

    // After the core's sample: its offsets and fade level are those it used.
    void sample(const AnimatedReverbCore& core, float left, float right, bool resizing, float level)
    {
        const float* o = outputs;
        // The cross-feed reads the previous sample's outputs. New outputs are gathered in next and
        // copied at the end, so no chain sees another's current sample.
        const float s[8] = {o[0] - o[1], o[2] - o[3], -o[2] - o[3], o[0] + o[1],
                            o[4] - o[1], o[2] - o[6], o[0] - o[4],  2.0f * o[2]};
        const bool fromLeft[8] = {true, false, false, true, false, true, true, false};
        float next[8];
        for (int k = 0; k < 8; ++k)
        {
            // One-pole filters: the sum with the previous input makes the low band, the difference
            // the high band. Results are compared bit for bit, so regrouping this arithmetic can
            // break the match through rounding alone.
            const float low = core.getLowCoefficient() * lowY[k] + core.getLowGain() * (s[k] + x1[k]);
            const float high = core.getHighCoefficient() * highY[k] + core.getHighGain() * (s[k] - x1[k]);
            x1[k] = s[k];
            lowY[k] = std::fabs(low) < 1e-15f ? 0.0f : low; // one-sample blocks flush every sample
            highY[k] = std::fabs(high) < 1e-15f ? 0.0f : high;
            const float input = core.getFeedback() * s[k] + core.getLowFeedback() * low +
                                core.getHighFeedback() * high + (fromLeft[k] ? left : right);
            const float offset = core.getChainOffset(k);
            next[k] = resizing ? chains[k].processModulatedFaded(input, offset, level)
                               : chains[k].processModulated(input, offset);
        }
        std::copy(next, next + 8, outputs);
    }

    AnimatedDiffuser chains[8];
    float outputs[8] = {};
    float x1[8] = {}, lowY[8] = {}, highY[8] = {};
};
} // namespace

TEST_F(AnimatedReverbCoreTest, ChainsMatchThePlainDiffusersExactly)
{
    core.setModulation(0.9f, 0.006f);
    core.setModulationMode(8);
    core.setTime(0.9f);
    core.setTimeLow(0.8f);
    core.setTimeHigh(0.3f);
    core.setFreqLow(0.05f);
    core.clear();
    // Built after clear(), so the reference's zeroed lines and filters match the core's starting
    // state.
    ReferenceChains reference(core);
    const auto left = CoresTestSignals::noise(20000, 5u);
    const auto right = CoresTestSignals::noise(20000, 6u);
    for (int i = 0; i < 20000; ++i)
    {
        if (i == 3000) core.setRoomSize(0.55f); // a resize with both fades in the middle
        // Read before process(), which may end the resize and change the flag; the reference needs
        // the state the sample started with.
        const bool resizing = core.isResizing();
        reference.takeSettings(core);
        // Copies, because process() overwrites its buffers and the reference needs the same dry
        // input.
        float l = left[i], r = right[i];
        core.process(&l, &r, 1);
        reference.sample(core, left[i], right[i], resizing, core.getFadeLevel());
        for (int k = 0; k < 8; ++k)
        {
            // Exact equality at every sample stops at the first difference, before feedback
            // spreads it to other chains.
            ASSERT_EQ(core.getLineOutput(k), reference.outputs[k]) << "sample " << i << ", chain " << k;
            ASSERT_EQ(core.getChain(k).getTap(), reference.chains[k].getTap())
                << "sample " << i << ", chain " << k;
        }
    }
    // Shows that the resize finished within the run, so the fades and the switch to new delays
    // were compared too.
    EXPECT_FLOAT_EQ(core.getRoomSize(), 0.55f);
}

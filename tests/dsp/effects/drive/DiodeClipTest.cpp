/*
 * Feeds DiodeClip stereo signals in blocks of 256 and checks how it mixes wet with dry, when it
 * reports silence, and that extreme input stays finite. DiodeClipRig works through its
 * constructor, which applies settings and then prepares, and run, which passes a chosen flag word
 * to each block and keeps the effect's last answer. Several tests compare separate rigs fed the
 * same input, which relies on equal starting states.
 */
#include "dsp/effects/drive/DiodeClip.h"

#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using namespace TestSupport::Dsp;

namespace
{
constexpr float rate = 48000.0f;
constexpr int32_t block = 256;

struct DiodeClipRig
{
    explicit DiodeClipRig(std::initializer_list<std::pair<int64_t, float>> settings = {})
        : stream(rate, block), effect(&parent, stream.get())
    {
        for (const auto& [index, value] : settings)
            effect.setParameter(index, value);
        effect.prepare(stream.get());
    }

    std::vector<std::vector<float>> run(const std::vector<float>& left, const std::vector<float>& right,
                                        int64_t flagWord = 0)
    {
        std::vector<std::vector<float>> result(2);
        for (size_t start = 0; start < left.size(); start += block)
        {
            const size_t n = std::min<size_t>(block, left.size() - start);
            ChannelBuffers in(2, n), out(2, n);
            for (size_t i = 0; i < n; ++i)
            {
                in.channel(0)[i] = left[start + i];
                in.channel(1)[i] = right[start + i];
            }
            // Set again for each block, because process writes its answer into the same word;
            // after run it holds the answer for the last block.
            lastFlags = flagWord;
            effect.process(in.inputs(), out.outputs(), int64_t(n), &lastFlags, 0);
            for (int c = 0; c < 2; ++c)
                result[size_t(c)].insert(result[size_t(c)].end(), out.channel(c).begin(),
                                         out.channel(c).end());
        }
        return result;
    }

    // The effect is built from parent and stream, so it must stay declared after them.
    StubParent parent;
    StreamDescription stream;
    DiodeClip effect;
    int64_t lastFlags = 0;
};
} // namespace

TEST(DiodeClip, SoloWideAndDryPathsCombineAsDescribed)
{
    const std::vector<float> left = sine(4800, 220.0, rate, 0.5f), right = sine(4800, 330.0, rate, 0.4f);
    // Different tones on the two sides would expose any crosstalk between the channels.
    DiodeClipRig plain, solo({{DiodeClip::solo, 1.0f}}), wide({{DiodeClip::wide, 1.0f}});
    const auto p = plain.run(left, right), s = solo.run(left, right), w = wide.run(left, right);
    double wetPeak = 0.0;
    for (size_t i = 0; i < left.size(); ++i)
    {
        // Solo: the wet signal alone, which the plain run adds to the untouched input.
        ASSERT_NEAR(p[0][i], left[i] + s[0][i], 1e-6f) << i;
        ASSERT_NEAR(p[1][i], right[i] + s[1][i], 1e-6f) << i;
        // Wide: only the right wet signal turns over; the dry right keeps its polarity.
        ASSERT_EQ(w[0][i], p[0][i]) << i;
        ASSERT_NEAR(w[1][i], right[i] - s[1][i], 1e-6f) << i;
        wetPeak = std::max(wetPeak, double(std::fabs(s[0][i])));
    }
    // With a silent wet signal the checks above would pass without proving anything.
    EXPECT_GT(wetPeak, 0.01);
}

TEST(DiodeClip, LevelZeroPassesTheInputOnceRamped)
{
    DiodeClipRig rig;
    const std::vector<float> left = noise(48000, 4, 0.5f), right = noise(48000, 5, 0.5f);
    rig.run(left, right);
    rig.effect.setParameter(DiodeClip::level, 0.0f);
    // One second of signal lets the level ramp finish. The getter must then read exactly 0, as any
    // remainder would spoil the bit-exact comparison below.
    rig.run(left, right);
    EXPECT_EQ(rig.effect.getLevel(), 0.0f);
    // New noise, so the match cannot come from anything kept from the earlier runs.
    const std::vector<float> l2 = noise(2048, 6, 0.5f), r2 = noise(2048, 7, 0.5f);
    const auto out = rig.run(l2, r2);
    EXPECT_EQ(out[0], l2);
    EXPECT_EQ(out[1], r2);
}

TEST(DiodeClip, SilentInputGivesATinySquareAndTheTailLastsOneSecond)
{
    for (float oversample : {0.0f, 1.0f})
    {
        SCOPED_TRACE(oversample);
        DiodeClipRig rig({{DiodeClip::solo, 1.0f}, {DiodeClip::oversampling, oversample}});
        const std::vector<float> silence(4800, 0.0f);
        const auto out = rig.run(silence, silence);
        // On silence the envelope settles at a small floor and not at zero, which is why the wet
        // output is tiny but present.
        EXPECT_NEAR(rig.effect.getEnvelope(0), 1e-8f, 1e-12f);
        EXPECT_LT(peakOf(out[0]), 5e-7); // Level 0.5 is 2.5 times a square of 1e-8
        EXPECT_GT(peakOf(out[0]), 0.0);
        EXPECT_EQ(rig.effect.getTailLength(), int64_t(rate));
    }
    DiodeClipRig rig;
    const std::vector<float> silence(block, 0.0f);
    rig.run(silence, silence); // input not flagged silent: the count starts at one second
    const int64_t blocks = int64_t(rate) / block;
    // 48000 / 256 is 187.5, cut to 187, so the inclusive loop runs 188 blocks. The first 187 cover
    // 47872 samples and the tail ends inside the last one, so the flag is first due on the block
    // after the loop.
    for (int64_t b = 0; b <= blocks; ++b)
    {
        rig.run(silence, silence, vqDSP::flagInputSilent);
        ASSERT_EQ(rig.lastFlags & vqDSP::flagOutputSilent, 0) << b;
    }
    rig.run(silence, silence, vqDSP::flagInputSilent);
    EXPECT_NE(rig.lastFlags & vqDSP::flagOutputSilent, 0);
}

TEST(DiodeClip, WildInputsStayFiniteAndTheQuantiserHolds)
{
    EXPECT_NEAR(DiodeClip::quantise(0.25f), 0.25f, 2.5e-7f);
    // Input far outside the audio range must not overflow into infinity or NaN.
    EXPECT_TRUE(std::isfinite(DiodeClip::quantise(1000.0f)));
    EXPECT_TRUE(std::isfinite(DiodeClip::quantise(-1e30f)));
    DiodeClipRig rig({{DiodeClip::level, 1.0f}});
    std::vector<float> wild = square(9600, 100, 1000.0f);
    const auto out = rig.run(wild, wild);
    EXPECT_TRUE(allFinite(out[0]));
    EXPECT_TRUE(allFinite(out[1]));
}

// plume-sanitize: address
// The three-band equaliser: transparent defaults, its shelves and mid band heard, the mid bypass,
// the mono mode, the glide through a silent tail and the schematic curve with its point count.
#include "tests/dsp/effects/EqualiserTestSupport.h"

#include "dsp/effects/eq/ThreeBandEQ.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace EqualiserTest;
using Duzar::Ruzave::ThreeBandEQ;
using Duzar::Ruzave::vqDSP;
using T = ThreeBandEQ;

// The comparison has no tolerance, so at the defaults no band may even round a sample; a filter
// that ran at 0 dB and returned almost the same value would fail.
TEST(ThreeBandEQ, DefaultsPassTheInputExactly)
{
    Rig<ThreeBandEQ> rig(44100.0f);
    const Stereo input = drumLoop(44100, 44100.0f);
    const Stereo out = rig.render(input);
    EXPECT_EQ(out.left, input.left);
    EXPECT_EQ(out.right, input.right);
}

TEST(ThreeBandEQ, BandsReachTheirGains)
{
    struct Case
    {
        const char* name;
        int64_t index;
        // Normalised value: 0 and 1 are the ends of the range, so for the band gains x stands for
        // 30 · x - 15 dB.
        float x;
        double probeHz;
        double expectedDb;
        double tolerance;
    };
    // Each shelf's plateau is its full gain; the mid band peaks near its setting at its centre
    // (800 Hz at the default Mid Freq).
    const Case cases[] = {
        {"low shelf +15 dB", T::lowGain, 1.0f, 20.0, 15.0, 0.3},
        {"low shelf -15 dB", T::lowGain, 0.0f, 20.0, -15.0, 0.5},
        {"low shelf leaves the top", T::lowGain, 1.0f, 8000.0, 0.0, 0.3},
        {"high shelf +15 dB", T::highGain, 1.0f, 20000.0, 15.0, 0.8},
        {"high shelf -15 dB", T::highGain, 0.0f, 20000.0, -15.0, 1.0},
        {"high shelf leaves the bottom", T::highGain, 1.0f, 100.0, 0.0, 0.1},
        {"mid +15 dB", T::midGain, 1.0f, 800.0, 15.0, 1.0},
        {"mid -15 dB", T::midGain, 0.0f, 800.0, -15.0, 1.0},
        {"mid leaves the ends", T::midGain, 1.0f, 20.0, 0.0, 0.3},
        {"output -20 dB", T::output, 0.0f, 1000.0, -20.0, 0.01},
    };
    // Each case gets a fresh rig with one parameter moved, so the measured gain comes from that
    // parameter alone and no filter state carries over from the case before.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig<ThreeBandEQ> rig(48000.0f);
        rig.effect->setParameter(c.index, c.x);
        EXPECT_NEAR(rig.gainDb(c.probeHz), c.expectedDb, c.tolerance);
    }
}

TEST(ThreeBandEQ, MidGainNearZeroBypassesAndClearsTheMidBand)
{
    Rig<ThreeBandEQ> rig(48000.0f);
    rig.effect->setParameter(T::midGain, 1.0f);
    rig.render(drumLoop(9600, 48000.0f));
    // Within about ±0.17 dB the mid band is skipped; its states, full of the loud past, are
    // dropped, so no tail of them leaks into the output.
    rig.effect->setParameter(T::midGain, 0.502f);
    // 0.502 stands for 30 · 0.502 - 15 = 0.06 dB. The target has to be non-zero yet within 0.01,
    // so that the test covers a small range around 0 dB and not just the exact centre.
    EXPECT_GT(std::fabs(rig.effect->getControlTarget(T::midGainControl)), 0.0f);
    EXPECT_LE(std::fabs(rig.effect->getControlTarget(T::midGainControl)), 0.01f);
    // One second of silence gives the glide time to end. The check after it is fatal, because a
    // band still on its way down would colour the next render and the comparison would say nothing
    // about the bypass.
    const Stereo settle{std::vector<float>(48000, 0.0f), std::vector<float>(48000, 0.0f)};
    rig.render(settle);
    ASSERT_FALSE(rig.effect->isGliding());
    const Stereo input = drumLoop(4800, 48000.0f);
    const Stereo out = rig.render(input);
    // Exact equality tells a skipped band from one that still runs at 0.06 dB.
    EXPECT_EQ(out.left, input.left);
    EXPECT_EQ(out.right, input.right);
}

TEST(ThreeBandEQ, MonoModeFiltersTheLeftOutputIntoBoth)
{
    Rig<ThreeBandEQ> rig(48000.0f);
    rig.effect->setParameter(T::monoMode, 1.0f);
    rig.effect->setParameter(T::lowGain, 0.9f);
    rig.effect->setParameter(T::midGain, 0.2f);
    EXPECT_TRUE(rig.effect->isMonoMode());
    const Stereo signal = drumLoop(4096, 48000.0f);
    // In mono mode the effect works on what the output buffers already hold, so the signal goes
    // there and the inputs carry ±5. If process() read its inputs, the left output could not match
    // the reference below.
    Stereo buffers = signal;
    const Stereo garbage{std::vector<float>(4096, 5.0f), std::vector<float>(4096, -5.0f)};
    const float* in[2] = {garbage.left.data(), garbage.right.data()};
    float* out[2] = {buffers.left.data(), buffers.right.data()};
    int64_t flags = 0;
    rig.effect->process(in, out, 4096, &flags, 0);
    EXPECT_EQ(buffers.right, buffers.left);
    EXPECT_NE(buffers.left, signal.left);

    // The same as the stereo path's left channel.
    Rig<ThreeBandEQ> stereo(48000.0f);
    // The reference gets the same two changes and the same 4096 samples from a fresh start, so
    // both glides take the same steps and the results can be compared for equality.
    stereo.effect->setParameter(T::lowGain, 0.9f);
    stereo.effect->setParameter(T::midGain, 0.2f);
    const Stereo reference = stereo.processBlock(signal, flags);
    EXPECT_EQ(buffers.left, reference.left);
}

TEST(ThreeBandEQ, GlideKeepsProcessingThroughASilentTail)
{
    Rig<ThreeBandEQ> rig(48000.0f, 512);
    const Stereo silence{std::vector<float>(512, 0.0f), std::vector<float>(512, 0.0f)};
    int64_t flags = vqDSP::flagInputSilent;
    rig.processBlock(silence, flags);
    // An idle effect answers a silent block with the silent flag. With that confirmed, the cleared
    // flag in the loop can be put down to the glide.
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);

    rig.effect->setParameter(T::output, 1.0f);
    int processed = 0;
    // The limit of 200 blocks, about 2.1 s, makes a glide that does not end fail at the checks
    // below instead of hanging the test.
    for (int i = 0; i < 200 && rig.effect->isGliding(); ++i)
    {
        // process() writes its answer into the same variable, so the input flag has to be set
        // again for each block.
        flags = vqDSP::flagInputSilent;
        rig.processBlock(silence, flags);
        EXPECT_EQ(flags & vqDSP::flagOutputSilent, 0);
        ++processed;
    }
    // More than ten blocks is over 5120 samples, or 107 ms, so the level has to move gradually
    // during the silence and not jump to its target in the first block.
    EXPECT_GT(processed, 10);
    EXPECT_FLOAT_EQ(rig.effect->getControl(T::outputLevel), rig.effect->getControlTarget(T::outputLevel));
    flags = vqDSP::flagInputSilent;
    rig.processBlock(silence, flags);
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
}

TEST(ThreeBandEQ, PointCountIsKeptWithinTheCurve)
{
    Rig<ThreeBandEQ> rig(44100.0f);
    size_t size = 0;
    // A refused count must leave the old one in force, which is why 512 is read back after each
    // refusal.
    for (int32_t refused : {0, -1, 513, 100000})
    {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(rig.effect->handleCommand(T::codeCurvePointCount, 4, &refused));
        EXPECT_EQ(*static_cast<const int32_t*>(rig.effect->getProperty(T::codeCurvePointCount, &size)), 512);
    }
    EXPECT_FALSE(rig.effect->handleCommand(T::codeCurvePointCount, 4, nullptr));
    rig.effect->getProperty(T::codeCurve, &size);
    // 512 points are reported as 511 floats: 511 · 4 = 2044 bytes.
    EXPECT_EQ(size, 2044u);

    const auto* markers = static_cast<const int32_t*>(rig.effect->getProperty(T::codeCurveMarkers, &size));
    EXPECT_EQ(size, 24u);
    EXPECT_EQ(std::vector<int32_t>(markers, markers + 6), (std::vector<int32_t>{0, 289, 51, 494, 341, 511}));

    // Every accepted count, with the markers and shelves at their extremes, stays inside.
    for (float x : {0.0f, 1.0f})
    {
        // Even and odd parameters sit at opposite ends and the second pass swaps them: with x = 0
        // the even ones are at 1 and the odd ones at 0.
        for (int64_t i = 0; i < T::visibleParameterCount; ++i)
            rig.effect->setParameter(i, i % 2 ? x : 1.0f - x);
        for (int32_t count = 1; count <= 512; ++count)
        {
            ASSERT_TRUE(rig.effect->handleCommand(T::codeCurvePointCount, 4, &count));
            const auto* curve = static_cast<const float*>(rig.effect->getProperty(T::codeCurve, &size));
            ASSERT_EQ(size, size_t(count - 1) * 4);
            // The loop reads count floats, one more than the reported size covers, so the effect's
            // buffer has to hold the last point too. With a count of 1 the size is 0 and curve[0]
            // is still read.
            for (int32_t k = 0; k < count; ++k)
                ASSERT_TRUE(std::isfinite(curve[k])) << count << " " << k;
        }
    }
}

TEST(ThreeBandEQ, CurveDrawsShelvesAsStepsAndTheMidAsABump)
{
    Rig<ThreeBandEQ> shelves(44100.0f);
    shelves.effect->setParameter(T::lowGain, 1.0f);  // +15 dB
    shelves.effect->setParameter(T::highGain, 0.0f); // -15 dB
    shelves.effect->setParameter(T::highFreq, 0.0f); // its step then ends before the top
    size_t size = 0;
    const auto* curve = static_cast<const float*>(shelves.effect->getProperty(T::codeCurve, &size));
    EXPECT_NEAR(curve[0], 15.0f, 1e-4f);
    EXPECT_NEAR(curve[511], -15.0f, 1e-4f);
    // Between +15 dB at the left and -15 dB at the right the curve may only fall; 1e-4 leaves room
    // for rounding on flat stretches.
    for (int k = 1; k < 512; ++k)
        ASSERT_LE(curve[k], curve[k - 1] + 1e-4f) << k;

    // Alone, a shelf is half-way up its step at its marker.
    Rig<ThreeBandEQ> low(44100.0f);
    low.effect->setParameter(T::lowGain, 1.0f);
    curve = static_cast<const float*>(low.effect->getProperty(T::codeCurve, &size));
    // 0.38315 · 511 = 195.8, cut to point 195.
    EXPECT_NEAR(curve[int((0.5663f * 0.5f + 0.1f) * 511)], 7.5f, 1e-4f);
    Rig<ThreeBandEQ> high(44100.0f);
    high.effect->setParameter(T::highGain, 0.0f);
    curve = static_cast<const float*>(high.effect->getProperty(T::codeCurve, &size));
    // 0.73335 · 511 = 374.7, cut to point 374.
    EXPECT_NEAR(curve[int((0.3333f * 0.5f + 0.5667f) * 511)], -7.5f, 1e-4f);

    Rig<ThreeBandEQ> mid(44100.0f);
    mid.effect->setParameter(T::midGain, 0.8f); // +9 dB
    curve = static_cast<const float*>(mid.effect->getProperty(T::codeCurve, &size));
    // 0.5335 · 511 = 272.6 gives point 272, so the checks 100 points away look at 172 and 372.
    const int centre = int((0.867f * 0.5f + 0.1f) * 511);
    EXPECT_NEAR(curve[centre], 9.0f, 0.01f);
    EXPECT_LT(curve[centre - 100], 2.0f);
    EXPECT_LT(curve[centre + 100], 2.0f);
}
} // namespace

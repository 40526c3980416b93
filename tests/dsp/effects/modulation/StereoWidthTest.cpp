// plume-libs: plume_allocation_counter
#include "tests/dsp/effects/ModulationEffectHarness.h"

#include "dsp/effects/modulation/StereoWidth.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace Duzar::Ruzave;
using namespace ModulationEffectsTest;
using TestSupport::Dsp::goertzelMagnitude;
using TestSupport::Dsp::sine;

namespace
{
using W = StereoWidth;

struct Matrix
{
    float ll, lr, rl, rr;
};

/** The output of a unit input on one side at a time, after a settling block. */
Matrix measure(Prepared<W>& fx)
{
    const Stereo left = fx.render(Stereo(256, 1.0f, 0.0f));
    const Stereo right = fx.render(Stereo(256, 0.0f, 1.0f));
    return {left.left[255], left.right[255], right.left[255], right.right[255]};
}
} // namespace

TEST(StereoWidth, DefaultsReproduceTheInput)
{
    Prepared<W> fx;
    const Stereo input = noiseStereo(4096, 3);
    const Stereo output = fx.render(input);
    for (size_t i = 0; i < input.size(); ++i)
    {
        ASSERT_NEAR(output.left[i], input.left[i], 1e-6) << i;
        ASSERT_NEAR(output.right[i], input.right[i], 1e-6) << i;
    }
}

TEST(StereoWidth, WidthAndTrimFormTheGainMatrix)
{
    // With the three bands alike the band split adds back to the whole difference signal.
    struct Case
    {
        const char* name;
        std::vector<std::pair<int64_t, float>> settings;
        Matrix expected;
    };
    const float hard = 2.0f * (1.0f - 0.5858f * 0.5f); // both sides' 0.5 trim becomes 0.7071 on one
    const Case cases[] = {
        {"width 0 % gives half the sum on both sides", {{W::width, 0.0f}}, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"width 200 % doubles the difference", {{W::width, 1.0f}}, {1.5f, -0.5f, -0.5f, 1.5f}},
        {"bands at 200 % double it too",
         {{W::low, 1.0f}, {W::mid, 1.0f}, {W::high, 1.0f}},
         {1.5f, -0.5f, -0.5f, 1.5f}},
        {"width and bands multiply",
         {{W::width, 0.25f}, {W::low, 1.0f}, {W::mid, 1.0f}, {W::high, 1.0f}},
         {1.0f, 0.0f, 0.0f, 1.0f}},
        {"pan trim hard right", {{W::panTrim, 1.0f}}, {0.0f, 0.0f, 0.0f, hard}},
        {"pan trim hard left", {{W::panTrim, 0.0f}}, {hard, 0.0f, 0.0f, 0.0f}},
        {"level trim +12 dB", {{W::levelTrim, 1.0f}}, {4.0f, 0.0f, 0.0f, 4.0f}},
        {"level trim off", {{W::levelTrim, 0.0f}}, {0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Prepared<W> fx(44100.0f, 128, c.settings);
        const Matrix m = measure(fx);
        EXPECT_NEAR(m.ll, c.expected.ll, 1e-5);
        EXPECT_NEAR(m.lr, c.expected.lr, 1e-5);
        EXPECT_NEAR(m.rl, c.expected.rl, 1e-5);
        EXPECT_NEAR(m.rr, c.expected.rr, 1e-5);
    }
    EXPECT_NEAR(hard / 2.0f, 0.7071f, 1e-4f);
}

TEST(StereoWidth, LowBandNarrowsOnlyTheLowSide)
{
    // A pure side tone (left = −right): the output side signal over the input's, at 100 Hz and
    // 2 kHz, with Low at 0 % and then with a Width change that re-reads the stored bands.
    const float rate = 44100.0f;
    auto sideGain = [&](Prepared<W>& fx, double frequency)
    {
        const std::vector<float> tone = sine(44100, frequency, rate, 0.25f);
        std::vector<float> opposite(tone.size());
        for (size_t i = 0; i < tone.size(); ++i)
            opposite[i] = -tone[i];
        const Stereo out = fx.render(Stereo(tone, opposite));
        std::vector<float> side(out.size());
        for (size_t i = 0; i < out.size(); ++i)
            side[i] = 0.5f * (out.left[i] - out.right[i]);
        const size_t settled = 4410; // the last 0.9 s, whole periods of both tones
        return goertzelMagnitude(slice(side, settled, 39690), frequency, rate) /
               goertzelMagnitude(slice(tone, settled, 39690), frequency, rate);
    };

    Prepared<W> narrowLow(rate, 128, {{W::low, 0.0f}});
    EXPECT_LT(sideGain(narrowLow, 100.0), 0.4);
    EXPECT_NEAR(sideGain(narrowLow, 2000.0), 1.0, 0.08);

    // Width 200 % with Low still at 0 %: mid and high double, the low band stays narrow.
    narrowLow.effect->setParameter(W::width, 1.0f);
    EXPECT_NEAR(sideGain(narrowLow, 2000.0), 2.0, 0.16);
    EXPECT_LT(sideGain(narrowLow, 100.0), 0.8);

    // The mid signal is never touched.
    Prepared<W> fx(rate, 128, {{W::low, 0.0f}});
    const std::vector<float> tone = sine(4410, 100.0, rate, 0.25f);
    const Stereo out = fx.render(Stereo(tone, tone));
    for (size_t i = 0; i < tone.size(); ++i)
        ASSERT_NEAR(out.left[i], tone[i], 1e-6);
}

TEST(StereoWidth, DelayLagsOnlyTheRightOutput)
{
    // 8 ms at 44.1 kHz is 352.8 samples, taken down to 352.
    Prepared<W> fx(44100.0f, 128, {{W::delay, 1.0f}});
    EXPECT_EQ(fx.text(W::delay, 1.0f), "8.0");
    const Stereo input = noiseStereo(2048, 11);
    const Stereo output = fx.render(input);
    for (size_t i = 0; i < input.size(); ++i)
    {
        ASSERT_NEAR(output.left[i], input.left[i], 1e-6) << i;
        ASSERT_NEAR(output.right[i], i >= 352 ? input.right[i - 352] : 0.0f, 1e-6) << i;
    }

    // A delay change glides: the lag moves through fractional values to its new length.
    fx.effect->setParameter(W::delay, 0.5f); // 2 ms: 88 samples, reached within 0.01 after 1.2 s
    fx.render(Stereo(52920, 0.0f, 0.0f));
    const std::vector<float> click = TestSupport::Dsp::impulse(512, 10);
    const Stereo heard = fx.render(Stereo(click, click));
    EXPECT_NEAR(heard.right[98], 1.0f, 1e-6);
    EXPECT_NEAR(heard.left[10], 1.0f, 1e-6);
}

TEST(StereoWidth, PrepareReallocatesOnlyForANewLineLength)
{
    Prepared<W> fx(44100.0f, 128, {{W::delay, 1.0f}});
    fx.render(noiseStereo(4096, 5));

    struct Case
    {
        float rate;
        bool allocates;
    };
    const Case cases[] = {
        {44100.0f, false}, // same rate
        {44150.0f, false}, // 441.5 samples: the same 441-sample line
        {48000.0f, true},  // 480 samples
        {48000.0f, false}, {44100.0f, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        fx.render(noiseStereo(1024, 9));
        fx.stream.info.setSampleRate(c.rate);
        const long before = TestSupport::allocationCountOnThisThread();
        fx.effect->prepare(fx.stream.get());
        EXPECT_EQ(TestSupport::allocationCountOnThisThread() > before, c.allocates);
        // Either way the line and the filters start from silence.
        const Stereo out = fx.render(Stereo(1024));
        EXPECT_LT(peak(out.left), 1e-6f);
        EXPECT_LT(peak(out.right), 1e-6f);
    }
}

TEST(StereoWidth, ALongDelayGlideSettlesSoTheEffectCanFallSilent)
{
    // The glide towards 352 samples rounds away about 0.07 samples short; it must still count as
    // settled, or the effect would ramp (and render) for ever.
    Prepared<W> fx(44100.0f, 128);
    fx.render(noiseStereo(1024, 2));
    fx.effect->setParameter(W::delay, 1.0f);
    int blocks = 0;
    Stereo buffers(128);
    while ((fx.processBlock(buffers, vqDSP::flagInputSilent) & vqDSP::flagOutputSilent) == 0 && blocks < 3000)
        ++blocks;
    EXPECT_LT(blocks, 3000);
    EXPECT_GT(blocks, 69); // longer than the tail: the glide itself took a while

    // Settled on the whole target: a click comes out exactly 352 samples late.
    const std::vector<float> click = TestSupport::Dsp::impulse(512, 0);
    const Stereo heard = fx.render(Stereo(click, click));
    EXPECT_NEAR(heard.right[352], 1.0f, 1e-6);
}

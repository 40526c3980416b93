// plume-sanitize: address
#include "tests/dsp/effects/ModulationEffectHarness.h"

#include "dsp/effects/modulation/DimensionChorus.h"

#include <gtest/gtest.h>

using namespace Duzar::Ruzave;
using namespace ModulationEffectsTest;

namespace
{
using D = DimensionChorus;

/** Both channels carry a click every `spacing` samples from `first` on. */
Stereo clickTrain(size_t frames, size_t spacing, size_t first = 0)
{
    std::vector<float> train(frames);
    for (size_t i = first; i < frames; i += spacing)
        train[i] = 1.0f;
    return Stereo(train, train);
}

/** The delay at which a tap returns the click at `at`, in samples: the amplitude-weighted
    position of the tap's two interpolation weights around its peak, plus the one sample by which
    a tap trails the newest sample. */
double tapDelay(const std::vector<float>& out, size_t at, size_t from, size_t to)
{
    size_t best = from;
    for (size_t k = from; k < to; ++k)
        if (std::fabs(out[at + k]) > std::fabs(out[at + best])) best = k;
    double sum = 0.0, weighted = 0.0;
    for (size_t k = best - 1; k <= best + 1; ++k)
    {
        const double w = std::fabs(out[at + k]);
        sum += w;
        weighted += w * double(k);
    }
    return weighted / sum + 1.0;
}
} // namespace

TEST(DimensionChorus, DefaultsSweepOneTapPerSide)
{
    // Defaults: 0.55 Hz, 2.75 ms depth around a 6.25 ms base delay, the second tap 0.5 ms further,
    // Spread 50 % so that the left side hears tap B only and the right side tap A only.
    const double rate = 44100.0;
    const double base = 0.00625 * rate, depth = 0.00275 * rate, spread = 0.0005 * rate;
    Prepared<D> fx(float(rate), 128);
    const size_t spacing = 512, frames = 44100 * 3;
    const Stereo out = fx.render(clickTrain(frames, spacing));

    double smallestA = 1e9, largestA = 0.0;
    size_t smallestAt = 0;
    for (size_t at = 0; at + spacing < frames; at += spacing)
    {
        const double a = tapDelay(out.right, at, 100, 500);
        const double b = tapDelay(out.left, at, 100, 500);
        // Opposed taps: their delays add up to twice the base plus the spread, give or take what
        // the sweep moved between the two returns of the click.
        const double top = rate / (2.0 * 0.55), bottom = 3.0 * top, t = double(at);
        if (std::fabs(t - top) > 600.0 && std::fabs(t - bottom) > 600.0)
        {
            const double direction = t < top || t > bottom ? 1.0 : -1.0;
            const double drift = direction * depth * (2.0 * 0.55 / rate) * (b - a);
            ASSERT_NEAR(a + b, 2.0 * base + spread + drift, 0.05) << at;
        }
        if (a < smallestA)
        {
            smallestA = a;
            smallestAt = at;
        }
        largestA = std::max(largestA, a);
        if (std::fabs(a - b) > 6.0)
        {
            // Each side hears only its own tap.
            const size_t other = size_t(std::lround(b)) - 1;
            ASSERT_LT(std::fabs(out.right[at + other]), 0.01f) << at; // against 0.25 from a tap
        }
    }
    // The sweep starts at the centre and rises 2 · 0.55 / rate per sample: by the time the first
    // click returns it has moved tap A 0.83 samples nearer.
    const double firstA = tapDelay(out.right, 0, 100, 500);
    EXPECT_NEAR(firstA, base - depth * (2.0 * 0.55 / rate) * (firstA - 1.0), 0.02);
    // (a click every 512 samples catches the turns within 1.5 samples of depth)
    EXPECT_NEAR(smallestA, base - depth, 1.0);
    EXPECT_NEAR(largestA, base + depth, 1.0);
    // Two units of LFO position per 1 / Speed seconds: from the centre to the top in 0.91 s.
    EXPECT_NEAR(double(smallestAt), rate / (2.0 * 0.55), double(spacing));

    // No fade-in after prepare: the first click already comes back at full level (half of the
    // high-passed sum of both sides).
    const size_t first = size_t(firstA) - 1;
    EXPECT_NEAR(std::fabs(out.right[first]) + std::fabs(out.right[first + 1]), 0.5, 0.01);
}

TEST(DimensionChorus, MixZeroPassesTheInput)
{
    Prepared<D> fx(44100.0f, 128, {{D::mix, 0.0f}, {D::depth, 1.0f}, {D::intensity, 1.0f}});
    const Stereo input = noiseStereo(8192, 31);
    const Stereo out = fx.render(input);
    EXPECT_EQ(out.left, input.left);
    EXPECT_EQ(out.right, input.right);
}

TEST(DimensionChorus, ASpeedChangeTurnsTheSweepUpwards)
{
    // At 1 Hz the sweep reaches the top after 0.5 s and runs down until 1.5 s; a change of speed
    // at 0.75 s sends it up again at once: tap A's delay, which falls while the sweep rises, falls.
    Prepared<D> fx(44100.0f, 128, {{D::speed, 1.0f}});
    const size_t spacing = 256;
    const Stereo before = fx.render(clickTrain(33024, spacing));
    fx.effect->setParameter(D::speed, 0.9f);
    const Stereo after = fx.render(clickTrain(4096, spacing));
    const double late1 = tapDelay(before.right, before.size() - 3 * spacing, 50, 240);
    const double late2 = tapDelay(before.right, before.size() - 2 * spacing, 50, 240);
    EXPECT_GT(late2, late1); // running down: the delay of tap A grows
    double previous = 1e9;
    for (size_t at = 0; at + spacing < after.size(); at += spacing)
    {
        const double a = tapDelay(after.right, at, 50, 240);
        EXPECT_LT(a, previous) << at;
        previous = a;
    }
}

TEST(DimensionChorus, MonoModeReadsChannelZeroInPlace)
{
    // The hidden mode: channel 1 of the buffers is never read, and channel 1 of the result is what
    // the stereo form makes of the same signal on both inputs.
    const Stereo signal = noiseStereo(8192, 41);
    auto mono = [&](uint32_t garbageSeed)
    {
        Prepared<D> fx(44100.0f, 128, {{D::monoModeSwitch, 1.0f}});
        Stereo buffers(signal.left, TestSupport::Dsp::noise(signal.size(), garbageSeed));
        return fx.render(buffers, 0, true);
    };
    const Stereo first = mono(1), second = mono(2);
    EXPECT_EQ(first.left, second.left);
    EXPECT_EQ(first.right, second.right);

    Prepared<D> stereo(44100.0f, 128);
    const Stereo reference = stereo.render(Stereo(signal.left, signal.left));
    for (size_t i = 0; i < signal.size(); ++i)
        ASSERT_NEAR(first.right[i], reference.left[i], 1e-6) << i;
    // Channel 0 hears both taps without the spread weighting.
    EXPECT_NE(first.left, first.right);

    Prepared<D> fx;
    EXPECT_EQ(fx.effect->getParameterCount(0), 5);
    EXPECT_EQ(fx.effect->getParameterCount(1), 6);
    const char* ids[] = {"Speed", "Depth", "Intensity", "Spread", "Mix", "MonoMode"};
    const char* names[] = {"Speed", "Depth", "Intensity", "Stereo Spread", "Mix", "MonoMode"};
    const float defaults[] = {0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 0.0f};
    for (int i = 0; i < 6; ++i)
    {
        const auto* d = fx.effect->getParameterDescriptor(i);
        EXPECT_STREQ(d->id, ids[i]);
        EXPECT_STREQ(d->name, names[i]);
        EXPECT_EQ(d->defaultValue, defaults[i]);
    }
    EXPECT_EQ(fx.text(D::speed, 0.5f), "0.55");
    EXPECT_EQ(fx.text(D::monoModeSwitch, 1.0f), "On");
}

TEST(DimensionChorus, TheLongestAndShortestTapsStayInsideTheLine)
{
    // Base 10 ms + depth 4.5 ms + spread 1 ms and 5 ms − 4.5 ms against a 16.5 ms line, at every
    // rate the host may pick; AddressSanitizer watches the reads.
    for (float rate : {22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f})
        for (float intensity : {0.0f, 1.0f})
        {
            SCOPED_TRACE(rate);
            Prepared<D> fx(
                rate, 128,
                {{D::speed, 1.0f}, {D::depth, 1.0f}, {D::intensity, intensity}, {D::spread, 1.0f}});
            const Stereo out = fx.render(noiseStereo(size_t(rate), 3));
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
        }
}

// plume-sanitize: address
#include "tests/dsp/effects/ModulationEffectHarness.h"

#include "dsp/effects/modulation/Ensemble.h"

#include <gtest/gtest.h>

using namespace Duzar::Ruzave;
using namespace ModulationEffectsTest;
using TestSupport::Dsp::impulse;

namespace
{
using E = Ensemble;

/** Where, between k and k + 1, a linearly interpolated click lies: the weighted position of the
    two largest neighbouring samples of a response around `near`. */
double arrival(const std::vector<float>& out, double near)
{
    const size_t k = size_t(near);
    const size_t first = std::fabs(out[k - 1]) > std::fabs(out[k + 1]) ? k - 1 : k;
    const double a = std::fabs(out[first]), b = std::fabs(out[first + 1]);
    return double(first) + b / (a + b);
}
} // namespace

TEST(Ensemble, WithoutDepthTheVoicesRestAtTheirScaledDelays)
{
    // Delay 6 ms (264.6 samples at 44.1 kHz), Depth 0: the voices rest at 1, 0.9 and 1.1 times
    // it (plus 0.001 samples each), read one sample after the newest one was written. Width 100 %
    // (1.5) sends 2.5 of voice 0 and −0.5 of voice 1 to the left and the reverse to the right;
    // voice 2 reaches both sides alike.
    const double delay = 0.006 * 44100.0;
    struct Voice
    {
        double delay;
        double left, right;
    };
    const Voice voices[] = {
        {delay + 0.001, 2.5, -0.5}, {0.9 * (delay + 0.001), -0.5, 2.5}, {1.1 * (delay + 0.001), 1.0, 1.0}};
    Prepared<E> fx(44100.0f, 128, {{E::depth, 0.0f}, {E::delay, 0.5f}, {E::mix, 1.0f}});
    fx.render(Stereo(44100));
    const Stereo out = fx.render(Stereo(impulse(1024, 0), std::vector<float>(1024)));
    const float line = 0.15f; // inputGain at Mix 100 %
    for (const auto& v : voices)
    {
        SCOPED_TRACE(v.delay);
        EXPECT_NEAR(arrival(out.left, v.delay + 1.0), v.delay + 1.0, 0.01);
        EXPECT_NEAR(arrival(out.right, v.delay + 1.0), v.delay + 1.0, 0.01);
        const size_t k = size_t(v.delay + 1.0);
        EXPECT_NEAR(out.left[k] + out.left[k + 1], v.left * line, 1e-4);
        EXPECT_NEAR(out.right[k] + out.right[k + 1], v.right * line, 1e-4);
    }
    EXPECT_NEAR(out.left[0], 0.0f, 1e-6); // no dry part at Mix 100 %

    // Width 0: the same sum on both sides.
    Prepared<E> narrow(44100.0f, 128, {{E::width, 0.0f}, {E::mix, 1.0f}});
    const Stereo mono = narrow.render(noiseStereo(22050, 5));
    for (size_t i = 0; i < mono.size(); ++i)
        ASSERT_NEAR(mono.left[i] - mono.right[i], 0.0f, 1e-6) << i;

    // Delay 0 too: every voice sits just behind the newest sample.
    Prepared<E> close(44100.0f, 128, {{E::depth, 0.0f}, {E::delay, 0.0f}, {E::mix, 1.0f}, {E::width, 0.0f}});
    close.render(Stereo(44100));
    const Stereo soon = close.render(Stereo(impulse(64, 0), std::vector<float>(64)));
    EXPECT_NEAR(soon.left[1], 3.0f * line, 1e-3);
    EXPECT_NEAR(soon.left[0], 0.0f, 1e-6);
}

TEST(Ensemble, MixAndTheFadeInAfterPrepare)
{
    // Mix 0 %: the input itself (what the voices carry of earlier input decays through the line).
    Prepared<E> dry(44100.0f, 128, {{E::mix, 0.0f}});
    const Stereo input = noiseStereo(8192, 21);
    const Stereo out = dry.render(input);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR(out.left[i], input.left[i], 1e-6) << i;

    // Right after prepare the line fills from silence: the voices return a fraction of what
    // the same onset gives once the fade is done. The dry part (1 − m² of the default 75 %) is
    // there at once.
    Prepared<E> fresh;
    const Stereo early = fresh.render(Stereo(1024, 0.5f, 0.5f));
    Prepared<E> faded;
    faded.render(Stereo(44100));
    const Stereo later = faded.render(Stereo(1024, 0.5f, 0.5f));
    const float dryPart = 0.4375f * 0.5f;
    EXPECT_FLOAT_EQ(early.left[50], dryPart);
    EXPECT_NEAR(later.left[50], dryPart, 1e-6);
    EXPECT_GT(later.left[500] - dryPart, 0.1f);
    EXPECT_LT(early.left[500] - dryPart, 0.5f * (later.left[500] - dryPart));
}

TEST(Ensemble, TheLongestDelaysStayInsideTheLine)
{
    // (0.45 + 0.25 + 0.2) · 24 ms + 24 ms = 45.6 ms against a 50 ms line; AddressSanitizer
    // watches the reads.
    for (float rate : {22050.0f, 44100.0f, 96000.0f})
    {
        SCOPED_TRACE(rate);
        Prepared<E> fx(
            rate, 128,
            {{E::depth, 1.0f}, {E::delay, 1.0f}, {E::shimmer, 1.0f}, {E::rate, 1.0f}, {E::mix, 1.0f}});
        const Stereo out = fx.render(noiseStereo(size_t(rate) * 2, 6));
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
        EXPECT_LT(peak(out.left), 8.0f); // the fixed feedback of 0.2 per voice stays stable
    }
}

TEST(Ensemble, Table)
{
    Prepared<E> fx;
    const char* ids[] = {"Rate", "Depth", "Delay", "Shimmer", "Width", "Mix"};
    const float defaults[] = {0.5f, 0.5f, 0.0f, 0.5f, 1.0f, 0.75f};
    EXPECT_EQ(fx.effect->getParameterCount(0), 6);
    EXPECT_EQ(fx.effect->getParameterCount(1), 6);
    for (int i = 0; i < 6; ++i)
    {
        const auto* d = fx.effect->getParameterDescriptor(i);
        EXPECT_STREQ(d->id, ids[i]);
        EXPECT_STREQ(d->name, ids[i]);
        EXPECT_EQ(d->defaultValue, defaults[i]);
    }
    EXPECT_EQ(fx.text(E::depth, 0.5f), "6.00");
    EXPECT_EQ(fx.text(E::mix, 0.75f), "75");
}

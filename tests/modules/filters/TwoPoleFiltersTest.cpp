/*
 * Checks a resonant low-pass with two poles and a high-pass with two zeros, which share one
 * approximated cosine for their cutoff angle. The low-pass feeds its soft-clipped output back into
 * its history, while the high-pass combines only past inputs. Helpers set a module's parameters
 * before a voice is started or an impulse response computed, and the results are held against
 * hand-worked values and a double model.
 */
#include "FilterRig.h"

#include "modules/filters/TwoPoleFilters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using FilterTest::Rig;
using Reru::TwoPolesLowpassEffect;
using Reru::TwoZeroesHighpassEffect;

// Every call adds another module to the rig, so one test can hold several variants side by side.
Reru::ReruFilter* add(Rig& rig, const char* key, float cutoff, float radius, float wet = 1.0f)
{
    auto* module = rig.add(key);
    module->setParameter(5, cutoff);
    module->setParameter(6, radius);
    module->setParameter(Reru::ReruEffect::dryWetParameter, wet);
    return module;
}

TEST(TwoPoleFilters, TheCosineTerm)
{
    // The term folds p = 4w + 1 to 2 - p and shapes it with (3 - f * f) * f / 2. For w = 0.1: p =
    // 1.4, f = 0.6, result 0.792.
    EXPECT_NEAR(Reru::twoPoleCosineTerm(0.1f), 0.792f, 5e-4f);
    EXPECT_EQ(Reru::twoPoleCosineTerm(0.25f), 0.0f);
    EXPECT_NEAR(Reru::twoPoleCosineTerm(0.499f), -0.99998f, 1e-4f);
    // The frequency is held at 0.5, so higher values give the same term.
    EXPECT_EQ(Reru::twoPoleCosineTerm(0.7f), Reru::twoPoleCosineTerm(0.5f));
    EXPECT_EQ(Reru::twoPoleCosineTerm(0.0f), 1.0f);
}

TEST(TwoPoleFilters, TheBareClipperAndSilenceAtFullRadius)
{
    Rig rig;
    auto* voice = Rig::startVoice(add(rig, "@2PLP", 0.5f, 0.0f));
    std::vector<float> l, r;
    Rig::render(voice, {2.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.01f},
                {-2.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f}, l, r);
    // At radius 0 there is no feedback, leaving the clipper s - 4/27 * s^3. Input 2 is past the
    // 1.5 limit and gives 1; input 1 gives 23/27 = 0.85185.
    EXPECT_EQ(l[0], 1.0f);
    EXPECT_EQ(r[0], -1.0f);
    EXPECT_NEAR(l[3], 0.85185f, 1e-5f);
    EXPECT_NEAR(r[3], -0.85185f, 1e-5f);
    EXPECT_NEAR(l[6], 0.01f, 1e-4f);

    // Radius 1 makes the squared pole radius 1, so the input gain, 1 minus that square, is 0.
    auto* silent = Rig::startVoice(add(rig, "@2PLP", 0.5f, 1.0f));
    const auto x = FilterTest::goldenInput();
    Rig::render(silent, x, x, l, r);
    for (float v : l)
        ASSERT_LT(std::fabs(v), 1e-20f);

    std::vector<float> h(4);
    add(rig, "@2PLP", 0.5f, 0.0f)->computeImpulseResponse(h);
    EXPECT_NEAR(h[0], 0.85185f, 1e-5f);
    EXPECT_EQ(h[1], 0.0f);
}

TEST(TwoPoleFilters, TwoZerosAtFullRadiusCancelTheCutoff)
{
    Rig rig;
    auto* module = add(rig, "@2ZHP", 0.55f, 1.0f);
    const float c = Reru::twoPoleCosineTerm(Reru::FilterSupport::simpleCutoffHz(0.55f) / 44100.0f);
    std::vector<float> h(5);
    module->computeImpulseResponse(h);
    EXPECT_EQ(h[0], 1.0f);
    EXPECT_FLOAT_EQ(h[1], -2.0f * c);
    EXPECT_EQ(h[2], 1.0f);
    EXPECT_EQ(h[3], 0.0f);

    // The notch sits at the angle whose cosine is the approximated term, so the sine is tuned from
    // c and not from the cutoff in Hz.
    const float w = std::acos(c);
    const auto x = FilterTest::sine(2000, w, 0.5f);
    std::vector<float> l, r;
    Rig::render(Rig::startVoice(module), x, x, l, r);
    float peak = 0.0f;
    // The first samples are skipped because the cancellation needs two past inputs.
    for (std::size_t i = 10; i < l.size(); ++i)
        peak = std::max(peak, std::fabs(l[i]));
    EXPECT_LT(peak, 1e-4f);

    std::vector<float> pl, pr;
    Rig::render(Rig::startVoice(add(rig, "@2ZHP", 0.55f, 0.0f)), x, x, pl, pr);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(pl[i], x[i], 1e-7f);
    Rig::render(Rig::startVoice(add(rig, "@2PLP", 0.55f, 0.4f, 0.0f)), x, x, pl, pr);
    EXPECT_EQ(pl, x);
}

TEST(TwoPoleFilters, GoldenRendersMatchADoublePrecisionModel)
{
    Rig rig;
    const auto x = FilterTest::goldenInput();
    struct Case
    {
        const char* key;
        float cutoff, radius;
    };
    const Case cases[] = {
        {"@2PLP", 0.4f, 0.3f}, {"@2PLP", 0.7f, 0.8f}, {"@2ZHP", 0.4f, 0.5f}, {"@2ZHP", 0.8f, 0.9f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.cutoff));
        std::vector<float> l, r;
        Rig::render(Rig::startVoice(add(rig, c.key, c.cutoff, c.radius)), x, x, l, r);
        const bool poles = std::string(c.key) == "@2PLP";
        const double w = Reru::FilterSupport::simpleCutoffHz(c.cutoff) / 44100.0;
        const double p = 4.0 * w + 1.0;
        const double fold = p > 1.0 ? 2.0 - p : p;
        const double cosine = (3.0 - fold * fold) * 0.5 * fold;
        // The low-pass bends its radius knob: 0.3 becomes 1.7 * 0.3 = 0.51 and 0.8 becomes 0.96.
        // The high-pass uses the knob directly.
        const double radius = poles ? (2.0 - c.radius) * c.radius : c.radius;
        const double b1 = 2.0 * cosine * radius, b2 = radius * radius;
        double d1 = 0.0, d2 = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            double y;
            if (poles)
            {
                const double s = b1 * d1 - b2 * d2 + (1.0 - b2) * x[i];
                // The cubic reaches exactly 1 at s = 1.5, so the branches join without a jump.
                y = s > 1.5 ? 1.0 : (s < -1.5 ? -1.0 : (1.0 - 4.0 / 27.0 * s * s) * s);
                d2 = d1;
                // The clipped value is stored, which puts the saturation inside the feedback loop.
                d1 = y;
            }
            else
            {
                y = x[i] - b1 * d1 + b2 * d2;
                d2 = d1;
                // The high-pass history holds inputs, so its response ends after three samples.
                d1 = x[i];
            }
            ASSERT_NEAR(l[i], y, 2e-5) << i;
            ASSERT_NEAR(r[i], y, 2e-5) << i;
        }
    }
}
} // namespace

/*
 * Checks the RC filter module "@RCSMPL": its cutoff glide, its three modes, mono input and dry/wet
 * mix. Each test configures a module through the fixture, starts a voice on it and then either
 * reads the voice's glide state or renders a signal through it. Settings and parameters go in
 * before the voice starts, so it begins settled at the wanted cutoff. Results are held against
 * closed-form first terms, against each other, or against a recursion in double precision.
 */
#include "FilterRig.h"

#include "modules/filters/OneZeroLowpassEffect.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using FilterTest::Rig;
using Reru::OneZeroLowpassEffect;

// GoogleTest builds this anew for every test, so modules pile up in the rig only within one test.
// The pointers handed out belong to the rig's layer and must not outlive it.
struct RcTest : ::testing::Test
{
    OneZeroLowpassEffect* add(float cutoff, float mode, float wet = 1.0f, float glideMs = 0.0f,
                              bool mono = false)
    {
        auto* module = rig.add<OneZeroLowpassEffect>("@RCSMPL");
        module->rcSettings.cutoffSmoothingTimeMs.store(glideMs);
        module->rcSettings.monoInput.store(mono);
        module->setParameter(5, cutoff);
        module->setParameter(6, mode);
        module->setParameter(Reru::ReruEffect::dryWetParameter, wet);
        return module;
    }
    static OneZeroLowpassEffect::Voice* voiceOf(OneZeroLowpassEffect* module)
    {
        // The cast to the concrete voice exposes k, a, current, target and settled; it gives null
        // when no voice could be started.
        return dynamic_cast<OneZeroLowpassEffect::Voice*>(Rig::startVoice(module));
    }
    /** Blocks of 32 samples after a jump until the voice settles; the samples it took. */
    static int samplesToSettle(OneZeroLowpassEffect::Voice* voice)
    {
        const std::vector<float> zeros(32, 0.0f);
        std::vector<float> l, r;
        int samples = 0;
        // The cap ends the loop for a glide that never settles. The result is a multiple of 32,
        // and 0 if the voice was settled already.
        while (!voice->settled && samples < 100000)
        {
            Rig::render(voice, zeros, zeros, l, r);
            samples += 32;
        }
        return samples;
    }
    Rig rig;
};

TEST_F(RcTest, TheGlidePoleAndItsSnap)
{
    auto* voice = voiceOf(add(0.3f, 0.0f, 1.0f, 10.0f));
    ASSERT_NE(voice, nullptr);
    // The pole is exp(-2 pi / (44100 * 0.01)) = exp(-0.014248) = 0.98585 for 10 ms.
    EXPECT_NEAR(voice->k, 0.98585f, 1e-5f);
    EXPECT_TRUE(voice->settled);
    voice->setParameter(5, 0.7f);
    EXPECT_FALSE(voice->settled);
    const int samples = samplesToSettle(voice);
    // After 400 samples 0.98585^400 = 0.3 percent of the jump is left, after 480 about 0.1
    // percent. In blocks of 32 the bounds allow 13 to 15 blocks.
    EXPECT_GE(samples, 400);
    EXPECT_LE(samples, 480);
    // A one-pole glide only creeps towards its target, so exact equality needs the final snap.
    EXPECT_EQ(voice->current, voice->target);

    auto* instant = voiceOf(add(0.3f, 0.0f));
    EXPECT_EQ(instant->k, 0.0f);
    instant->setParameter(5, 0.7f);
    // Without a glide the coefficient is already the new one before any sample is rendered; the
    // settled flag still takes one block to rise, hence the 32.
    EXPECT_EQ(instant->a, OneZeroLowpassEffect::coefficient(instant->target));
    EXPECT_EQ(samplesToSettle(instant), 32);
}

// A negative glide time would give a pole above 1 and a glide that never ends.
TEST_F(RcTest, ANegativeGlideTimeReadsAsZero)
{
    auto* module = add(0.3f, 0.0f);
    // At -5 ms the pole would be exp(0.0285) = 1.029. The read still succeeds, with the value held
    // at 0.
    picojson::value settings(picojson::object{{"cutoffSmoothingTimeMs", picojson::value(-5.0)}});
    ASSERT_TRUE(module->rcSettings.readFromJson(settings));
    EXPECT_EQ(module->rcSettings.cutoffSmoothingTimeMs.load(), 0.0f);
    auto* voice = voiceOf(module);
    EXPECT_EQ(voice->k, 0.0f);
}

TEST_F(RcTest, HighpassIsInputMinusLowpassAndMonoIgnoresTheRight)
{
    const auto x = FilterTest::goldenInput();
    std::vector<float> l, r, hl, hr;
    Rig::render(voiceOf(add(0.55f, 0.0f)), x, x, l, r);
    Rig::render(voiceOf(add(0.55f, 0.5f)), x, x, hl, hr);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(x[i] - l[i], hl[i], 2e-6f) << i;

    const auto other = FilterTest::sine(x.size(), 0.2f);
    std::vector<float> ml, mr;
    // In mono the unrelated sine on the right must leave no trace: both outputs are equal, and
    // they match a stereo run fed x on both sides.
    Rig::render(voiceOf(add(0.55f, 1.0f, 1.0f, 0.0f, true)), x, other, ml, mr);
    EXPECT_EQ(ml, mr);
    std::vector<float> sl, sr;
    Rig::render(voiceOf(add(0.55f, 1.0f)), x, x, sl, sr);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(ml[i], sl[i], 1e-6f) << i;
}

TEST_F(RcTest, ImpulseResponsesOfTheThreeModes)
{
    auto* module = add(0.5f, 0.0f);
    // The lowpass gives a, then a(1 - a). The highpass starts at 1 - a and, once the impulse has
    // passed, gives (1 - a - 1)(1 - a) = -a(1 - a). The bandpass is the lowpass run on the
    // highpass, so it starts with the product of their first terms.
    const float a = OneZeroLowpassEffect::coefficient(module->normalisedCutoff(0.5f));
    std::vector<float> h(4);
    module->computeImpulseResponse(h);
    EXPECT_FLOAT_EQ(h[0], a);
    EXPECT_FLOAT_EQ(h[1], a * (1.0f - a));
    module->setParameter(6, 0.5f);
    module->computeImpulseResponse(h);
    EXPECT_FLOAT_EQ(h[0], 1.0f - a);
    EXPECT_FLOAT_EQ(h[1], -a * (1.0f - a));
    module->setParameter(6, 1.0f);
    module->computeImpulseResponse(h);
    EXPECT_FLOAT_EQ(h[0], a * (1.0f - a));
}

TEST_F(RcTest, GoldenRendersMatchADoublePrecisionModel)
{
    const auto x = FilterTest::goldenInput();
    for (float mode : {0.0f, 0.5f, 1.0f})
    {
        for (float cutoff : {0.4f, 0.85f})
        {
            SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(cutoff));
            auto* module = add(cutoff, mode, 0.7f);
            std::vector<float> l, r;
            Rig::render(voiceOf(module), x, x, l, r);
            const double w = Reru::FilterSupport::simpleCutoffHz(cutoff) / 44100.0;
            // The glide is zero, so one coefficient holds for the whole render.
            const double a = ((1.448 * w - 3.482) * w + 2.897) * w;
            double lp = 0.0, hp = 0.0, x1 = 0.0;
            for (std::size_t i = 0; i < x.size(); ++i)
            {
                double y;
                if (mode < 0.25f)
                    y = lp = (x[i] - lp) * a + lp;
                else
                {
                    // The highpass takes the input's step from the last sample, so x1 may be
                    // updated only after this line.
                    hp = (hp + x[i] - x1) * (1.0 - a);
                    x1 = x[i];
                    y = mode < 0.75f ? hp : (lp = (hp - lp) * a + lp);
                }
                const double out = (y - x[i]) * 0.7 + x[i];
                ASSERT_NEAR(l[i], out, 1e-5) << i;
                ASSERT_NEAR(r[i], out, 1e-5) << i;
            }
        }
    }
}
} // namespace

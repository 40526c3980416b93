#include "FilterRig.h"

#include "modules/filters/OnePoleLowpassEffect.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using FilterTest::Rig;
using Reru::OnePoleLowpassEffect;

OnePoleLowpassEffect* add(Rig& rig, float cutoff, float mode, float wet = 1.0f)
{
    auto* module = rig.add<OnePoleLowpassEffect>("@1PLP");
    module->setParameter(5, cutoff);
    module->setParameter(6, mode);
    module->setParameter(Reru::ReruEffect::dryWetParameter, wet);
    return module;
}

TEST(OnePoleLowpassEffect, DryWetZeroPassesAndHighpassIsInputMinusLowpass)
{
    Rig rig;
    const auto x = FilterTest::goldenInput();
    std::vector<float> l, r, hl, hr;
    Rig::render(Rig::startVoice(add(rig, 0.6f, 1.0f, 0.0f)), x, x, l, r);
    EXPECT_EQ(l, x);
    EXPECT_EQ(r, x);
    Rig::render(Rig::startVoice(add(rig, 0.6f, 0.0f)), x, x, l, r);
    Rig::render(Rig::startVoice(add(rig, 0.6f, 1.0f)), x, x, hl, hr);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(l[i] + hl[i], x[i], 1e-6f) << i;
}

TEST(OnePoleLowpassEffect, ImpulseResponsesStartAtTheirFirstTerms)
{
    Rig rig;
    auto* module = add(rig, 0.5f, 1.0f);
    const float g = module->computeG(0.5f);
    std::vector<float> h(16);
    module->computeImpulseResponse(h);
    EXPECT_FLOAT_EQ(h[0], 1.0f - g / (1.0f + g));
    module->setParameter(6, 0.0f);
    module->computeImpulseResponse(h);
    EXPECT_FLOAT_EQ(h[0], g * (1.0f / (1.0f + g)));
    double sum = 0.0;
    std::vector<float> longer(20000);
    module->computeImpulseResponse(longer);
    for (float v : longer)
        sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-3);
}

// Trapezoidal one-pole in double: H(z) = g(1 + z^-1) / ((1 + g) + (g - 1) z^-1).
TEST(OnePoleLowpassEffect, GoldenRendersMatchADoublePrecisionModel)
{
    Rig rig;
    const auto x = FilterTest::goldenInput();
    for (float mode : {0.0f, 1.0f})
    {
        for (float cutoff : {0.35f, 0.8f})
        {
            SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(cutoff));
            auto* module = add(rig, cutoff, mode);
            std::vector<float> l, r;
            Rig::render(Rig::startVoice(module), x, x, l, r);
            double w = module->getCutoffFrequency(cutoff) / 44100.0;
            w = std::min(w, 0.4999);
            const double g = std::tan(M_PI * w);
            double lp = 0.0, s = 0.0;
            for (std::size_t i = 0; i < x.size(); ++i)
            {
                lp = (g * x[i] + s) / (1.0 + g);
                s = 2.0 * lp - s;
                const double y = mode > 0.5f ? x[i] - lp : lp;
                ASSERT_NEAR(l[i], y, 1e-5) << i;
                ASSERT_NEAR(r[i], y, 1e-5) << i;
            }
        }
    }
}
} // namespace

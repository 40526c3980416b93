#include "FilterRig.h"

#include "modules/filters/OnePoleLowpassEffect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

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
            // The cutoff from the default scale written out here: 12-tone A440 at whole notes,
            // straight lines between them, at note 127 v + offset; times 1.75 without MIDI tuning.
            const double note =
                static_cast<double>(127.0f * cutoff + module->onePoleSettings.cutoffOffset.load());
            const auto at = [](double n) { return 440.0 * std::pow(2.0, (n - 69.0) / 12.0); };
            const double whole = std::floor(note);
            const double hz = (at(whole) + (at(whole + 1.0) - at(whole)) * (note - whole)) *
                              (module->onePoleSettings.midiTuning.load() ? 1.0 : 1.75);
            EXPECT_NEAR(module->getCutoffFrequency(cutoff), hz, hz * 1e-5);
            double w = hz / 44100.0;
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
// At the top of the range w sits at its 0.4999 clamp, where the filter's pole nearly cancels its
// zero; broadband input used to build up a state of about 80 there, released as a +38 dB click
// by the next cutoff change. Now a change acts on bounded values only.
TEST(OnePoleLowpassEffect, ACutoffChangeFromTheClampReleasesNoClick)
{
    for (float rate : {44100.0f, 48000.0f})
    {
        SCOPED_TRACE(rate);
        Rig rig(rate);
        auto* module = add(rig, 0.995f, 0.0f);
        auto* voice = Rig::startVoice(module);
        ASSERT_NE(voice, nullptr);
        std::vector<float> x(static_cast<std::size_t>(rate)), l, r;
        std::uint32_t seed = 85;
        for (float& v : x)
        {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        }
        Rig::render(voice, x, x, l, r);
        for (float cutoff : {0.7f, 0.3f, 0.995f, 0.5f})
        {
            voice->applyParameter(5, cutoff);
            Rig::render(voice, std::vector<float>(x.begin(), x.begin() + 4096),
                        std::vector<float>(x.begin(), x.begin() + 4096), l, r);
            double peak = 0.0;
            for (float v : l)
                peak = std::max(peak, static_cast<double>(std::fabs(v)));
            EXPECT_LE(peak, 1.0) << cutoff;
        }
    }
}
} // namespace

// The shared state-variable block: its damping law in every mode, the stability limit at high
// cutoffs, the energy follower that tames full resonance, and what the stages output.
#include "dsp/effects/eq/ResonantFilter.h"

#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using Duzar::Ruzave::ResonantFilter;
using TestSupport::Dsp::goertzelMagnitude;
using TestSupport::Dsp::sine;

ResonantFilter filterInMode(int32_t mode)
{
    ResonantFilter filter;
    filter.setMode(mode);
    return filter;
}

// The owners' view of a high-pass stage: half of what the stage returns.
std::vector<float> highPassed(ResonantFilter& filter, const std::vector<float>& input)
{
    std::vector<float> out(input.size());
    for (size_t i = 0; i < input.size(); ++i)
        out[i] = 0.5f * filter.processHighPass(0, input[i]);
    return out;
}

TEST(ResonantFilter, DampingFollowsResonanceWithTheModesCurve)
{
    struct Case
    {
        int32_t mode;
        float resonance;
        float expectedDamping;
    };
    const Case cases[] = {
        {ResonantFilter::oversampledLowPass, 0.0f, 1.5f},
        {ResonantFilter::lowPass, 0.0f, 1.5f},
        {ResonantFilter::bandLowPass, 0.0f, 1.5f},
        {ResonantFilter::highPass, 0.0f, 1.5f},
        // Outside 0 … 1 the bounds act.
        {ResonantFilter::highPass, -3.0f, 1.5f},
        {ResonantFilter::lowPass, std::nanf(""), 1.5f},
        {ResonantFilter::highPass, 1.0f, 0.0f},
        {ResonantFilter::highPass, 7.0f, 0.0f},
        // Half-way, the mode's k shapes the curve: (k − (k − 1)·0.5)·1.5·0.125.
        {ResonantFilter::lowPass, 0.5f, 0.39375f},
        {ResonantFilter::highPass, 0.5f, 0.39375f},
        {ResonantFilter::oversampledLowPass, 0.5f, 0.50625f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", resonance " << c.resonance);
        ResonantFilter filter = filterInMode(c.mode);
        filter.setFrequencyAndResonance(0.02f, c.resonance);
        EXPECT_NEAR(filter.getDamping(), c.expectedDamping, 1e-6f);
        const float w = 3.14159265f * 0.02f;
        EXPECT_NEAR(filter.getCutoffCoefficient(), w - 0.0416f * w * w * w, 1e-7f);
        EXPECT_FLOAT_EQ(filter.getPostCoefficient(), filter.getCutoffCoefficient());
    }
}

TEST(ResonantFilter, CutoffZeroPassesTheInputSumInHighPassMode)
{
    ResonantFilter filter = filterInMode(ResonantFilter::highPass);
    filter.setFrequencyAndResonance(0.0f, 0.0f);
    EXPECT_EQ(filter.getCutoffCoefficient(), 0.0f);
    EXPECT_EQ(filter.getLowCoefficient(), 0.0f);
    EXPECT_EQ(filter.getPostCoefficient(), 0.0f);

    const auto input = sine(4800, 50.0, 48000.0, 0.5f);
    const auto out = highPassed(filter, input);
    // Twice the input at low frequencies, so unity after the owner's half.
    const double ratio = goertzelMagnitude(out.data() + 2400, 2400, 50.0, 48000.0) /
                         goertzelMagnitude(input.data() + 2400, 2400, 50.0, 48000.0);
    EXPECT_NEAR(ratio, 1.0, 0.01);
}

TEST(ResonantFilter, HighPassStageCutsBelowAndPassesAboveItsCutoff)
{
    struct Case
    {
        double frequency;
        double expectedGain;
        double tolerance;
    };
    // A cutoff of 1000/48000 without resonance: the integrators' natural frequency f·rate/2π puts
    // the corner near 500 Hz, with a second-order slope below it and unity above.
    const Case cases[] = {{62.5, 1.0 / 64.0, 0.002}, {12000.0, 1.0, 0.05}, {4000.0, 1.0, 0.05}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.frequency);
        ResonantFilter filter = filterInMode(ResonantFilter::highPass);
        filter.setFrequencyAndResonance(1000.0f / 48000.0f, 0.0f);
        const auto input = sine(19200, c.frequency, 48000.0, 0.5f);
        const auto out = highPassed(filter, input);
        const double gain = goertzelMagnitude(out.data() + 9600, 9600, c.frequency, 48000.0) /
                            goertzelMagnitude(input.data() + 9600, 9600, c.frequency, 48000.0);
        EXPECT_NEAR(gain, c.expectedGain, c.tolerance);
    }
}

TEST(ResonantFilter, HighCutoffInOversampledModeIsHeldStable)
{
    ResonantFilter filter = filterInMode(ResonantFilter::oversampledLowPass);
    filter.setFrequencyAndResonance(0.45f, 0.0f);
    const float w = 3.14159265f * 0.45f;
    const float unlimited = w - 0.0416f * w * w * w;
    const float q = filter.getDamping();
    // The damping gives way from 1.5 towards 0.72 by how far the cutoff overshot 1.95 − 0.8·1.5.
    EXPECT_NEAR(q, 1.5f + (0.72f - 1.5f) * std::min(1.0f, unlimited - 0.75f), 1e-5f);
    EXPECT_GT(q, 0.72f);
    EXPECT_LT(q, 1.5f);
    EXPECT_LE(filter.getCutoffCoefficient(), 1.95f - 0.8f * q + 1e-6f);
    EXPECT_NEAR(filter.getLowCoefficient(), filter.getCutoffCoefficient() * (2.1f - 1.1f * q), 1e-6f);
    EXPECT_EQ(filter.getPostCoefficient(), 1.0f);

    // A steady input settles at twice its level; the stage stays bounded on a full-scale sine.
    for (int i = 0; i < 2000; ++i)
        filter.processLowPassOversampled(0, 0.25f, 0.25f);
    EXPECT_NEAR(0.5f * filter.processLowPassOversampled(0, 0.25f, 0.25f), 0.25f, 1e-4f);
    const auto input = sine(48000, 3000.0, 96000.0, 1.0f);
    float largest = 0.0f;
    for (size_t i = 0; i + 1 < input.size(); i += 2)
        largest = std::max(largest, std::fabs(filter.processLowPassOversampled(1, input[i], input[i + 1])));
    EXPECT_TRUE(std::isfinite(largest));
    EXPECT_LT(largest, 8.0f);
}

TEST(ResonantFilter, FullResonanceIsDampedByTheLoudestStage)
{
    ResonantFilter filter = filterInMode(ResonantFilter::lowPass);
    // Silent stages: the follower sinks below zero and never raises the damping.
    for (int i = 0; i < 50; ++i)
    {
        filter.setFrequencyAndResonance(0.01f, 1.0f);
        ASSERT_EQ(filter.getDamping(), 0.0f);
    }
    EXPECT_LT(filter.getEnergy(), 0.0f);

    struct Case
    {
        float stageEnergy;
        float expectedDamping;
    };
    // 0.05·energy − 0.05, jumped to at once when above the follower, and at most 1.
    const Case cases[] = {{1.0f, 0.0f}, {11.0f, 0.5f}, {21.0f, 1.0f}, {41.0f, 1.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stageEnergy);
        ResonantFilter loud = filterInMode(ResonantFilter::lowPass);
        loud.setFrequencyAndResonance(0.01f, 1.0f);
        // The loudest stage counts, wherever it sits before the first silent one.
        loud.getStage(0).low = 0.5f;
        loud.getStage(1).low = std::sqrt(c.stageEnergy * 0.64f);
        loud.getStage(1).band = std::sqrt(c.stageEnergy * 0.36f);
        loud.setFrequencyAndResonance(0.01f, 1.0f);
        EXPECT_NEAR(loud.getDamping(), c.expectedDamping, 1e-5f);
    }

    // Behind a silent stage the search has ended.
    ResonantFilter hidden = filterInMode(ResonantFilter::lowPass);
    hidden.getStage(0).low = 0.1f;
    hidden.getStage(3).low = std::sqrt(21.0f);
    hidden.setFrequencyAndResonance(0.01f, 1.0f);
    EXPECT_EQ(hidden.getDamping(), 0.0f);

    // Falling back: the follower moves a fifth of the way per update.
    ResonantFilter falling = filterInMode(ResonantFilter::lowPass);
    falling.getStage(0).low = std::sqrt(21.0f);
    falling.setFrequencyAndResonance(0.01f, 1.0f);
    falling.getStage(0).low = 0.0f;
    falling.setFrequencyAndResonance(0.01f, 1.0f);
    EXPECT_NEAR(falling.getDamping(), 1.0f + 0.2f * (-0.05f - 1.0f), 1e-6f);
}

// The stage steps written out as they are defined, in double precision.
struct ModelStage
{
    double previousInput = 0, low = 0, band = 0, post = 0, smoothLow = 0, smoothBand = 0;

    void halfStep(double u, double f, double f2, double q)
    {
        const double hp = u - low - q * band;
        band += f * hp;
        low += f2 * band;
    }
    double highPass(double x, double f, double f2, double q, double c)
    {
        const double hp = x + previousInput - low - q * band;
        band += f * hp;
        low += f2 * band;
        post += (hp - post) * (1.9 - c);
        previousInput = x + 1e-8;
        return post;
    }
    double lowPassOversampled(double xa, double xb, double f, double f2, double q, double c)
    {
        const double l0 = low;
        halfStep(xa + previousInput, f, f2, q);
        smoothBand += c * (l0 - smoothLow - smoothBand);
        smoothLow += c * smoothBand;
        const double l1 = low;
        halfStep(xb + xa + 1e-8, f, f2, q);
        previousInput = xb + 1e-8;
        smoothBand += c * (l1 - smoothLow - smoothBand);
        smoothLow += c * smoothBand;
        return smoothLow;
    }
};

TEST(ResonantFilter, StagesFollowTheirDefiningStepsOnNoise)
{
    struct Case
    {
        int32_t mode;
        float cutoff;
        float resonance;
    };
    const Case cases[] = {{ResonantFilter::highPass, 30.0f / 44100.0f, 0.0f},
                          {ResonantFilter::highPass, 800.0f / 48000.0f, 0.6f},
                          {ResonantFilter::highPass, 0.3f, 0.9f},
                          {ResonantFilter::oversampledLowPass, 0.45f, 0.0f},
                          {ResonantFilter::oversampledLowPass, 0.1f, 0.5f}};
    const auto input = TestSupport::Dsp::noise(20000, 11, 0.5f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", cutoff " << c.cutoff);
        ResonantFilter filter = filterInMode(c.mode);
        filter.setFrequencyAndResonance(c.cutoff, c.resonance);
        const double f = filter.getCutoffCoefficient(), f2 = filter.getLowCoefficient();
        const double q = filter.getDamping(), pc = filter.getPostCoefficient();
        ModelStage model;
        double largestError = 0.0, largest = 0.0;
        for (size_t i = 0; i + 1 < input.size(); i += 2)
        {
            double expected, got;
            if (c.mode == ResonantFilter::highPass)
            {
                expected = model.highPass(input[i], f, f2, q, pc);
                got = filter.processHighPass(3, input[i]);
            }
            else
            {
                expected = model.lowPassOversampled(input[i], input[i + 1], f, f2, q, pc);
                got = filter.processLowPassOversampled(3, input[i], input[i + 1]);
            }
            largestError = std::max(largestError, std::fabs(got - expected));
            largest = std::max(largest, std::fabs(expected));
        }
        // Single-precision rounding, relative to the output's peak.
        EXPECT_LT(largestError, 1e-5 * largest);
    }
}

TEST(ResonantFilter, ResetClearsStatesAndModeButKeepsCoefficients)
{
    ResonantFilter filter = filterInMode(ResonantFilter::highPass);
    filter.setFrequencyAndResonance(0.05f, 0.3f);
    const float f = filter.getCutoffCoefficient(), q = filter.getDamping();
    for (int i = 0; i < 100; ++i)
        filter.processHighPass(i % 8, 0.3f);
    filter.reset();
    EXPECT_EQ(filter.getMode(), ResonantFilter::lowPass);
    EXPECT_FLOAT_EQ(filter.getEnergy(), 1e-8f);
    EXPECT_EQ(filter.getCutoffCoefficient(), f);
    EXPECT_EQ(filter.getDamping(), q);
    for (int s = 0; s < ResonantFilter::stageCount; ++s)
    {
        const auto& stage = filter.getStage(s);
        EXPECT_EQ(stage.low, 0.0f);
        EXPECT_EQ(stage.band, 0.0f);
        EXPECT_EQ(stage.post, 0.0f);
        EXPECT_EQ(stage.previousInput, 0.0f);
    }
    // Back in low-pass mode the stages output their low state.
    EXPECT_EQ(filter.processHighPass(2, 1.0f), filter.getStage(2).low);
}
} // namespace

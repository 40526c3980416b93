/*
 * Checks a resonant second-order filter at two levels. The free functions for coefficients and
 * damping are called directly to test limits and accuracy, then whole filters are run sample by
 * sample. Coefficients sit in a filter's sections beside the state carried between samples, so the
 * later tests depend on the order of setter calls and processSample.
 */
#include "framework/dsp/ButterFilter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Vuvazi::Dsp::ButterFilter;
using Vuvazi::Dsp::computeButterCoefficients;

TEST(ButterFilter, AFreshFilterIsTheLowpassAtPointTwelve)
{
    ButterFilter<float, float, 1> f;
    const auto& s = f.sections[0];
    EXPECT_NEAR(s.b0, 0.0913149f, 1e-6f);
    EXPECT_NEAR(s.b2, 0.0913149f, 1e-6f);
    EXPECT_NEAR(s.b1, 0.18263f, 1e-5f);
    EXPECT_NEAR(s.a1, -0.982406f, 1e-5f);
    EXPECT_NEAR(s.a2, 0.347665f, 1e-5f);
    ButterFilter<float, float, 2> two;
    EXPECT_EQ(two.sections[1].a1, two.sections[0].a1);
}

TEST(ButterFilter, TheCutoffIsHeldInsideItsRange)
{
    // With either sine variant the cutoff is held between 0.0001 and 0.49, so a request for 0.6
    // must give exactly the coefficients of 0.49.
    for (bool approximate : {false, true})
    {
        SCOPED_TRACE(approximate);
        const auto high = computeButterCoefficients(0.6f, 0.3f, false, approximate, 1);
        const auto top = computeButterCoefficients(0.49f, 0.3f, false, approximate, 1);
        EXPECT_EQ(high.b0, top.b0);
        EXPECT_EQ(high.a1, top.a1);
        EXPECT_EQ(high.a2, top.a2);
        const auto zero = computeButterCoefficients(0.0f, 0.3f, true, approximate, 2);
        const auto bottom = computeButterCoefficients(0.0001f, 0.3f, true, approximate, 2);
        EXPECT_EQ(zero.b0, bottom.b0);
        EXPECT_EQ(zero.a2, bottom.a2);
    }
}

TEST(ButterFilter, DampingIsContinuousAtOneAndFloorsNegativeResonance)
{
    using Vuvazi::Dsp::butterDamping;
    EXPECT_FLOAT_EQ(butterDamping(1.0f, 1), 0.0499999523f);
    EXPECT_EQ(butterDamping(1.5f, 1), 0.0499999523f);
    EXPECT_FLOAT_EQ(butterDamping(1.0f, 2), 0.20000005f);
    EXPECT_EQ(butterDamping(7.0f, 2), 0.20000005f);
    // A negative resonance gives the square root of two, whichever value the second argument has.
    EXPECT_EQ(butterDamping(-1.0f, 1), 1.4142135f);
    EXPECT_EQ(butterDamping(-1.0f, 2), 1.4142135f);
}

// The polynomial is within half a percent of the sine up to pi/2.
TEST(ButterFilter, ExactAndApproximateSinesAgreeClosely)
{
    for (float cutoff : {0.001f, 0.01f, 0.1f, 0.3f, 0.49f})
    {
        SCOPED_TRACE(cutoff);
        const auto exact = computeButterCoefficients(cutoff, 0.0f, false, false, 1);
        const auto approx = computeButterCoefficients(cutoff, 0.0f, false, true, 1);
        // b0 is compared as a ratio because it is tiny at low cutoffs: about 1e-5 at 0.001, where
        // an absolute tolerance of 1e-2 would even accept zero.
        EXPECT_NEAR(approx.b0 / exact.b0, 1.0f, 1e-2f);
        EXPECT_NEAR(approx.a1, exact.a1, 1e-2f);
    }
}

TEST(ButterFilter, CutoffChangesKeepTheStateAndTheRateClearsIt)
{
    ButterFilter<float, float, 2> f;
    f.setSampleRate(48000.0f, false);
    for (int i = 0; i < 10; ++i)
        f.processSample(1.0f, 0);
    const float s = f.sections[0].state[0];
    // A zero state here would make the comparisons below meaningless, so the test stops.
    ASSERT_NE(s, 0.0f);
    f.setCutoffAndResonance(0.2f, 0.5f);
    EXPECT_EQ(f.sections[0].state[0], s);
    EXPECT_EQ(f.cutoff, 0.2f);
    f.setSampleRate(44100.0f, false);
    EXPECT_EQ(f.sections[0].state[0], 0.0f);
    EXPECT_EQ(f.cutoff, 0.2f);
}

TEST(ButterFilter, UnitGainAtDcAndAHighpassBlocksIt)
{
    ButterFilter<float, float, 1> lp;
    lp.setCutoffAndResonance(0.05f, 0.0f, false);
    ButterFilter<float, float, 1> hp;
    hp.highpass = true;
    hp.setCutoffAndResonance(0.05f, 0.0f, false);
    float yl = 0.0f, yh = 0.0f;
    // 4000 samples at a cutoff of 0.05 span 200 cycles of the cutoff frequency, enough for the
    // step's transient to die away.
    for (int i = 0; i < 4000; ++i)
    {
        yl = lp.processSample(1.0f, 0);
        yh = hp.processSample(1.0f, 1);
    }
    EXPECT_NEAR(yl, 1.0f, 1e-4f);
    EXPECT_NEAR(yh, 0.0f, 1e-4f);
}
} // namespace

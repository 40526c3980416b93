/*
 * Checks the linear prediction analysis, which turns a signal or its autocorrelation into
 * reflection coefficients and a gain. A double-precision recursion in this file serves as the
 * reference, and a signal made by a known all-pole filter gives values that can be worked out by
 * hand. The remaining tests cover silence, orders of zero or less, and orders above the limit.
 */
#include "dsp/foundation/LinearPrediction.h"

#include "tests/dsp/foundation/CoresTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// The same recursion in double precision, as the reference for the single-precision analysis.
std::vector<double> referenceReflections(const std::vector<float>& x, int order, double* gain)
{
    // r holds the autocorrelation at lags 0 to order, a the predictor built so far and k the
    // reflections.
    std::vector<double> r(order + 1, 0.0), a(order, 0.0), k(order, 0.0);
    for (int i = 0; i <= order; ++i)
        for (size_t j = 0; j + i < x.size(); ++j)
            r[i] += static_cast<double>(x[j]) * x[j + i];
    // The energy at lag 0 is raised by a factor of 1.001, as in the analysis under test; without
    // it the two would differ slightly in each coefficient.
    double e = 1.001 * r[0];
    for (int j = 0; j < order; ++j)
    {
        double acc = -r[j + 1];
        for (int i = 0; i < j; ++i)
            acc -= a[i] * r[j - i];
        k[j] = acc / e;
        // The update reads the old coefficients from both ends, so it needs a copy: in place, the
        // later steps would read values already replaced.
        const std::vector<double> previous(a);
        for (int i = 0; i < j; ++i)
            a[i] = previous[i] + k[j] * previous[j - 1 - i];
        a[j] = k[j];
        // Each stage leaves the fraction 1 - k² of the prediction error: a reflection of -0.8
        // leaves 0.36.
        e *= 1.0 - k[j] * k[j];
    }
    *gain = std::sqrt(e);
    return k;
}
} // namespace

TEST(LinearPrediction, SilenceGivesGainZero)
{
    const std::vector<float> silence(512, 0.0f);
    std::vector<float> k(8, 0.25f);
    EXPECT_EQ(computeReflectionCoefficients(k.data(), 8, silence.data(), 512), 0.0f);
    EXPECT_EQ(computeReflectionCoefficients(k.data(), 0, silence.data(), 512), 0.0f);
    EXPECT_EQ(computeReflectionCoefficients(k.data(), -1, silence.data(), 512), 0.0f);
    EXPECT_EQ(k[0], 0.25f); // nothing was reached before the energy ran out
}

TEST(LinearPrediction, RecoversTheReflectionsOfASecondOrderAllPoleSignal)
{
    // 1 / (1 - 1.2 z^-1 + 0.5 z^-2): reflections k2 = a2 = 0.5 and k1 = a1 / (1 + a2) = -0.8.
    const auto x = CoresTestSignals::secondOrderAllPole(16384, -1.2, 0.5);
    // Order 4 is more than the second-order signal needs, so the last two reflections should come
    // out near 0.
    std::vector<float> k(4, 0.0f);
    const float gain = computeReflectionCoefficients(k.data(), 4, x.data(), static_cast<int64_t>(x.size()));

    double referenceGain = 0.0;
    const auto reference = referenceReflections(x, 4, &referenceGain);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(k[i], reference[i], 1e-3) << "k" << i;
    EXPECT_NEAR(gain, referenceGain, 1e-3 * referenceGain);

    // This tolerance is wider than the one against the reference, because a finite stretch of
    // noise only approximates the ideal filter's correlation.
    EXPECT_NEAR(k[0], -0.8, 0.03);
    EXPECT_NEAR(k[1], 0.5, 0.03);
    EXPECT_NEAR(k[2], 0.0, 0.03);
    EXPECT_NEAR(k[3], 0.0, 0.03);
    // The noise driving the filter has a mean square of 1/3.
    EXPECT_NEAR(gain * gain / x.size(), 1.0 / 3.0, 0.02);
}

TEST(LinearPrediction, OrdersAboveTheLimitAreReduced)
{
    const auto x = CoresTestSignals::noise(1024);
    // The sevens mark entries that were not written: those from maxPredictionOrder on must keep
    // them.
    std::vector<float> k(200, 7.0f);
    const float gain = computeReflectionCoefficients(k.data(), 200, x.data(), 1024);
    EXPECT_GT(gain, 0.0f);
    EXPECT_NE(k[126], 7.0f);
    for (size_t i = maxPredictionOrder; i < k.size(); ++i)
        ASSERT_EQ(k[i], 7.0f) << i;

    // Order 200 would need lags 0 to 200, hence 201 entries. The first reflection is -r[1] /
    // (1.001 · r[0]), about -0.4995.
    std::vector<float> r(201, 0.0f);
    r[0] = 1.0f;
    r[1] = 0.5f;
    std::vector<float> fromCorrelation(200, 7.0f);
    computeReflectionCoefficientsFromCorrelation(fromCorrelation.data(), 200, r.data());
    EXPECT_NEAR(fromCorrelation[0], -0.5f / 1.001f, 1e-6);
    EXPECT_EQ(fromCorrelation[maxPredictionOrder], 7.0f);
}

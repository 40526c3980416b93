/*
 * Turns a signal, or its ready-made autocorrelation, into reflection coefficients. Both entry
 * points limit the order first, because the recursion works in fixed arrays on the stack, and then
 * run the same recursion; only the signal version passes on the gain.
 */
#include "dsp/foundation/LinearPrediction.h"

#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
float levinsonDurbin(float* k, int64_t order, const float* correlation)
{
    float error = 1.001f * correlation[0];
    if (order == 0) return error < 1e-20f ? 0.0f : std::sqrt(error);

    float predictor[maxPredictionOrder] = {};
    float previous[maxPredictionOrder] = {};
    for (int64_t j = 0; j < order; ++j)
    {
        float acc = -correlation[j + 1];
        for (int64_t i = 0; i < j; ++i)
            acc -= predictor[i] * correlation[j - i];
        if (std::fabs(error) < 1e-20f) return 0.0f;
        const float reflection = acc / error;
        k[j] = reflection;
        // The update below reads the old predictor from both ends, so it needs a copy that is not
        // being overwritten.
        for (int64_t i = 0; i < j; ++i)
            previous[i] = predictor[i];
        for (int64_t i = 0; i < j; ++i)
            predictor[i] = previous[i] + reflection * previous[j - 1 - i];
        predictor[j] = reflection;
        // For correlations 1 and 0.5 at order 1, the error starts at 1.001, the reflection is
        // about -0.4995, and the error left is about 0.751, a gain of about 0.867.
        error *= 1.0f - reflection * reflection;
    }
    return error < 1e-20f ? 0.0f : std::sqrt(error);
}
} // namespace

float computeReflectionCoefficients(float* k, int64_t order, const float* x, int64_t n)
{
    if (order < 0) return 0.0f;
    if (order > maxPredictionOrder) order = maxPredictionOrder;
    float correlation[maxPredictionOrder + 1] = {};
    for (int64_t i = 0; i <= order; ++i)
    {
        float sum = 0.0f;
        // A lag of n or more has no pairs and leaves a correlation of 0.
        for (int64_t j = 0; j < n - i; ++j)
            sum += x[j] * x[j + i];
        correlation[i] = sum;
    }
    return levinsonDurbin(k, order, correlation);
}

void computeReflectionCoefficientsFromCorrelation(float* k, int64_t order, const float* r)
{
    if (order < 0) return;
    if (order > maxPredictionOrder) order = maxPredictionOrder;
    levinsonDurbin(k, order, r);
}
} // namespace Duzar::Ruzave

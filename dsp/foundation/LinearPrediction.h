#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** The highest prediction order the analysis computes; larger orders are reduced to it. */
constexpr int64_t maxPredictionOrder = 127;

/** Linear-prediction analysis of x[0 … n − 1] (Levinson–Durbin, with 0.1 % white-noise correction):
    writes the reflection coefficients k[0 … order − 1] and answers the square root of the final
    prediction error, the gain of the matching synthesis filter. Answers 0 as soon as the
    remaining energy falls below 1e-20; coefficients not reached by then keep their values. */
float computeReflectionCoefficients(float* k, int64_t order, const float* x, int64_t n);

/** The same recursion from an autocorrelation the caller computed, r[0 … order]. */
void computeReflectionCoefficientsFromCorrelation(float* k, int64_t order, const float* r);
} // namespace Duzar::Ruzave

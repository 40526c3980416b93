/*
 * Builds the sections of a low or high cut by slope, holds the gain and Q ranges that bandLaws()
 * and ShapedRows choose from, and turns a chain of stages into a response curve in dB. The
 * functions keep no state of their own. A count accepted by takePointCount() is at most the size
 * of the fixed arrays in responseInDb(), which fills n + 1 points.
 */
#include "dsp/effects/eq/ParametricStages.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave::ParametricStages
{
const vqParameterTypeCutBoost shelfGainType("%+.1f", "dB", -12.0f, 12.0f);
const vqParameterTypeCutBoost bellGainType("%+.1f", "dB", -18.0f, 18.0f);
const vqParameterTypeExp shelfQType(nullptr, "%.2f", 0.4f, 2.0f);
const vqParameterTypeExp bellQType(nullptr, "%.2f", 0.4f, 10.0f);

void setCut(RampedBiquad& first, RampedBiquad& second, bool low, int32_t slope, bool on, float f)
{
    const int64_t firstOrder = low ? RampedBiquad::FirstOrderHighPass : RampedBiquad::FirstOrderLowPass;
    const int64_t secondOrder = low ? RampedBiquad::HighPass : RampedBiquad::LowPass;
    switch (slope)
    {
    case 0:
        first.setParameters(firstOrder, on, f, 1.414f, 0.0f);
        second.setParameters(secondOrder, false, f, 1.414f, 0.0f);
        break;
    case 1:
        first.setParameters(secondOrder, on, f, 1.414f, 0.0f);
        second.setParameters(secondOrder, false, f, 1.414f, 0.0f);
        break;
    case 2:
        first.setParameters(firstOrder, on, f, 1.414f, 0.0f);
        second.setParameters(secondOrder, on, f, 1.111f, 0.0f);
        break;
    // Slope 3 and any value outside 0 … 2 land here. The dampings are 2 cos(π/8) = 1.847759 and 2
    // cos(3π/8) = 0.765367.
    default:
        // The two sections of a fourth-order Butterworth response.
        first.setParameters(secondOrder, on, f, 1.847759f, 0.0f);
        second.setParameters(secondOrder, on, f, 0.765367f, 0.0f);
        break;
    }
}

void responseInDb(const RampedBiquad* stages, int32_t count, const float* frequencies, int32_t n,
                  float* curve)
{
    float product[maximumPoints];
    float magnitudes[maximumPoints];
    for (int32_t k = 0; k <= n; ++k)
        product[k] = 1.0f;
    // A stage that returns false has written no magnitudes, so it must not be multiplied in.
    // Factors of 2 and 0.5 give 1, which is 0 dB.
    for (int32_t i = 0; i < count; ++i)
        if (stages[i].getMagnitudeResponse(frequencies, magnitudes, n))
            for (int32_t k = 0; k <= n; ++k)
                product[k] *= magnitudes[k];
    // The floor keeps log10 away from 0.
    for (int32_t k = 0; k <= n; ++k)
        curve[k] = 20.0f * std::log10(std::max(product[k], 1e-15f));
}

bool takePointCount(const void* data, int32_t& count)
{
    if (data == nullptr) return false;
    const int32_t taken = *static_cast<const int32_t*>(data);
    if (taken < 1 || taken > maximumPoints) return false;
    count = taken;
    return true;
}
} // namespace Duzar::Ruzave::ParametricStages

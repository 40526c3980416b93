/*
 * Turns a normalised cutoff into the coefficient and gain of a first-order low-pass or high-pass;
 * both setters share one warp and leave the states untouched.
 */
#include "dsp/foundation/DampingFilter.h"

#include <cmath>

namespace Duzar::Ruzave
{
float dampingWarp(float normalisedFrequency)
{
    double x = normalisedFrequency;
    if (!(x >= 0.0004)) x = 0.0004; // NaN too
    const double theta = x > 0.999 ? 1.5692255 : x * 1.5707963267948966;
    // Equals tan(π/4 − θ), so it falls from near 1 to near −1; x = 0.5 gives 0.
    return static_cast<float>((std::cos(theta) - std::sin(theta)) / (std::cos(theta) + std::sin(theta)));
}

void DampingFilter::init()
{
    clear();
    coefficient = 0.0f;
    gain = 0.0f;
}

void DampingFilter::clear()
{
    for (float& s : state)
        s = 0.0f;
}

void DampingFilter::setLowCutoff(float normalisedFrequency)
{
    coefficient = dampingWarp(normalisedFrequency);
    gain = (1.0f - coefficient) * 0.5f;
}

void DampingFilter::setHighCutoff(float normalisedFrequency)
{
    coefficient = dampingWarp(normalisedFrequency);
    gain = (1.0f + coefficient) * 0.5f;
}
} // namespace Duzar::Ruzave

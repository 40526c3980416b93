#pragma once

#include <cmath>

namespace Vuvazi::Dsp
{
/** (3 - x²)·x/2: a cubic of sin(pi·x/2) on 0..1, 1 with zero slope at x = 1. */
inline float cubicQuarterSine(float x)
{
    return (3.0f - x * x) * (0.5f * x);
}

/** A shape given on 0..1 extended to every x: odd around 0, mirrored around 1, period 4. */
inline float foldedWaveEval(float (*shape)(float), float x)
{
    if (!std::isfinite(x)) return 0.0f;
    x = std::fmod(x, 4.0f);
    if (x < 0.0f) return -foldedWaveEval(shape, -x);
    if (x > 2.0f) return -foldedWaveEval(shape, x - 2.0f);
    if (x > 1.0f) return shape(2.0f - x);
    return shape(x);
}
} // namespace Vuvazi::Dsp

#pragma once

namespace Duzar::Ruzave
{
/** A parameter value taken into 0 … 1, NaN as 0. Effects derive their delays and rates from the
    clamped value, so that a value from outside the normalised range can neither reach past a
    delay line nor stall an oscillator. */
inline float clampNormalised(float x)
{
    return x >= 0.0f ? (x <= 1.0f ? x : 1.0f) : 0.0f;
}
} // namespace Duzar::Ruzave

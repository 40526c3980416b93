#include "dsp/effects/pitch/QuadratureOscillator.h"

namespace Duzar::Ruzave
{
void QuadratureOscillator::reset()
{
    phase = 0;
    increment = 0;
    sine = 0.0f;
    negatedCosine = 0.0f;
}

float QuadratureOscillator::halfSine(float q)
{
    const float q2 = q * q;
    return q * (1.5707948f + q2 * (-0.645921f + q2 * (0.07948767f - 0.004362476f * q2)));
}

void QuadratureOscillator::step()
{
    constexpr float toUnit = 1.0f / 2147483648.0f;
    phase += uint32_t(increment);
    // sin²(πq/2) = (1 − cos πq)/2, so 2(S² − ½) is −cos of the phase; a quarter cycle on, sin.
    const float c = halfSine(float(int32_t(phase)) * toUnit);
    const float s = halfSine(float(int32_t(phase + 0x40000000u)) * toUnit);
    negatedCosine = 2.0f * (c * c - 0.5f);
    sine = 2.0f * (s * s - 0.5f);
}
} // namespace Duzar::Ruzave

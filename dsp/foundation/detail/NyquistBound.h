#pragma once

#include <algorithm>

namespace Duzar::Ruzave::NyquistBound
{
/** The highest design frequency, as a fraction of the rate: at Nyquist the designs reach the edge of
    stability (a pole on the unit circle, an infinite tangent) and beyond it they turn unstable or
    fold back. It stays above every corner the library designs at 44.1 kHz (20 kHz there is 0.454 of
    the rate), so that only the designs of lower rates are held. */
constexpr float highestFraction = 0.49f;

/** The highest design frequency, as a fraction of the rate, of a resonant design whose damping
    vanishes as it nears Nyquist (a section designed by sin ω, a tuned two-integrator loop): its
    poles crowd onto z = −1 there, ring and no longer cancel their zeros. Just over 20 kHz at
    44.1 kHz (0.45351), the highest such corner the library designs there. */
constexpr float highestResonantFraction = 0.4536f;

/** The frequency in Hz held at highestFraction of the rate. */
inline float held(float frequency, float sampleRate)
{
    return std::min(frequency, highestFraction * sampleRate);
}
} // namespace Duzar::Ruzave::NyquistBound

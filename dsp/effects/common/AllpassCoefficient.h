#pragma once

#include <algorithm>

namespace Duzar::Ruzave
{
// The swept first-order all-pass of the phasers takes its coefficient as ±(1 − ω), ω = 2π·f / rate:
// a fit that puts the pole on the unit circle at ω = 2 (f = rate / π), which a sweep designed in
// hertz passes at the lowest rates. Every sweep at 44.1 kHz and above stays under the bound (the
// widest, 10 kHz, is ω ≈ 1.42 there).

/** The highest ω the fit takes: the pole held at 0.9 of the unit circle. */
constexpr float highestAllpassOmega = 1.9f;

/** ω held where the all-pass built from it stays stable. */
inline float heldAllpassOmega(float omega)
{
    return std::min(omega, highestAllpassOmega);
}
} // namespace Duzar::Ruzave

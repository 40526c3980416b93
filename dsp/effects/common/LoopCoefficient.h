#pragma once

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
// The coefficient f of the two-integrator loop band += f·(x − low − d·band), low += f·band, held
// where the loop still works. A coefficient fitted as a corner frequency over the rate passes the
// loop's limits at the lowest rates, where the corner lies near or above Nyquist. Neither bound is
// reached by any design at 44.1 kHz and above.

/** Held at 95 % of √(d² + 4) − d, where the poles leave the unit circle (f·d stays under 2 then). */
inline float stableLoopCoefficient(float f, float damping)
{
    return std::min(f, 0.95f * (std::sqrt(damping * damping + 4.0f) - damping));
}

/** Held where the band output's gain at Nyquist, f / (2 − d·f − f²/2), equals its analogue peak
    1/d: f = 2(√(d² + 1) − d). For a loop inside a feedback path, which runs away well before the
    loop itself turns unstable. */
inline float flatLoopCoefficient(float f, float damping)
{
    return std::min(f, 2.0f * (std::sqrt(damping * damping + 1.0f) - damping));
}
} // namespace Duzar::Ruzave

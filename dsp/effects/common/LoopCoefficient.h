#pragma once

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
/** The coefficient f of the two-integrator loop band += f·(x − low − d·band), low += f·band, held
    where the loop still acts as the filter it is fitted as. A coefficient fitted as a corner
    frequency over the rate grows past that at the lowest rates: the band output's gain at Nyquist,
    f / (2 − d·f − f²/2), rises over its analogue peak 1/d, without bound as f nears √(d² + 4) − d,
    where the poles leave the unit circle (in a feedback path the loop runs away well before). It
    is held where that gain equals 1/d, f = 2(√(d² + 1) − d), which no design at 44.1 kHz and above
    reaches. */
inline float stableLoopCoefficient(float f, float damping)
{
    return std::min(f, 2.0f * (std::sqrt(damping * damping + 1.0f) - damping));
}
} // namespace Duzar::Ruzave

#pragma once

namespace Duzar::Ruzave
{
/** The band-limited triangles' corner correction over half a sample each side of a corner, at
    h (0 … 0.5) from it: 3/16 − h + 3/2 h² − h⁴, which meets 0 with a flat slope at h = 0.5. */
[[gnu::always_inline]] inline float triangleCorner(float h)
{
    const float h2 = h * h;
    return 0.1875f - h + 1.5f * h2 - h2 * h2;
}
} // namespace Duzar::Ruzave

#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** Two linear interpolations of a delay line half a sample apart, summed: at line position p with
    fraction f (0 ≤ f < 1) the reads at f and f + 0.5. The pair dulls the treble less unevenly as f
    sweeps than one read, and sums to twice the line's content at low frequencies. Reads line[p]
    to line[p + 2]. */
inline float doubleRead(const float* line, int32_t p, float f)
{
    const float a = line[p] + (line[p + 1] - line[p]) * f;
    float f2 = f + 0.5f;
    int32_t p2 = p;
    if (f2 > 1.0f)
    {
        f2 -= 1.0f;
        p2 = p + 1;
    }
    const float b = line[p2] + (line[p2 + 1] - line[p2]) * f2;
    return a + b;
}
} // namespace Duzar::Ruzave

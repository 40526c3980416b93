#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** A sine and cosine pair from a 32-bit phase accumulator: a whole cycle is 2^32 and the phase
    wraps by itself. The outputs come from an odd polynomial, with no table and no library sine. */
struct QuadratureOscillator
{
    /** Phase, increment and outputs to 0. */
    void reset();

    /** Advances the phase by the increment and refreshes sine and negatedCosine for it. */
    void step();

    /** sin(π·q/2) for q in −1 … 1. */
    static float halfSine(float q);

    uint32_t phase = 0;
    int32_t increment = 0;
    float sine = 0.0f;
    float negatedCosine = 0.0f;
};
} // namespace Duzar::Ruzave

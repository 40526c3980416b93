/*
 * Advances a triangle of movable peak by one sample and rounds each corner by correcting the
 * samples on both sides of it, the earlier one being held back in stored.
 */
#include "dsp/synthengines/voiceuser/modernanalog/SkewedTriangle.h"

#include "dsp/synthengines/voiceuser/modernanalog/TriangleCorner.h"

namespace Duzar::Ruzave
{
float SkewedTriangle::process(float b, float e)
{
    // The change of slope at a corner, per sample: e = 0.25 and b = 0.01 give (4 + 1.333) × 0.01 =
    // 0.0533.
    const float m = (1.0f / e + 1.0f / (1.0f - e)) * b;
    float now = stored;
    float next = 0.0f;
    phase += b;
    const bool below = phase < e;
    if (rising != below)
    {
        // When e itself has moved, the phase may lie more than a sample from the peak; the side
        // then changes without a correction.
        const float o = (phase - e) / b;
        if (o >= -1.0f && o <= 1.0f)
        {
            next -= m * triangleCorner(0.5f * o);
            now -= m * triangleCorner(0.5f * (1.0f - o));
        }
        rising = below;
    }
    float naive;
    if (phase >= 1.0f)
    {
        phase -= 1.0f;
        const float o = phase / b;
        next += m * triangleCorner(0.5f * o);
        now += m * triangleCorner(0.5f * (1.0f - o));
        rising = true;
        naive = phase / e;
    }
    else
        naive = phase < e ? phase / e : 1.0f - (phase - e) / (1.0f - e);
    stored = next + naive;
    return 2.0f * now - 1.0f;
}
} // namespace Duzar::Ruzave

/*
 * Follows a naive triangle and, when the phase passes 0.5 or 1, splits a corner correction between
 * the previous sample, held in stored, and the current one. process returns that held sample.
 */
#include "dsp/synthengines/voiceuser/modernanalog/BandLimitedTriangle.h"

#include "dsp/synthengines/voiceuser/modernanalog/TriangleCorner.h"

namespace Duzar::Ruzave
{
float BandLimitedTriangle::process(float b)
{
    float now = stored;
    float next = 0.0f;
    phase += b;
    const bool below = phase < 0.5f;
    if (rising != below)
    {
        // x is the time since the peak in samples: phase 0.52 at increment 0.1 gives 0.2.
        const float x = (phase - 0.5f) / b;
        if (x >= -1.0f && x <= 1.0f)
        {
            next -= 4.0f * b * triangleCorner(0.5f * x);
            now -= 4.0f * b * triangleCorner(0.5f * (1.0f - x));
        }
        rising = below;
    }
    float naive;
    if (phase >= 1.0f)
    {
        phase -= 1.0f;
        const float x = phase / b;
        next += 4.0f * b * triangleCorner(0.5f * x);
        now += 4.0f * b * triangleCorner(0.5f * (1.0f - x));
        rising = true;
        naive = 2.0f * phase;
    }
    else
        naive = rising ? 2.0f * phase : 1.0f - 2.0f * (phase - 0.5f);
    stored = next + naive;
    return 2.0f * now - 1.0f;
}
} // namespace Duzar::Ruzave

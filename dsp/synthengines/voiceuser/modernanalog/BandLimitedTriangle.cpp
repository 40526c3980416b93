#include "dsp/synthengines/voiceuser/modernanalog/BandLimitedTriangle.h"

namespace Duzar::Ruzave
{
namespace
{
/** The corner correction's shape over half a sample each side. */
float corner(float h)
{
    const float h2 = h * h;
    return 0.1875f - h + 1.5f * h2 - h2 * h2;
}
} // namespace

float BandLimitedTriangle::process(float b)
{
    float now = stored;
    float next = 0.0f;
    phase += b;
    const bool below = phase < 0.5f;
    if (rising != below)
    {
        const float x = (phase - 0.5f) / b;
        if (x >= -1.0f && x <= 1.0f)
        {
            next -= 4.0f * b * corner(0.5f * x);
            now -= 4.0f * b * corner(0.5f * (1.0f - x));
        }
        rising = below;
    }
    float naive;
    if (phase >= 1.0f)
    {
        phase -= 1.0f;
        const float x = phase / b;
        next += 4.0f * b * corner(0.5f * x);
        now += 4.0f * b * corner(0.5f * (1.0f - x));
        rising = true;
        naive = 2.0f * phase;
    }
    else
        naive = rising ? 2.0f * phase : 1.0f - 2.0f * (phase - 0.5f);
    stored = next + naive;
    return 2.0f * now - 1.0f;
}
} // namespace Duzar::Ruzave

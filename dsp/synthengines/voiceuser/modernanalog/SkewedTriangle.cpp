#include "dsp/synthengines/voiceuser/modernanalog/SkewedTriangle.h"

namespace Duzar::Ruzave
{
namespace
{
float corner(float h)
{
    const float h2 = h * h;
    return 0.1875f - h + 1.5f * h2 - h2 * h2;
}
} // namespace

float SkewedTriangle::process(float b, float e)
{
    const float m = (1.0f / e + 1.0f / (1.0f - e)) * b;
    float now = stored;
    float next = 0.0f;
    phase += b;
    const bool below = phase < e;
    if (rising != below)
    {
        const float o = (phase - e) / b;
        if (o >= -1.0f && o <= 1.0f)
        {
            next -= m * corner(0.5f * o);
            now -= m * corner(0.5f * (1.0f - o));
        }
        rising = below;
    }
    float naive;
    if (phase >= 1.0f)
    {
        phase -= 1.0f;
        const float o = phase / b;
        next += m * corner(0.5f * o);
        now += m * corner(0.5f * (1.0f - o));
        rising = true;
        naive = phase / e;
    }
    else
        naive = phase < e ? phase / e : 1.0f - (phase - e) / (1.0f - e);
    stored = next + naive;
    return 2.0f * now - 1.0f;
}
} // namespace Duzar::Ruzave

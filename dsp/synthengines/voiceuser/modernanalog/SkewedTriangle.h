#pragma once

namespace Duzar::Ruzave
{
/** A triangle rising from 0 to 1 over the phase 0 … e and falling back over e … 1, its corners
    rounded by fourth-order corrections spread over two samples, so it runs one sample late. At
    e = 0.5 it is the band-limited triangle. */
struct SkewedTriangle
{
    void reset(float startPhase, bool startRising)
    {
        phase = startPhase;
        stored = 0.0f;
        rising = startRising;
    }
    /** One sample at increment b with the peak at e (held by the caller to 2b … 1 − 2b): −1 … 1. */
    float process(float b, float e);

    float phase = 0.0f;
    float stored = 0.0f;
    bool rising = true;
};
} // namespace Duzar::Ruzave

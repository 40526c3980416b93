#pragma once

namespace Duzar::Ruzave
{
/** A triangle from 0 up to 1 and back over one phase cycle, its corners rounded by fourth-order
    polynomial corrections spread over two samples, so it runs one sample late. */
struct BandLimitedTriangle
{
    /** Starts at phase (0 … 1) with nothing stored, rising or falling as given. */
    void reset(float startPhase, bool startRising)
    {
        phase = startPhase;
        stored = 0.0f;
        rising = startRising;
    }
    /** One sample at increment (cycles a sample, above 0): the triangle as −1 … 1. */
    float process(float increment);

    float phase = 0.0f;
    float stored = 0.0f;
    bool rising = true;
};
} // namespace Duzar::Ruzave

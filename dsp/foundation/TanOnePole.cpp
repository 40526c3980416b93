/*
 * Prepares the one-pole filter's state and gain for the per-sample process.
 */
#include "dsp/foundation/TanOnePole.h"

#include "dsp/foundation/detail/TangentWarp.h"

namespace Duzar::Ruzave
{
bool TanOnePole::init(float rate)
{
    state = 0.0f;
    initSlots(rate);
    return true;
}

void TanOnePole::setCutoff(float hz)
{
    if (hz == cutoff) return;
    cutoff = hz;
    recompute();
}

void TanOnePole::recompute()
{
    const float t = TangentWarp::gain(cutoff, sampleRate, halfPeriod);
    // Solves the trapezoidal feedback in closed form: t = 1 gives 0.5.
    g = t / (1.0f + t);
}
} // namespace Duzar::Ruzave

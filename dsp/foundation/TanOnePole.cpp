#include "dsp/foundation/TanOnePole.h"

#include "dsp/foundation/detail/TangentWarp.h"

#include <algorithm>

namespace Duzar::Ruzave
{
bool TanOnePole::init(float rate)
{
    state = 0.0f;
    sampleRate = rate;
    halfPeriod = TangentWarp::halfPeriodOf(rate);
    std::fill(outputs, outputs + slotCount, 0.0f);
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
    g = t / (1.0f + t);
}
} // namespace Duzar::Ruzave

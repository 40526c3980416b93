#include "dsp/foundation/TanStateVariableFilter.h"

#include "dsp/foundation/detail/TangentWarp.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
bool TanStateVariableFilter::init(float rate)
{
    initSlots(rate);
    s1 = s2 = 0.0f;
    return true;
}

void TanStateVariableFilter::setCutoffAndResonance(float hz, float resonance)
{
    const float newQ = (resonance - 1.0f) * 24.293f + 0.707f;
    if (hz == cutoff && newQ == q) return;
    cutoff = hz;
    q = newQ;
    recompute();
}

void TanStateVariableFilter::recompute()
{
    // A resonance below about 0.97 would give q <= 0 and divide by it.
    const float safeQ = std::max(q, 0.01f);
    g = TangentWarp::gain(cutoff, sampleRate, halfPeriod);
    normaliser = 1.0f / (1.0f + g / safeQ + g * g);
    // Above q 24.9 the damping leaves the high-pass equation, so the filter rings at its cutoff.
    damping = safeQ > 24.9f ? g : 1.0f / safeQ + g;
    const float r = cutoff > 0.0f ? 0.5f * sampleRate / cutoff : 0.0f;
    const float scaleDenominator = g * r * r;
    mixScale = scaleDenominator > 0.0f && std::isfinite(scaleDenominator) ? 1.0f / scaleDenominator : 0.0f;
}
} // namespace Duzar::Ruzave

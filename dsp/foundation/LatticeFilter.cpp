/*
 * Runs a lattice recursion in place over interleaved samples, all-pole or all-zero, with one
 * history row per channel in a single vector. setup() has to come first, since both process
 * methods return at once while that vector is empty. Both get their row from rowForNextSample(),
 * so they share the histories and a channel position that carries on from call to call.
 */
#include "dsp/foundation/LatticeFilter.h"

#include <algorithm>

namespace Duzar::Ruzave
{
LatticeFilter::LatticeFilter() = default;

void LatticeFilter::setup(const float* newCoefficients, int64_t newOrder, const float* newGain,
                          int64_t newChannels)
{
    newChannels = std::max<int64_t>(1, newChannels);
    newOrder = std::max<int64_t>(0, newOrder);
    // The empty check makes the first call allocate even for the default shape; later, an
    // unchanged shape keeps the history running through a coefficient change.
    const bool sameShape = newChannels == channels && newOrder == order && !state.empty();
    channels = newChannels;
    gain = newGain;
    coefficients = newCoefficients;
    if (sameShape) return;
    order = newOrder;
    state.assign(static_cast<size_t>((channels + 2) * (order + 1)), 0.0f);
}

void LatticeFilter::clear()
{
    // The work rows can keep old values: processAllZero() writes each of their places before
    // reading it.
    std::fill(state.begin(), state.begin() + std::min<size_t>(state.size(), channels * (order + 1)), 0.0f);
}

float* LatticeFilter::rowForNextSample()
{
    if (channels > 1)
    {
        if (++channelIndex >= channels) channelIndex = 0;
        return state.data() + channelIndex * (order + 1);
    }
    return state.data();
}

void LatticeFilter::processAllPole(float* samples, int64_t frames, int64_t stride)
{
    if (state.empty() || (coefficients == nullptr && order > 0)) return;
    const float g = gain != nullptr ? *gain : 1.0f;
    const float* k = coefficients;
    for (int64_t n = 0; n < frames; ++n)
    {
        float* s = rowForNextSample();
        float& sample = samples[n * stride];
        float y = sample * g;
        for (int64_t i = order - 1; i >= 0; --i)
        {
            // Counting i down means s[i] still holds the previous sample's value here. With order
            // 1, k[0] = 0.5 and gain 1, the inputs 1, 0 come out as 1, -0.5.
            y -= k[i] * s[i];
            s[i + 1] = k[i] * y + s[i];
        }
        s[0] = y;
        sample = y;
    }
}

void LatticeFilter::processAllZero(float* samples, int64_t frames, int64_t stride)
{
    if (state.empty() || (coefficients == nullptr && order > 0)) return;
    const float g = gain != nullptr ? *gain : 1.0f;
    const float* k = coefficients;
    float* forward = state.data() + channels * (order + 1);
    float* backward = forward + (order + 1);
    for (int64_t n = 0; n < frames; ++n)
    {
        float* p = rowForNextSample();
        float& sample = samples[n * stride];
        forward[0] = backward[0] = sample;
        for (int64_t i = 0; i < order; ++i)
        {
            forward[i + 1] = k[i] * p[i] + forward[i];
            backward[i + 1] = k[i] * forward[i] + p[i];
            // Stored last, because both lines above need p[i] from this channel's previous sample.
            p[i] = backward[i];
        }
        sample = g * forward[order];
    }
}
} // namespace Duzar::Ruzave

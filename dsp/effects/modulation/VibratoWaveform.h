#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** The wobble wave that the double vibrato and the volume modulation read: one period of a smooth
    odd wave close to −sin, with a slightly deeper, earlier trough and crest than a sine and a
    small second harmonic, as a worn tape transport moves. Built once when the library loads. */
class VibratoWaveform
{
public:
    static constexpr int32_t points = 10000;

    /** points values, then two guard values repeating the first two, so that a read at any
        position 0 … points needs no wrap. */
    static const float* table() { return values; }

    /** The wave at phase 0 … 1 (one period), linearly interpolated between table points. A phase
        outside that range (or NaN) is read at the nearer end. */
    static float at(float phase)
    {
        float q = phase * float(points);
        q = q > 0.0f ? (q < float(points) ? q : float(points)) : 0.0f;
        const int32_t j = int32_t(q);
        const float f = q - float(j);
        const float* w = table();
        return (1.0f - f) * w[j] + f * w[j + 1];
    }

private:
    /** Filled while the library loads, never on first use: the audio thread must not pay for it. */
    static float values[points + 2];
    static const bool built;
    static bool build();
};
} // namespace Duzar::Ruzave

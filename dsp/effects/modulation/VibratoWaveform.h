#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** The wobble wave that the double vibrato and the volume modulation read: one period of a smooth
    odd wave close to −sin, with a slightly deeper, earlier trough and crest than a sine and a
    small second harmonic, as a worn tape transport moves. Built once, by the first effect made
    that reads it: a process that makes none never computes it. */
class VibratoWaveform
{
public:
    static constexpr int32_t points = 10000;

    /** Builds the table unless it is built already. Every effect that reads it calls this when it
        is made, so the audio thread never pays for the build. */
    static void prepare()
    {
        static const bool built = build();
        (void)built;
    }

    /** points values, then two guard values repeating the first two, so that a read at any
        position 0 … points needs no wrap. */
    static const float* table()
    {
        prepare();
        return values;
    }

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
    static float values[points + 2];
    static bool build();
};
} // namespace Duzar::Ruzave

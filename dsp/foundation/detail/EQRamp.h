#pragma once

#include <algorithm>

namespace Duzar::Ruzave::EQRamp
{
// The ramp rule that the equaliser band and the smoothed gain share: a position that starts at 1 and
// approaches -0.2 exponentially, clipped at 0, so it ends in a finite time of about 20 ms at any rate.

constexpr float lowestRate = 32000.0f;
constexpr float goal = -0.2f;

/** The rate the ramps are sized for: sr, but at least 32000 Hz (NaN counts as too low). */
inline float effectiveRate(float sr)
{
    return !(sr >= lowestRate) ? lowestRate : sr;
}

inline float rate(float sr)
{
    return 89.37601f / sr;
}

inline float advance(float position, float rampGoal, float rampRate)
{
    return std::max(0.0f, position + (rampGoal - position) * rampRate);
}

/** A gain kept within -48 ... 48 dB, with magnitudes below 0.1 dB (and NaN) counted as 0. */
inline float boundedGainDb(float db)
{
    if (!(db > -0.1f && db < 0.1f) && db == db) return std::clamp(db, -48.0f, 48.0f);
    return 0.0f;
}
} // namespace Duzar::Ruzave::EQRamp

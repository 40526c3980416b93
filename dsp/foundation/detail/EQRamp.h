#pragma once

#include <algorithm>
#include <cstdint>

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
/** The bookkeeping around a posted setting that the equaliser band and the smoothed gain share:
    which setting is active, which one a ramp moves to and which one waits, and where the ramp
    stands. The owners keep the values themselves and ramp them by the position. */
struct Schedule
{
    /** Posts a setting that changes the signal or not: true when it waits for the next ramp,
        false when changes are not deferred and the owner makes it active at once. */
    bool post(bool nonUnity)
    {
        postedNonUnity = nonUnity;
        if (deferChanges)
        {
            hold = false;
            ++changeCount;
            return true;
        }
        activeNonUnity = rampNonUnity = nonUnity;
        return false;
    }

    /** Starts a ramp toward the posted setting when one waits and no hold keeps it back; the owner
        then moves its ramp from the active values to the posted ones. */
    bool startPending()
    {
        if (changeCount == appliedCount || hold) return false;
        appliedCount = changeCount;
        ramping = true;
        rampPosition = 1.0f;
        rampNonUnity = postedNonUnity;
        return true;
    }

    /** After a ramping block: true when the ramp has ended, its target now the active setting. */
    bool finishIfDone()
    {
        if (rampPosition != 0.0f) return false;
        ramping = false;
        activeNonUnity = rampNonUnity;
        return true;
    }

    bool activeNonUnity = false;
    bool rampNonUnity = false;
    bool postedNonUnity = false;
    bool ramping = false;
    std::int64_t changeCount = 0;
    std::int64_t appliedCount = 0;
    float rampPosition = 0.0f;
    float rampRate = 89.37601f / 44100.0f;
    float rampGoal = goal;
    bool hold = false;
    bool deferChanges = true;
};
} // namespace Duzar::Ruzave::EQRamp

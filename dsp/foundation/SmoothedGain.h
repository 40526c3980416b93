#pragma once

#include "dsp/foundation/detail/EQRamp.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A gain stage in decibels for two or five channels. A new gain is posted and ramped in over about
    20 ms by the next processing call that is not already ramping, as the equaliser band does. */
class SmoothedGain
{
public:
    SmoothedGain() = default;

    /** Back to unity with the ramp sized for sr (at least 32000 Hz). */
    void setSampleRate(float sr);

    /** Sets the gain (-48 ... 48 dB; below 0.1 dB in magnitude counts as 0); answers the linear factor. */
    float setGainDb(float db);

    /** Inputs and outputs may be the same buffers. */
    void processStereo(const float* inL, const float* inR, float* outL, float* outR, std::int64_t frames);
    void processFiveChannels(const float* const* inputs, float* const* outputs, std::int64_t frames);

    /** false: gain changes take effect at once instead of being ramped in. */
    void setDeferChanges(bool defer) { schedule.deferChanges = defer; }
    /** While set, a posted gain waits; the next posted gain clears it. */
    void setHold(bool held) { schedule.hold = held; }

    float currentFactor() const { return currentGain; }
    bool isRamping() const { return schedule.ramping; }

private:
    template <int channels>
    void process(const float* const* inputs, float* const* outputs, std::int64_t frames);

    float currentGain = 1.0f;
    float rampBase = 1.0f;
    float rampDelta = 0.0f;
    float postedGain = 1.0f;
    EQRamp::Schedule schedule;
    float gainDb = 0.0f;
};
} // namespace Duzar::Ruzave

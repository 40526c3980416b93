/*
 * Scales two or five channels by one shared gain. setGainDb posts a linear factor, and process
 * picks up a deferred one at the end of a call that was not ramping, so that block still plays at
 * the old gain and the ramp is computed from the posted factor afterwards.
 */
#include "dsp/foundation/SmoothedGain.h"

#include "dsp/foundation/detail/EQRamp.h"

#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
void SmoothedGain::setSampleRate(float sr)
{
    *this = SmoothedGain();
    // Set after the assignment above, which also wipes the schedule, its defer and hold settings
    // included.
    schedule.rampRate = EQRamp::rate(EQRamp::effectiveRate(sr));
}

float SmoothedGain::setGainDb(float db)
{
    gainDb = EQRamp::boundedGainDb(db);
    const float linear = std::pow(10.0f, gainDb / 20.0f);
    const bool nonUnity = gainDb != 0.0f;
    if (!schedule.post(nonUnity))
    {
        // When the change is not deferred, a zero delta makes even a ramp under way yield the new
        // gain.
        rampDelta = 0.0f;
        currentGain = rampBase = linear;
    }
    postedGain = linear;
    return linear;
}

namespace
{
// Four samples read before four are written: one vector step, whether or not out is in.
void applyGain(const float* in, float* out, std::int64_t frames, float gain)
{
    std::int64_t i = 0;
    for (; i + 4 <= frames; i += 4)
    {
        const float a = in[i] * gain, b = in[i + 1] * gain, c = in[i + 2] * gain, d = in[i + 3] * gain;
        out[i] = a;
        out[i + 1] = b;
        out[i + 2] = c;
        out[i + 3] = d;
    }
    for (; i < frames; ++i)
        out[i] = in[i] * gain;
}
} // namespace

template <int channels>
void SmoothedGain::process(const float* const* inputs, float* const* outputs, std::int64_t frames)
{
    // A negative count would turn into a huge size in the memmove below.
    frames = frames > 0 ? frames : 0;
    if (schedule.ramping)
    {
        float position = schedule.rampPosition;
        float gain = currentGain;
        for (std::int64_t i = 0; i < frames; ++i)
        {
            position = EQRamp::advance(position, schedule.rampGoal, schedule.rampRate);
            // Position 1 is the old gain and 0 the new one: from 1.0 to 0.5 the base is 0.5 and
            // the delta 0.5, so position 0.4 gives 0.7.
            gain = position * rampDelta + rampBase;
            for (int c = 0; c < channels; ++c)
                outputs[c][i] = inputs[c][i] * gain;
        }
        schedule.rampPosition = position;
        currentGain = gain;
        // Lands exactly on the target, whatever position is left over.
        if (schedule.finishIfDone()) currentGain = rampBase;
        return;
    }

    for (int c = 0; c < channels; ++c)
    {
        const float* in = inputs[c];
        float* out = outputs[c];
        if (schedule.activeNonUnity)
            applyGain(in, out, frames, currentGain);
        else if (in != out)
            std::memmove(out, in, static_cast<std::size_t>(frames) * sizeof(float));
    }
    if (schedule.startPending())
    {
        rampBase = postedGain;
        rampDelta = currentGain - postedGain;
    }
}

void SmoothedGain::processStereo(const float* inL, const float* inR, float* outL, float* outR,
                                 std::int64_t frames)
{
    const float* const inputs[2] = {inL, inR};
    float* const outputs[2] = {outL, outR};
    process<2>(inputs, outputs, frames);
}

void SmoothedGain::processFiveChannels(const float* const* inputs, float* const* outputs, std::int64_t frames)
{
    process<5>(inputs, outputs, frames);
}
} // namespace Duzar::Ruzave

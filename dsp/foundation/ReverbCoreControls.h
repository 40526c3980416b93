#pragma once

#include "dsp/foundation/FadedChange.h"
#include "dsp/foundation/UnitRange.h"

#include <algorithm>
#include <cstdint>

namespace Duzar::Ruzave
{
/** The ambience crossfade law shared by the reverb cores: 0.35x³ + 1 − 1.35x² (1 at 0, 0 at 1,
    0.70625 at 0.5). */
inline float ambienceGain(float x)
{
    return 0.35f * x * x * x + 1.0f - 1.35f * x * x;
}

/** The feedback of one band (low or high) of the reverb cores: 0 at a band setting of 0.5, rising
    toward 0.7·(1 − time) above it and falling toward −0.7·time below it. */
inline float bandFeedbackGain(float band, float time)
{
    return 0.7f * (band - 0.5f) * 2.0f * (band > 0.5f ? 1.0f - time : time);
}

/** Rates below 32000 Hz (and rates that are not numbers) size lines and ramps as 32000 Hz; rates
    above 10 MHz, which no host runs, as 10 MHz, so that every line size stays a valid integer. */
inline float reverbSampleRate(float sampleRate)
{
    if (!(sampleRate >= 32000.0f)) return 32000.0f;
    return sampleRate < 1.0e7f ? sampleRate : 1.0e7f;
}

/** What the stereo and the animated reverb core control alike: the three-band feedback law and the
    posted density and room-size changes, which are made under a fade of the tail to silence and
    back (about 20 ms each way) because they need new gains or delays. `Core` supplies
    applyDensity() and applyRoomSize(), which read density and roomSize; it calls stepFade() once a
    sample before its chains run and finishResize() once a block. All controls are normalised
    (0 … 1). */
template <class Core> class ReverbCoreControls
{
public:
    /** Posted: heard from the middle of the next resize, when the tail has faded out. */
    void setDensity(float newDensity)
    {
        newDensity = unitRange(newDensity);
        if (fade.post())
        {
            pendingDensity = newDensity;
            return;
        }
        density = pendingDensity = newDensity;
        core().applyDensity();
    }
    void setRoomSize(float newRoomSize)
    {
        newRoomSize = unitRange(newRoomSize);
        if (fade.post())
        {
            pendingRoomSize = newRoomSize;
            return;
        }
        roomSize = pendingRoomSize = newRoomSize;
        core().applyRoomSize();
    }
    void setTime(float newTime)
    {
        time = unitRange(newTime);
        updateFeedback();
    }
    void setTimeLow(float newTimeLow)
    {
        timeLow = unitRange(newTimeLow);
        updateFeedback();
    }
    void setTimeHigh(float newTimeHigh)
    {
        timeHigh = unitRange(newTimeHigh);
        updateFeedback();
    }
    void updateFeedback()
    {
        feedback = 0.7f * time;
        lowFeedback = bandFeedbackGain(timeLow, time);
        highFeedback = bandFeedbackGain(timeHigh, time);
    }

    float getSampleRate() const { return sampleRate; }
    float getDensity() const { return density; }
    float getRoomSize() const { return roomSize; }
    bool isResizing() const { return fade.fading; }
    /** While live (after setSampleRate), density and room-size changes wait for a fade; an owner
        that re-applies its settings in prepare clears this, then sets it again. */
    void setLive(bool live) { fade.deferChanges = live; }
    /** No change waits and no fade runs: an owner's tail may stop. */
    bool isIdle() const { return fade.isIdle(); }
    bool isFadingOut() const { return fade.fadingOut; }
    float getFadeLevel() const { return fade.level; }
    float getFeedback() const { return feedback; }
    float getLowFeedback() const { return lowFeedback; }
    float getHighFeedback() const { return highFeedback; }

protected:
    /** The controls' part of setSampleRate (after sampleRate is set): no fade, no posted change,
        defaults for the feedback law, density and room size applied at once. */
    void resetControls()
    {
        fade.reset(sampleRate);
        density = pendingDensity = roomSize = pendingRoomSize = 1.0f;
        time = timeLow = timeHigh = 0.5f;
        setDensity(1.0f);
        setRoomSize(1.0f);
        feedback = 0.35f;
        lowFeedback = highFeedback = 0.0f;
    }

    /** One sample of the fade ramp. */
    void stepFade() { fade.step(); }

    /** At a block's end: starts a fade for a posted change, or, once the tail is out, applies it
        and fades back in. */
    void finishResize()
    {
        // The tail is down to -100 dB: new gains and delays cannot click.
        fade.finishBlock(
            [this]
            {
                density = pendingDensity;
                core().applyDensity();
                roomSize = pendingRoomSize;
                core().applyRoomSize();
            });
    }

    float sampleRate = 44100.0f;
    float density = 1.0f, pendingDensity = 1.0f;
    float roomSize = 1.0f, pendingRoomSize = 1.0f;
    float time = 0.5f, timeLow = 0.5f, timeHigh = 0.5f;
    float feedback = 0.35f, lowFeedback = 0.0f, highFeedback = 0.0f;
    /** The density and room-size changes' fade. */
    FadedChange fade{0.00001f, 0.99999f};

private:
    Core& core() { return static_cast<Core&>(*this); }
};
} // namespace Duzar::Ruzave

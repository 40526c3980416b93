#pragma once

#include "dsp/patch/synthsupport/ModulatorParams.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** One voice of an LFO: where it is on the shared shape, at what pace, and its delay and fade-in.
    The owner advances it once per control tick. */
class Modulator
{
public:
    /** Starts the voice on params: random rate, depth and start drawn, phase from the trigger mode. */
    void start(ModulatorParams* params, bool firstNote);
    /** Moves to the next segment, looping or stopping on the last point. */
    void nextSegment();
    /** At note end: plays out the points after the loop, when there are any. */
    void releaseLoop();
    /** Steps back and holds the level of the segment it was in. */
    void holdPrevious();
    /** Re-reads the rate and the on switch when the parameters' version changed. */
    void updateRate();

    /** One tick; returns the output. During the delay the output is 0 and the shape stands still. */
    float tick()
    {
        if (fadeLevel < 1.0f)
        {
            fadeLevel += fadeStepVoice;
            if (fadeLevel < 0.0f) return 0.0f;
            if (fadeLevel > 1.0f) fadeLevel = 1.0f;
        }
        remaining -= increment;
        if (remaining < 0.0f) nextSegment();
        return (remaining * negSlope + endValue) * fadeLevel;
    }

    float endValue = 0.0f;
    float negSlope = 0.0f;
    float remaining = 0.0f;
    float increment = 0.0f;
    float fadeLevel = 0.0f;
    float fadeStepVoice = 0.0f;
    int32_t segment = 0;
    double rateFactor = 1.0;
    float depthFactor = 1.0f;
    ModulatorParams* params = nullptr;
    int32_t seenVersion = 0;

private:
    void drawFactors();
    /** endValue and negSlope for the current segment. */
    void aimAtSegment();
    /** Stays on point index: its level, no slope. */
    void stopOn(int32_t point);
};
} // namespace Duzar::Ruzave

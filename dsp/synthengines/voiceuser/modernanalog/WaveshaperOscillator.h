#pragma once

#include "dsp/synthengines/voiceuser/modernanalog/BandLimitedTriangle.h"
#include "dsp/synthengines/voiceuser/modernanalog/SkewedTriangle.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A skewed band-limited triangle through a blend of shaping curves, a drive into a folding
    curve, a low-pass and a second drive into a second folding curve, blended with a sine made
    from a plain triangle. The curve selection and the drives fall back toward neutral as the
    start frequency rises. */
class WaveshaperOscillator
{
public:
    void prepare(float sampleRate, float initialPhase);
    /** P1 curve selection, P2 peak position, P3 and P5 the drives, P4 low-pass (100 … 20000 Hz),
        P6 shaped/sine blend, all 0 … 1; f0 the start frequency (Hz). */
    void setParameters(bool restart, float p1, float p2, float p3, float p4, float p5, float p6,
                       float startFrequency);
    /** One sample at F (Hz). */
    float render(float frequency);

    /** The blend of curves n and n + 1 (selection n + φ) at t (−1 … 1, any overshoot read
        within the tables). */
    static float shape(float t, float selection);

    float selectionTarget() const { return targets[0]; }
    float drive1Target() const { return targets[1]; }
    float drive2Target() const { return targets[2]; }
    float peakPosition() const { return smoothed[4]; }

private:
    SkewedTriangle skewed;
    BandLimitedTriangle plain;
    float sampleRate = 48000.0f;
    // selection, drive 1, drive 2, sine blend, peak position, low-pass coefficient
    float targets[6] = {1.99995f, 0.03f, 0.03f, 0.0f, 0.5f, 1.0f};
    float smoothed[6] = {1.99995f, 0.03f, 0.03f, 0.0f, 0.5f, 1.0f};
    float lowPass = 0.0f;
    float smoothing = 0.0f;
    int32_t countdown = 1;
    int32_t period = 4;
};
} // namespace Duzar::Ruzave

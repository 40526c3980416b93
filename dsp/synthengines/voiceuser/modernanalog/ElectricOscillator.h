#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** An electric-piano pickup: a polynomial sine and its half-cycle-shifted twin, each with a
    "tine" partial added, through a two-term rational pickup curve, DC-tracked. Phases run over
    −1 … 1 (one cycle is 2); the tine phase runs on from one note to the next. */
class ElectricOscillator
{
public:
    void prepare(float sampleRate);
    /** P1 drive, P2 pickup balance, P3 and P4 the pickup curve's widths, P5 tine ratio (up to 16),
        P6 tine level, all 0 … 1; f0 the start frequency (Hz), above which the tine fades out. */
    void setParameters(bool restart, float p1, float p2, float p3, float p4, float p5, float p6,
                       float startFrequency);
    /** One sample at F (Hz). */
    float render(float frequency);

    float tineLevelTarget() const { return tineTarget; }
    float tineRatio() const { return ratio; }

private:
    float sampleRate = 48000.0f;
    float phase = 0.0f;
    float tinePhase = 0.0f;
    int32_t countdown = 1;
    int32_t period = 4;
    float driveTarget = 0.0f, drive = 0.0f;
    float w1 = 0.0f, w2 = 0.0f, dPrime = 0.002f, d2 = 0.0005f, ePrime = 0.0f, e2 = 0.0f;
    float ratio = 1.0f;
    float tineTarget = 0.0f, tine = 0.0f;
    float tracker = 0.0f;
    float smoothing = 0.0f;
    float dcCoefficient = 0.0f;
};
} // namespace Duzar::Ruzave

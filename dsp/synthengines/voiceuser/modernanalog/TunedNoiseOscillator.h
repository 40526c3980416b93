#pragma once

#include "dsp/foundation/SmoothedOnePole.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** Crackles, short bursts and steady noise, sent through a smoothed low-pass and through a
    four-stage resonant filter tuned to the played frequency, mixed from one to the other by P1.
    Left and right draw their own noise. */
class TunedNoiseOscillator
{
public:
    void prepare(float sampleRate);
    /** P1 tuned mix, P2 steady noise, P3 crackles, P4 bursts, P5 crackle density, P6 burst rate,
        all 0 … 1. A restart designs the low-pass at once and starts a burst on the next sample. */
    void setParameters(bool restart, float p1, float p2, float p3, float p4, float p5, float p6);
    /** One sample at the played frequency F (Hz): left and right, and 0.58 × left returned. */
    float render(float frequency, float* left, float* right);

    /** The low-pass's designed coefficient and the two mix gains (low-passed, resonant). */
    float lowPassCoefficient() const { return lowPass.coefficient(); }
    float lowPassMix() const { return mixLow; }
    float resonantMix() const { return mixBand; }

private:
    /** The left and right four-stage resonant filters, side by side in the lanes of a vector
        (left first, two lanes spare). */
    struct Resonators
    {
        /** Far above anything the stable filter reaches from the loudest crackles and bursts. */
        static constexpr float runawayLevel = 1000.0f;
        alignas(16) float s[4][4] = {};
        alignas(16) float previousInput[4] = {};
        void process(float inLeft, float inRight, float a, float feedback, float& outLeft, float& outRight);
    };

    SmoothedOnePole lowPass;
    int32_t controlPeriod = 8;
    int32_t countdown = 1;
    float sampleRate = 48000.0f;
    int32_t burstWait = 0;
    int32_t burstLength = 0;
    float burstLevel = 0.0f;
    float burstLengthScale = 0.0f;
    float burstWaitScale = 0.0f;
    float noiseLevel = 0.0f;
    float resonantNoiseLevel = 0.0f;
    float burstGain = 0.0f;
    float resonantBurstGain = 0.0f;
    float crackleProbability = 0.0f;
    float crackleGain = 0.0f;
    float resonantCrackleGain = 0.0f;
    float resonanceScale = 0.8f;
    float mixLow = 1.0f;
    float mixBand = 0.0f;
    float coefficient = 0.0f;
    float feedback = 0.0f;
    Resonators resonators;
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/patch/synthsupport/SynthFilterStage.h"

namespace Duzar::Ruzave
{
/** The two-pole zero-delay-feedback filter of the analogue-model synth engines: a Sallen-Key-type
    resonant low-pass and high-pass computed in one pass from six one-pole stages (A, B, C for the
    low-pass path, D, E, F for the high-pass path). One per voice and channel; cutoff and resonance
    change at control rate. */
class SynthFilter
{
public:
    static constexpr int slotCount = 16;
    enum Slot
    {
        lowPassSlot = 1,
        highPassSlot = 5,
        shelfLowPassSlot = 15,
    };

    /** Prepares every stage, clears the states and forgets the cutoff, so that the next
        setCutoffResonance always computes. */
    void prepare(float sampleRate);
    /** Sets every stage's state to value: restarts a voice without a click. */
    void setState(float value);
    /** fc as a fraction of the sample rate (held within 0 ... 0.49: the warp is infinite at half the
        rate), resonance 0 ... 1. Returns false, computing nothing, when both equal the values of the
        last call. */
    bool setCutoffResonance(float fc, float resonance);
    /** Recomputes the coefficients from the stored cutoff and K. */
    void update();

    /** One sample; returns the output slots. */
    const float* process(float x)
    {
        // Low-pass path: B's input solves the loop through C in closed form (states before update).
        const float shelfA = A.process(x).shelf;
        const float u = (C.beta * C.state + B.beta * B.state + shelfA) * alpha0;
        const SynthFilterStage::Outputs& b = B.process(u);
        slots[lowPassSlot] = K * b.lowPass;
        slots[shelfLowPassSlot] = K * b.shelf;
        C.lowPassOf(slots[lowPassSlot]);

        const float highD = D.process(x).highPass;
        slots[highPassSlot] = (F.beta * F.state + E.beta * E.state + highD) * alpha0 * K;
        const float highE = E.process(slots[highPassSlot]).highPass;
        F.lowPassOf(highE);

        if (K > 0.0f)
        {
            slots[lowPassSlot] *= inverseK;
            slots[shelfLowPassSlot] *= inverseK;
            slots[highPassSlot] *= inverseK;
        }
        return slots;
    }

    const float* outputSlots() const { return slots; }
    float getK() const { return K; }
    float getAlpha0() const { return alpha0; }

    SynthFilterStage A, B, C, D, E, F;

private:
    float slots[slotCount] = {};
    /** Normalised fc / fs as last given; -1 after prepare so that the first set always computes. */
    float cutoff = -1.0f;
    float resonance = -1.0f;
    float K = 0.707f;
    float inverseK = 1.0f / 0.707f;
    float G = 0.0f;
    float alpha0 = 1.0f;
    float g = 0.0f;
};
} // namespace Duzar::Ruzave

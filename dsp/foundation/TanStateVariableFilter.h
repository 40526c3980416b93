#pragma once

#include "dsp/foundation/TanFilterSlots.h"

namespace Duzar::Ruzave
{
/** The two-state (state-variable) filter in trapezoidal form with a tangent-warped cutoff and a
    resonance: low-pass, high-pass, band-pass, notch and one mix, written into fixed output slots. */
class TanStateVariableFilter : public TanFilterSlots
{
public:
    enum Slot
    {
        lowPassSlot = 1,
        highPassSlot = 5,
        bandPassSlot = 8,
        notchSlot = 10,
        lowPlusBandSlot = 15,
    };

    /** Clears the states and the outputs for sampleRate; the cutoff and the resonance stay. */
    bool init(float sampleRate);
    /** resonance 1 is Butterworth (q 0.707), 2 rings (q 25); nothing is recomputed when neither the
        cutoff nor the resulting q changes. */
    void setCutoffAndResonance(float hz, float resonance);
    void recompute();

    void process(float x)
    {
        const float hp = (x - damping * s1 - s2) * normaliser;
        const float u = g * hp;
        const float bp = s1 + u;
        const float w = g * bp;
        const float lp = s2 + w;
        outputs[lowPassSlot] = lp;
        outputs[highPassSlot] = hp;
        outputs[bandPassSlot] = bp;
        outputs[notchSlot] = hp + lp;
        outputs[lowPlusBandSlot] = lp + mixScale * s1;
        s1 = bp + u;
        s2 = lp + w;
    }

private:
    float q = 0.0f;
    float s1 = 0.0f;
    float s2 = 0.0f;
    float damping = 0.0f;
    float mixScale = 0.0f;
    float normaliser = 0.0f;
};
} // namespace Duzar::Ruzave

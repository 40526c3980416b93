#pragma once

#include "dsp/foundation/TanFilterSlots.h"

namespace Duzar::Ruzave
{
/** A one-pole filter in trapezoidal (topology-preserving) form with a tangent-warped cutoff: low-pass,
    high-pass and two mixes from one state, written into fixed output slots. */
class TanOnePole : public TanFilterSlots
{
public:
    enum Slot
    {
        lowPassSlot = 0,
        highPassSlot = 4,
        lowMinusHighSlot = 12,
        lowPlusScaledHighSlot = 14,
    };

    /** Clears the state and the outputs for sampleRate; the cutoff and its gain stay. */
    bool init(float sampleRate);
    void setState(float value) { state = value; }
    /** Recomputes the gain only when hz differs from the cutoff in use. */
    void setCutoff(float hz);
    void recompute();

    void process(float x)
    {
        const float v = (x - state) * g;
        const float lp = state + v;
        const float hp = x - lp;
        outputs[lowPassSlot] = lp;
        outputs[highPassSlot] = hp;
        outputs[lowMinusHighSlot] = lp - hp;
        outputs[lowPlusScaledHighSlot] = lp + g * hp;
        state = lp + v;
    }

private:
    float state = 0.0f;
};
} // namespace Duzar::Ruzave

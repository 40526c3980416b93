#pragma once

namespace Duzar::Ruzave
{
/** What the tangent-warped trapezoidal filters share: the rate they run at, the warp's half
    period, the cutoff and its gain, and the fixed output slots each writes its responses into. */
class TanFilterSlots
{
public:
    static constexpr int slotCount = 18;

    /** The 18 output slots; those this filter does not fill stay 0. */
    const float* outputSlots() const { return outputs; }
    float output(int slot) const { return outputs[slot]; }

protected:
    /** Takes the rate and its half period and clears every slot. */
    void initSlots(float rate);

    float outputs[slotCount] = {};
    float sampleRate = 0.0f;
    float halfPeriod = 0.0f;
    float cutoff = 0.0f;
    float g = 0.0f;
};
} // namespace Duzar::Ruzave

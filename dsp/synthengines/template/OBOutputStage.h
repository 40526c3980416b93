#pragma once

#include "dsp/foundation/FourLanes.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The OB synth's output path: two half-band decimator stages (11-tap half-band filter,
    y[n] = c3·x[2n] + c2·x[2n−2] + c1·x[2n−4] + c0·x[2n−5] + c1·x[2n−6] + c2·x[2n−8] + c3·x[2n−10]),
    a DC blocker and the unison gain. Left and right run together in lanes 0 and 1 of four-float
    vectors. A plain value: no heap, no lock. */
class OBOutputStage
{
public:
    using Lanes = Vuvazi::Dsp::FourLanes;

    static constexpr float c0 = 0.5f;
    static constexpr float c1 = 0.30057803f;
    static constexpr float c2 = -0.06358381f;
    static constexpr float c3 = 0.013005780f;

    /** One half-band stage: one output from two inputs, e the earlier, o the later. */
    struct HalfBand
    {
        Lanes next(Lanes e, Lanes o) { return step(s0, s1, s2, s3, s4, e, o); }
        /** The same on states the caller holds, for a loop that keeps them in registers. */
        [[gnu::always_inline]] static Lanes step(Lanes& s0, Lanes& s1, Lanes& s2, Lanes& s3, Lanes& s4,
                                                 Lanes e, Lanes o)
        {
            const Lanes y = s4 + Lanes::all(c3) * e;
            s4 = s3 + Lanes::all(c2) * e;
            s3 = s2 + Lanes::all(c1) * e;
            s2 = Lanes::all(c0) * o + Lanes::all(c1) * e + s1;
            s1 = Lanes::all(c2) * e + s0;
            s0 = Lanes::all(c3) * e;
            return y;
        }
        void clear() { s0 = s1 = s2 = s3 = s4 = Lanes::zero(); }

        Lanes s0 = Lanes::zero(), s1 = Lanes::zero(), s2 = Lanes::zero(), s3 = Lanes::zero(),
              s4 = Lanes::zero();
    };

    /** The blocker's coefficient for an internal rate (host rate × oversampling factor). */
    static float dcCoefficient(float internalRate)
    {
        const float w = 5.0f / internalRate;
        return ((1.448f * w - 3.482f) * w + 2.897f) * w;
    }
    void setCoefficient(float k) { dcGain = 1.0f - k; }
    float getCoefficient() const { return 1.0f - dcGain; }

    /** Both decimator stages and the blocker back to rest. */
    void clear()
    {
        first.clear();
        second.clear();
        previousInput = previousOutput = Lanes::zero();
    }

    /** The blocker and the gain over frames stereo frames, in place. */
    void blockInPlace(float* left, float* right, int64_t frames, float gain);
    /** Decimates factor (2 or 4) frames of the mix buffers per output frame, blocks DC, applies
        the gain and adds the result to left and right. */
    void decimateAndAdd(const float* mixLeft, const float* mixRight, int32_t factor, float* left,
                        float* right, int64_t frames, float gain);

    /** One frame of the blocker (lanes 0 and 1 carry left and right), without the gain. */
    Lanes block(Lanes x)
    {
        // x − x₁ first: the input's difference is off the loop's chain through y₁.
        Lanes y = (previousOutput + (x - previousInput)) * Lanes::all(dcGain);
        // Values below the float's reach of 1e−18 vanish here: no denormal stays in the loop.
        y = (y + Lanes::all(1e-18f)) - Lanes::all(1e-18f);
        previousInput = x;
        previousOutput = y;
        return y;
    }

    HalfBand first;
    HalfBand second;
    Lanes previousInput = Lanes::zero();
    Lanes previousOutput = Lanes::zero();
    float dcGain = 1.0f - 0.52925f;
};
} // namespace Duzar::Ruzave

#pragma once

#include <algorithm>
#include <cstdint>

namespace Duzar::Ruzave
{
/** A four-stage zero-delay-feedback ladder with eight responses: the four trapezoidal one-poles
    always run, and a weighting of the input and the stage outputs per model gives low-pass
    24/18/12/6 dB, high-pass 24/12 dB or band-pass 24/12 dB. The resonance feedback is resolved in
    closed form, the input is clipped (and, for the steeper low-passes, softly saturated), and each
    model carries its own gains. */
struct FilterModel
{
    typedef float Lanes __attribute__((vector_size(16)));

    enum Model : int32_t
    {
        lowPass24 = 0,
        lowPass18 = 1,
        lowPass12 = 2,
        lowPass6 = 3,
        highPass24 = 4,
        highPass12 = 5,
        bandPass24 = 6,
        bandPass12 = 7,
    };

    /** Takes a model's constants and clears the stages: a switch restarts from silence. A model
        outside 0 … 7 only clears the stages and keeps the constants it had. */
    void setup(int32_t newModel);
    /** cutoff as a fraction of the sample rate (the owner holds it within 0 … 0.49), resonance
        0 … 1; the tangent and the divisions of the filter all run here. */
    void setCutoffResonance(float cutoff, float resonance);

    /** One sample. */
    float process(float x)
    {
        // feedback already carries k and the clip's scale: the clip works where its level is 1.5.
        const float u = std::clamp(inputScale * x - feedback, -1.5f, 1.5f);
        // A cubic that flattens exactly at the clip: v = u − (4/27)·u³ reaches 1 at 1.5.
        const float uu = u * u;
        const float v = saturate ? u - (0.14814815f * u) * uu : u;

        // The four one-poles in series (y = s + (v − s)·g, the state moving on by the same step
        // again), unrolled: each stage's output and new state is the stage input G·v times a
        // constant plus a fixed combination of the old states, so the stages do not wait on one
        // another. The next sample's feedback (the taps on the new states) is split the same way,
        // its part in the states carried one sample ahead and its cubic term kept apart, so that
        // the loop from one clipped input to the next is a handful of operations.
        const Lanes s = states;
        const Lanes zero = {};
        feedback = (statesFeedback + feedbackU * u) - (feedbackCubic * u) * uu;
        states = ((carry[0] * s + carry[1] * __builtin_shufflevector(s, zero, 4, 0, 1, 2)) +
                  (carry[2] * __builtin_shufflevector(s, zero, 4, 4, 0, 1) +
                   carry[3] * __builtin_shufflevector(s, zero, 4, 4, 4, 0))) +
                 stateV * v;
        // Two sums over the old states at once: lane 0 the output's, lane 1 the part of the
        // feedback two samples on.
        const Lanes a = s * mixLanes;
        const Lanes b = s * twoAheadLanes;
        const Lanes pairs =
            __builtin_shufflevector(a, b, 0, 4, 1, 5) + __builtin_shufflevector(a, b, 2, 6, 3, 7);
        const Lanes sums = pairs + __builtin_shufflevector(pairs, pairs, 2, 3, 0, 1);
        statesFeedback = nextStatesFeedback + aheadV * v;
        nextStatesFeedback = sums[1] + twoAheadV * v;
        return sums[0] + mixV * v;
    }

    /** Stage state i (0 … 3). */
    float stage(int i) const { return states[i]; }

    int32_t model = lowPass24;
    /** The four stages' states s1 … s4. */
    Lanes states = {};
    /** The feedback taps on the states: t4 = 1/(m + 1), t3 = t4·g, t2 = t3·g, t1 = t2·g. */
    float t1 = 0.0f, t2 = 0.0f, t3 = 0.0f, t4 = 1.0f;
    /** Stage gain g = m/(m + 1) with m = tan(π·cutoff), input factor G = 1/(k·g⁴ + 1). */
    float g = 0.0f;
    float G = 1.0f;
    /** The feedback estimate t1·s1 + … + t4·s4 for the next sample, times k·1.5/clip. */
    float feedback = 0.0f;
    float k = 0.0f;
    float cutoff = 0.0f;
    /** Output gain k × resonance gain factor + 1. */
    float o = 1.0f;
    /** Set by setup, cleared by every coefficient update. */
    bool fresh = false;
    float w0 = 0.0f, w1 = 0.0f, w2 = 0.0f, w3 = 0.0f, w4 = 0.0f, w5 = 0.0f;
    float outputScale = 0.0f;
    float resonanceGain = 0.0f;
    float clipLevel = 1.5f;
    float maxFeedback = 0.0f;
    bool saturate = false;

    /** The unrolled stages, from the constants above. Stage i's output is gⁱ·h + Σ_j
        g^(i−j)·(1 − g)·s_j with h = G·v at the clip level's scale, its new state twice that less
        s_i: carry[d] weighs the state d stages before in the new states, stateV weighs v.
        mixLanes and mixV weigh the old states and v in the output. The feedback is
        feedbackU·u − feedbackCubic·u³ plus its part in the states, statesFeedback; that part is
        carried ahead (aheadV weighs v in the next one, the rest of which, nextStatesFeedback, is
        twoAheadLanes on the states and twoAheadV on v one sample before), so that the sums over the
        states have two samples' time. */
    float inputScale = 0.0f;
    float clipScale = 1.0f;
    float clipUnscale = 1.0f;
    float carry[4] = {};
    Lanes stateV = {};
    Lanes mixLanes = {};
    Lanes twoAheadLanes = {};
    float mixV = 0.0f;
    float aheadV = 0.0f;
    float twoAheadV = 0.0f;
    float feedbackU = 0.0f;
    float feedbackCubic = 0.0f;
    float statesFeedback = 0.0f;
    float nextStatesFeedback = 0.0f;

private:
    /** The unrolled stages' constants, and the feedback of the states as they stand. */
    void updateUnrolled();
};
} // namespace Duzar::Ruzave

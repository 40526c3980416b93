#pragma once

#include "dsp/foundation/FourLanes.h"
#include "dsp/synthengines/voicemanaged/fm6/LaneRampSet.h"

#include <cstdint>
#include <xmmintrin.h>

namespace Duzar::Ruzave::FM6
{
/** A voice's two multimode filters as two lanes of one four-lane ladder: lane 0 filters the
    bus-1 send, lane 1 the bus-2 send, lanes 2 and 3 pass. Each lane is four bilinear one-pole
    stages with resonance feedback, an output that weighs the input and the four stages (23
    modes), and a drive path through a polynomial saturator. */
struct VoiceFilter
{
    /** Modes 0 … 22 are filter types 1 … 23 ("LP4" … "HP1+AP3"). */
    static constexpr int32_t modeCount = 23;

    /** Note start: every state and coefficient at rest, the fixed one-poles for the rate. */
    void reset(float sampleRate);
    /** The lane's five output weights for a mode; a mode outside 0 … 22 leaves them all 0. */
    void setMode(int32_t lane, int32_t mode);
    /** The control update: raw cutoff (Hz / sample rate), resonance and drive per filter lane,
        for the filters that are on (at least one). */
    void update(const float rawCutoff[2], const float resonance[2], const float drive[2], bool on1, bool on2);
    /** Filters lanes 0 and 1 of count four-lane frames (16-byte aligned) in place. */
    void process(Lanes* frames, int64_t count);

    struct Running;

    Lanes cutoffTarget;
    Lanes drive;
    Lanes feedbackGain;
    Lanes shapedResonance;
    Lanes inputGainBase;
    Lanes inputGain;
    Lanes cleanGain;
    Lanes saturatorDrive;
    Lanes cutoff;
    Lanes weights[5];
    Lanes stages[4];
    Lanes lastStage;
    Lanes feedback;
    Lanes mix;
    Lanes lowPass;
    Lanes saturated;
    Lanes highPass;
    Lanes enable;
    /** Feedback high-pass (10 Hz), saturator high-pass (120 Hz), output low-pass (8 kHz). */
    float feedbackHpGain = 0.0f, feedbackHpPole = 0.0f;
    float saturatorHpGain = 0.0f, saturatorHpPole = 0.0f;
    float outputLpGain = 0.0f, outputLpPole = 0.0f;
};

/** The filter's state in registers for a run of samples: the voice steps it inside its own
    sample loop, so that the filter's feedback chain and the operators' overlap. */
struct VoiceFilter::Running
{
    using V = Vuvazi::Dsp::FourLanes;

    explicit Running(const VoiceFilter& f)
        : target(ld(f.cutoffTarget)), D(ld(f.inputGain)), clean(ld(f.cleanGain)), N(ld(f.saturatorDrive)),
          en(ld(f.enable)), E(ld(f.weights[0])), F(ld(f.weights[1])), G(ld(f.weights[2])),
          H(ld(f.weights[3])), I(ld(f.weights[4])), K(V::all(f.feedbackHpGain)), J(V::all(f.feedbackHpPole)),
          P(V::all(f.saturatorHpGain)), Pp(V::all(f.saturatorHpPole)), M(V::all(f.outputLpGain)),
          L(V::all(f.outputLpPole)), feedbackScale(ld(f.feedbackGain) * V::all(-0.85f)), a(ld(f.cutoff)),
          b(ld(f.stages[0])), c(ld(f.stages[1])), d(ld(f.stages[2])), e(ld(f.stages[3])), fl(ld(f.lastStage)),
          g(ld(f.feedback)), h(ld(f.mix)), l(ld(f.lowPass)), m(ld(f.saturated)), o(ld(f.highPass))
    {
    }
    void store(VoiceFilter& f) const
    {
        a.store(f.cutoff.v);
        b.store(f.stages[0].v);
        c.store(f.stages[1].v);
        d.store(f.stages[2].v);
        e.store(f.stages[3].v);
        fl.store(f.lastStage.v);
        g.store(f.feedback.v);
        h.store(f.mix.v);
        l.store(f.lowPass.v);
        m.store(f.saturated.v);
        o.store(f.highPass.v);
    }
    /** One sample of a frame: lanes 0 and 1 filtered, 2 and 3 as they came. */
    __attribute__((always_inline)) V step(V A)
    {
        const V one = V::all(1.0f), half = V::all(0.5f);
        a += (target - a) * V::all(0.05f);
        const V Q = (V::all(-1.16f) * a * a + V::all(3.1416f)) * a;
        const V R = Q * half;
        const V u = one - a;
        const V u2 = u * u;
        const V u4 = u2 * u2;
        const V k = (one - u4) * (V::all(1.8f) - V::all(1.2f) * a) + V::all(4.5f) * u4 * u;
        V s = clamp(k * feedbackScale * g + D * A + V::all(1e-10f) + half, 0.0f, 1.2f) - half;
        s = s + s * s * (V::all(0.3f) - s);

        const V b1 = b + R * s;
        const V c1 = c + R * b1;
        const V U = d + R * c1;
        const V f1 = e + R * U;
        const V h1 = E * s + F * b1 + G * c1 + H * U + I * f1;
        l = M * (h + h1) + L * l;
        h = h1;
        const V O = clamp(N * l - V::all(0.05f) + one, 0.0f, 2.0f) - one;
        const V m1 = (V::all(-0.12f) * O * O + V::all(0.36f)) * O + V::all(0.018f);
        o = P * (m1 - m) + Pp * o;
        m = m1;
        const V y = ((clean * h1 + o) * V::all(4.15f) - A) * en + A;

        const V keepQ = one - Q;
        b = keepQ * b1 + R * s;
        c = keepQ * c1 + R * b1;
        d = keepQ * U + R * c1;
        e = keepQ * f1 + R * U;
        g = K * (f1 - fl) + J * g;
        fl = f1;
        // Lanes 2 and 3 pass untouched.
        return V::select(_mm_castsi128_ps(_mm_set_epi32(-1, -1, 0, 0)), y, A);
    }

    static V ld(const Lanes& x) { return V::load(x.v); }
    static V clamp(V x, float low, float high)
    {
        return _mm_min_ps(_mm_max_ps(x.v, _mm_set1_ps(low)), _mm_set1_ps(high));
    }

    V target, D, clean, N, en, E, F, G, H, I, K, J, P, Pp, M, L, feedbackScale;
    V a, b, c, d, e, fl, g, h, l, m, o;
};
} // namespace Duzar::Ruzave::FM6

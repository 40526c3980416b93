#pragma once

#include "framework/dsp/LaneOps.h"
#include "framework/dsp/SvfCoefficients.h"
#include "framework/dsp/VSimd.h"

namespace Duzar::Ruzave::SH101
{
/** A resonant four-pole low-pass: two trapezoidal state-variable stages in series sharing one
    coefficient set, stage 2's band-pass clamped to +-1 and softly saturated back into stage 1.
    The output cross-fades stage 1's low-pass (w = 0) into stage 2's (w = 1). N sub-steps per
    sample with the input held; A picks the polynomial sine and cosine. V holds the channels as
    lanes. */
template <class V, int N, bool A> struct Sh101Filter
{
    static_assert(N == 1 || N == 2 || N == 4);
    static constexpr int steps = N;
    static constexpr bool polynomial = A;

    float g0 = 0.0f;
    float g1 = -1.0f;
    float g2 = 0.0f;
    float k = 2.0f;
    V s0, s1, s2, s3, fb;
    float noiseLevel = 0.0f;

    /** The states of a block, held in locals by the voices. */
    struct State
    {
        V s0, s1, s2, s3, fb;
    };
    /** Coefficients as vectors. */
    struct Gains
    {
        V g0, g1, g2;
    };

    static Gains gainsOf(const Vuvazi::Dsp::SvfCoefficients& c) { return {V(c.a1), V(c.a0), V(c.a2)}; }

    /** The normalised cutoff q (Hz over the voice's rate, not divided by N), the resonance r. */
    void setCutoffAndResonance(float q, float r) { store(Vuvazi::Dsp::SvfCoefficients::compute<N, A>(q, r)); }
    void store(const Vuvazi::Dsp::SvfCoefficients& c)
    {
        g0 = c.a1;
        g1 = c.a0;
        g2 = c.a2;
        k = c.k;
    }
    Gains gains() const { return {V(g0), V(g1), V(g2)}; }
    State state() const { return {s0, s1, s2, s3, fb}; }
    void setState(const State& s)
    {
        s0 = s.s0;
        s1 = s.s1;
        s2 = s.s2;
        s3 = s.s3;
        fb = s.fb;
    }

    /** The states; coefficients and noise level stay. */
    void reset() { s0 = s1 = s2 = s3 = fb = V(); }

    bool isFinite() const
    {
        return Vuvazi::Dsp::Lanes::finite(s0) && Vuvazi::Dsp::Lanes::finite(s1) &&
               Vuvazi::Dsp::Lanes::finite(s2) && Vuvazi::Dsp::Lanes::finite(s3) &&
               Vuvazi::Dsp::Lanes::finite(fb);
    }

    /** (phi(p + a) - phi(p - a)) / a / 4: the identity to 1 - a, +-1 from 1 + a. */
    static V saturate(const V& p, const V& a, const V& ia)
    {
        using Vuvazi::Dsp::Lanes::parabola;
        return (parabola(p + a) - parabola(p - a)) * ia * V(0.25f);
    }

    /** N sub-steps on the held input u with saturator level a (reciprocal ia), then the
        cross-fade w of the last sub-step's low-pass outputs. */
    static V processSample(const V& u, State& s, const Gains& g, const V& a, const V& ia, const V& w)
    {
        V lp1, lp2;
        for (int i = 0; i < N; ++i)
        {
            const V v = u + saturate(s.fb, a, ia) - s.s1;
            const V t1 = g.g1 * s.s0 + g.g0 * v;
            const V t2 = g.g0 * s.s0 + g.g2 * v;
            lp1 = s.s1 + t2;
            s.s0 = (t1 + t1) + s.s0;
            s.s1 = (t2 + t2) + s.s1;
            const V in2 = lp1 - s.s3;
            const V t3 = g.g1 * s.s2 + g.g0 * in2;
            const V t4 = g.g0 * s.s2 + g.g2 * in2;
            const V bp2 = s.s2 + t3;
            lp2 = s.s3 + t4;
            s.fb = Vuvazi::Dsp::Lanes::clampUnit(bp2);
            s.s2 = (t3 + t3) + s.s2;
            s.s3 = (t4 + t4) + s.s3;
        }
        return (lp2 - lp1) * w + lp1;
    }
};
} // namespace Duzar::Ruzave::SH101

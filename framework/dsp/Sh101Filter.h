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
    V s0{}, s1{}, s2{}, s3{}, fb{};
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

    /** The feedback term of a band-pass p: saturate(p, a, ia), which inside +-(1 - a) is
        p itself (the two parabolas cancel to p a ia), so that there p is taken as it is and the
        saturator leaves the chain of dependent operations whenever every lane is that small. */
    static V feedback(const V& p, const V& a, const V& ia)
    {
        namespace L = Vuvazi::Dsp::Lanes;
        if (L::allAtMost(L::abs(p), V(1.0f) - a)) [[likely]]
            return p;
        return saturate(p, a, ia);
    }

    /** One sub-step's coefficients as parts of sums of products of the four states and of
        x = u + feedback, the held input with the feedback term. Stage 1 (s0, s1) takes x - s1:
        t1 = B s0 + A (x - s1), t2 = A s0 + C (x - s1), low-pass s1 + t2. Stage 2 (s2, s3) takes
        that low-pass less s3 the same way: t3, t4, band-pass s2 + t3, low-pass s3 + t4. Each
        state moves on by twice its t; s2 as twice the band-pass less s2, since the band-pass is
        worked out anyway. Written out, a sub-step waits for a multiply and two or three adds
        rather than a dozen operations in a row, and every value is its state plus a small
        change, so a state keeps its own precision. A, B, C are g0, g1, g2. */
    struct Expanded
    {
        explicit Expanded(const Gains& g)
        {
            const V a = g.g0, b = g.g1, c = g.g2, two(2.0f);
            const V oneLessC = V(1.0f) - c;
            t2s0 = a;
            t2s1 = -c;
            t2x = c;
            t3s2 = b;
            t3s3 = -a;
            t3s0 = a * a;
            t3s1 = a * oneLessC;
            t3x = a * c;
            t4s2 = a;
            t4s3 = -c;
            t4s0 = t3x;
            t4s1 = c * oneLessC;
            t4x = c * c;
            u1s0 = two * b;
            u1s1 = two * -a;
            u1x = two * a;
            u2s0 = two * a;
            u2s1 = two * -c;
            u2x = two * c;
            u4s2 = two * a;
            u4s3 = two * -c;
            u4s0 = two * t4s0;
            u4s1 = two * t4s1;
            u4x = two * t4x;
        }
        // t: the parts of t2 ... t4 by state and by x; u: those of twice t1, t2 and t4.
        V t2s0, t2s1, t2x;
        V t3s0, t3s1, t3s2, t3s3, t3x;
        V t4s0, t4s1, t4s2, t4s3, t4x;
        V u1s0, u1s1, u1x, u2s0, u2s1, u2x;
        V u4s0, u4s1, u4s2, u4s3, u4x;
    };

    /** N sub-steps on the held input u with saturator level a (reciprocal ia), then the
        cross-fade w of the last sub-step's low-pass outputs. */
    static V processSample(const V& u, State& s, const Gains& g, const V& a, const V& ia, const V& w)
    {
        return processSample(u, s, Expanded(g), a, ia, w);
    }
    /** The same with the coefficients expanded already: for a caller whose coefficients stay
        for many samples. */
    static V processSample(const V& u, State& s, const Expanded& e, const V& a, const V& ia, const V& w)
    {
        V lp1{}, lp2{};
        for (int i = 0; i < N; ++i)
        {
            const V x = u + feedback(s.fb, a, ia);
            const V s0 = s.s0, s1 = s.s1, s2 = s.s2, s3 = s.s3;
            const V bp2 = ((s2 + e.t3s2 * s2) + (e.t3s3 * s3 + e.t3s0 * s0)) + (e.t3s1 * s1 + e.t3x * x);
            if (i == N - 1)
            {
                lp1 = (s1 + e.t2s1 * s1) + (e.t2s0 * s0 + e.t2x * x);
                lp2 = ((s3 + e.t4s3 * s3) + (e.t4s2 * s2 + e.t4s0 * s0)) + (e.t4s1 * s1 + e.t4x * x);
            }
            s.s0 = (s0 + e.u1s0 * s0) + (e.u1s1 * s1 + e.u1x * x);
            s.s1 = (s1 + e.u2s1 * s1) + (e.u2s0 * s0 + e.u2x * x);
            s.s2 = (bp2 + bp2) - s2;
            s.s3 = ((s3 + e.u4s3 * s3) + (e.u4s2 * s2 + e.u4s0 * s0)) + (e.u4s1 * s1 + e.u4x * x);
            s.fb = Vuvazi::Dsp::Lanes::clampUnit(bp2);
        }
        return (lp2 - lp1) * w + lp1;
    }
};
} // namespace Duzar::Ruzave::SH101

#pragma once

#include "framework/dsp/LaneOps.h"
#include "framework/dsp/SvfCoefficients.h"
#include "framework/dsp/VSimd.h"

#include <cstdint>

namespace Vuvazi::Dsp
{
/** Two trapezoidal state-variable stages in series sharing one coefficient set, with saturating
    band-pass integrators; stage 2's band-pass feeds stage 1's input one step later. Low-, high-
    or band-pass after stage 1 (12 dB) or stage 2 (24 dB), N core steps per sample with the input
    held, the last step's output kept; A picks the polynomial sine and cosine. */
template <class T, int N, bool A> struct DualSvfWithFeedback
{
    static_assert(N == 1 || N == 2 || N == 4);
    static constexpr int steps = N;
    static constexpr bool polynomial = A;

    enum Mode : std::int32_t
    {
        lowpass = 0,
        highpass = 1,
        bandpass = 2
    };

    T A1 = 0.0f;
    T A0 = -1.0f;
    T A2 = 0.0f;
    T k = 2.0f;
    T s1[2] = {};
    T s2[2] = {};
    T s3[2] = {};
    T s4[2] = {};
    T fb[2] = {};

    /** Stores the coefficients for the normalised cutoff q (Hz over the voice's rate, not
        divided by N) and the resonance r. */
    void setCutoffAndResonance(float q, float r) { store(SvfCoefficients::compute<N, A>(q, r)); }

    void store(const SvfCoefficients& c)
    {
        A1 = c.a1;
        A0 = c.a0;
        A2 = c.a2;
        k = c.k;
    }

    void reset()
    {
        for (int c = 0; c < 2; ++c)
            s1[c] = s2[c] = s3[c] = s4[c] = fb[c] = 0.0f;
    }

    /** NL(v) = phi(v + 0.25) - phi(v - 0.25): the identity to 0.75, +-1 from 1.25. */
    template <class V> static V saturate(const V& v)
    {
        return Lanes::parabola(v + V(0.25f)) - Lanes::parabola(v - V(0.25f));
    }

    /** The states of one channel (or of a vector of channels) during a block. */
    template <class V> struct State
    {
        V s1, s2, s3, s4, fb;
    };

    /** One core step on input x; the output is the tap of the mode and slope. */
    template <int Mode, bool TwelveDb, class V>
    static V step(const V& x, State<V>& s, const V& a0, const V& a1, const V& a2, const V& kk)
    {
        const V v = x - s.s2 + s.fb;
        const V t1 = a0 * s.s1 + a1 * v;
        const V u1 = a1 * s.s1 + a2 * v;
        const V bp1 = s.s1 + t1;
        const V lp1 = s.s2 + u1;
        const V hp1 = x - kk * bp1 - lp1;
        s.s1 = saturate(V(2.0f) * t1 + s.s1);
        s.s2 = V(2.0f) * u1 + s.s2;
        const V in2 = Mode == lowpass ? lp1 : (Mode == highpass ? hp1 : bp1);
        const V w = in2 - s.s4;
        const V t2 = a0 * s.s3 + a1 * w;
        const V u2 = a1 * s.s3 + a2 * w;
        const V bp2 = s.s3 + t2;
        const V lp2 = s.s4 + u2;
        s.s3 = saturate(V(2.0f) * t2 + s.s3);
        s.s4 = V(2.0f) * u2 + s.s4;
        s.fb = bp2;
        if constexpr (TwelveDb)
            return in2;
        else if constexpr (Mode == lowpass)
            return lp2;
        else if constexpr (Mode == highpass)
            return in2 - kk * bp2 - lp2;
        else
            return bp2;
    }

    /** N steps with x held; the N-th output. */
    template <int Mode, bool TwelveDb, class V>
    static V processSample(const V& x, State<V>& s, const V& a0, const V& a1, const V& a2, const V& kk)
    {
        V y = step<Mode, TwelveDb>(x, s, a0, a1, a2, kk);
        for (int i = 1; i < N; ++i)
            y = step<Mode, TwelveDb>(x, s, a0, a1, a2, kk);
        return y;
    }

    /** The states of channel c. */
    State<float> channel(int c) const { return {s1[c], s2[c], s3[c], s4[c], fb[c]}; }
    void setChannel(int c, const State<float>& s)
    {
        s1[c] = s.s1;
        s2[c] = s.s2;
        s3[c] = s.s3;
        s4[c] = s.s4;
        fb[c] = s.fb;
    }
    /** Both channels as two-lane vectors. */
    State<VSimd<float, 2>> stereo() const
    {
        using V2 = VSimd<float, 2>;
        return {V2(s1[0], s1[1]), V2(s2[0], s2[1]), V2(s3[0], s3[1]), V2(s4[0], s4[1]), V2(fb[0], fb[1])};
    }
    void setStereo(const State<VSimd<float, 2>>& s)
    {
        for (int c = 0; c < 2; ++c)
        {
            s1[c] = s.s1[c];
            s2[c] = s.s2[c];
            s3[c] = s.s3[c];
            s4[c] = s.s4[c];
            fb[c] = s.fb[c];
        }
    }

    bool isFinite() const
    {
        for (int c = 0; c < 2; ++c)
            if (!Lanes::finite(s1[c]) || !Lanes::finite(s2[c]) || !Lanes::finite(s3[c]) ||
                !Lanes::finite(s4[c]) || !Lanes::finite(fb[c]))
                return false;
        return true;
    }
};
} // namespace Vuvazi::Dsp

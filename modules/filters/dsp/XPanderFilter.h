#pragma once

#include "framework/dsp/Decimator5.h"
#include "framework/dsp/LaneOps.h"
#include "framework/dsp/VSimd.h"

#include <cmath>
#include <cstdint>

namespace Vuvazi::Dsp
{
/** The weights of one multimode response: c0 on the saturated ladder input, c1 to c4 on the
    outputs of stages 1 to 4, and the input gain. */
struct XPanderMode
{
    float c0 = 0.0f;
    float c1 = 0.0f;
    float c2 = 0.0f;
    float c3 = 0.0f;
    float c4 = 0.0f;
    float gain = 0.0f;
};

/** "LP1" to "LP4", "BP2", "BP4", "HP1" to "HP4", "Notch" and "Phaser". The high-pass, notch and
    phaser gain is the float nearest 0.6666, not 2/3. */
inline constexpr XPanderMode kXPanderModes[12] = {
    {0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f},      {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f},
    {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f},      {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f},
    {0.0f, -1.0f, 1.0f, 0.0f, 0.0f, 1.0f},     {0.0f, 0.0f, 1.0f, -2.0f, 1.0f, 1.0f},
    {1.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.6666f},  {1.0f, -2.0f, 1.0f, 0.0f, 0.0f, 0.6666f},
    {1.0f, -3.0f, 3.0f, -1.0f, 0.0f, 0.6666f}, {1.0f, -4.0f, 6.0f, -4.0f, 1.0f, 0.6666f},
    {1.0f, -2.0f, 2.0f, 0.0f, 0.0f, 0.6666f},  {1.0f, -4.0f, 12.0f, -16.0f, 8.0f, 0.6666f},
};

/** The row of a normalised mode value: truncation of 11 v + 0.5, held within the 12 rows (a
    value outside 0 .. 1, or not a number, would otherwise index past the table). */
inline std::int32_t xpanderModeRow(float value)
{
    const float r = value * 11.0f + 0.5f;
    if (!(r >= 1.0f)) return 0;
    if (r >= 11.0f) return 11;
    return static_cast<std::int32_t>(r);
}

/** a + (b - a) m, field by field. */
inline XPanderMode morphXPanderModes(const XPanderMode& a, const XPanderMode& b, float m)
{
    return {a.c0 + (b.c0 - a.c0) * m, a.c1 + (b.c1 - a.c1) * m, a.c2 + (b.c2 - a.c2) * m,
            a.c3 + (b.c3 - a.c3) * m, a.c4 + (b.c4 - a.c4) * m, a.gain + (b.gain - a.gain) * m};
}

/** A four-stage ladder of one-pole lowpass stages with one resonance path around all four and a
    saturator in front, run N times per input sample (the input held) and brought back to the
    base rate by half-band stages; its output mixes the saturated input and the four stage
    outputs by the weights of a mode. A chooses how the cutoff becomes the one-pole gain (0 and
    1 two rational approximations, 2 the tangent), B the saturator (0 and 1 two rational forms
    that follow tanh, 2 a folding polynomial). S holds one float per channel. */
template <int N, int A, int B, class S> class XPanderFilter
{
public:
    static_assert(N == 2 || N == 4);
    static_assert(A >= 0 && A <= 2 && B >= 0 && B <= 2);

    static constexpr int oversampling = N;
    static constexpr int approximation = A;
    static constexpr int model = B;

    /** Everything that carries from sample to sample: stage states and both half-band stages
        (the lower one used only at N = 4). */
    struct State
    {
        S s1{}, s2{}, s3{}, s4{};
        Decimator5<S> lower{};
        Decimator5<S> upper{};
        /** k times the feedback estimate of the states, worked out by the last sub-step with
            feedback gain kfbK and one-pole gain kfbG; after clear it is 0 whatever they are. */
        S kfb{};
        float kfbK = 0.0f;
        float kfbG = 0.0f;
        bool cleared = true;
    };

    /** Feedback gain k, one-pole gain G and input normaliser w, with the powers of G and the
        feedback weights the sub-step reads. */
    struct Coefficients
    {
        float k = 1.0f;
        float G = 0.0f;
        float w = 1.0f;
        float G2 = 0.0f, G3 = 0.0f, G4 = 0.0f;
        /** 1 - G. */
        float a = 1.0f;
        /** (1 - G) G^3, (1 - G) G^2, (1 - G) G and 1 - G: the feedback estimate's weights of
            stages 1 to 4. */
        float f1 = 0.0f, f2 = 0.0f, f3 = 0.0f, f4 = 1.0f;
        /** k times 2 (f1 G + f2 G^2 + f3 G^3 + f4 G^4): how much the next feedback estimate,
            times k, moves with the distance of the saturated input from stage 1. */
        float kC = 0.0f;
    };

    /** The coefficients broadcast to the lanes of V. */
    template <class V> struct LaneCoefficients
    {
        explicit LaneCoefficients(const Coefficients& c)
            : k(c.k), G(c.G), w(c.w), G2(c.G2), G3(c.G3), G4(c.G4), f1(c.f1), f2(c.f2), f3(c.f3), f4(c.f4),
              kC(c.kC)
        {
        }
        V k, G, w, G2, G3, G4, f1, f2, f3, f4, kC;
    };

    /** k = 4.1 rez + 1 and, from the cutoff nu (Hz over the base rate), G and w = 1 / (k G^4 + 1). */
    static Coefficients coefficientsFor(float rez, float cutoff)
    {
        const float x = cutoff * (N == 2 ? 0.5f : 0.25f) * 3.14159274f;
        return coefficientsForGain(rez * 4.1f + 1.0f, onePoleGain(x));
    }

    /** The coefficients of feedback gain k and one-pole gain G. */
    static Coefficients coefficientsForGain(float k, float G)
    {
        Coefficients c;
        c.k = k;
        c.G = G;
        c.G2 = G * G;
        c.G3 = c.G2 * G;
        c.G4 = c.G2 * c.G2;
        c.w = 1.0f / (k * c.G4 + 1.0f);
        c.a = 1.0f - G;
        c.f4 = c.a;
        c.f3 = c.a * G;
        c.f2 = c.a * c.G2;
        c.f1 = c.a * c.G3;
        c.kC = k * (2.0f * ((c.f1 * G + c.f2 * c.G2) + (c.f3 * c.G3 + c.f4 * c.G4)));
        return c;
    }

    /** The one-pole gain of the scaled cutoff x = pi nu / N by approximation A. */
    static float onePoleGain(float x)
    {
        const float x2 = x * x;
        if constexpr (A == 0)
            return (x2 - 15.0f) * x / ((x + 1.0f) * -15.0f + x2 * (x + 6.0f));
        else if constexpr (A == 1)
            return (21.0f - x2) * (5.0f * x) / (((((x - 10.0f) * x - 45.0f) * x + 105.0f) * x) + 105.0f);
        else
        {
            const float t = std::tan(x);
            return t / (t + 1.0f);
        }
    }

    /** The saturator of model B, lane by lane. */
    template <class V> [[gnu::always_inline]] static V saturate(const V& u)
    {
        // The polynomials in v = u^2 are evaluated as pairs of halves, which shortens the chain
        // of dependent operations the ladder's feedback waits on.
        if constexpr (B == 0)
        {
            const V v = u * u;
            const V v2 = v * v;
            return Lanes::divide(((v + V(378.0f)) * v2 + (V(17325.0f) * v + V(135135.0f))) * u,
                                 (V(28.0f) * v + V(3150.0f)) * v2 + (V(62370.0f) * v + V(135135.0f)));
        }
        else if constexpr (B == 1)
        {
            const V v = u * u;
            const V v2 = v * v;
            return Lanes::divide((v2 + (V(70.0f) * v + V(600.0f))) * u,
                                 (v * V(0.0416666679f) + V(11.0f)) * v2 + (V(270.0f) * v + V(600.0f)));
        }
        else
        {
            const V y = u * V(0.285714298f);
            const V z = y * (Lanes::abs(y) - V(2.0f));
            return z * (Lanes::abs(z) - V(2.0f));
        }
    }

    /** The feedback estimate of the stage states, (((G s1 + s2) G + s3) G + s4) (1 - G). */
    template <class V>
    [[gnu::always_inline]] static V feedback(const V& s1, const V& s2, const V& s3, const V& s4,
                                             const LaneCoefficients<V>& c)
    {
        return (c.f1 * s1 + c.f2 * s2) + (c.f3 * s3 + c.f4 * s4);
    }

    /** One sub-step of the ladder whose saturator input u = xs - k fb is already known; returns
        the mode's mix of the saturated input and the four stage outputs, and sets uNext to the
        saturator input of a following sub-step with the same xs, and kfbNext to k times the
        feedback estimate of the new states.
        Each stage's step d = G (input - state) is written as a part that only the states give
        plus G^i (v - s1), so the stages wait on v through one multiply-add instead of four in a
        row, and the next feedback estimate follows from v - s1 directly; at rest every part is
        exactly 0, so a constant passes the stages unchanged. */
    template <class V>
    [[gnu::always_inline]] static V subStep(const V& xs, V u, V& s1, V& s2, V& s3, V& s4,
                                            const XPanderMode& m, const LaneCoefficients<V>& c, V& uNext,
                                            V& kfbNext)
    {
        const V r2 = c.G * (s1 - s2);
        const V r3 = c.G * ((s2 - s3) + r2);
        const V r4 = c.G * ((s3 - s4) + r3);
        const V kRest = c.k * feedback(s1, s2 + (r2 + r2), s3 + (r3 + r3), s4 + (r4 + r4), c);
        const V xsMinusRest = xs - kRest;
        const V v = saturate(u) * c.w;
        const V e = v - s1;
        const V d1 = c.G * e;
        const V d2 = r2 + c.G2 * e;
        const V d3 = r3 + c.G3 * e;
        const V d4 = r4 + c.G4 * e;
        const V y1 = s1 + d1;
        const V y2 = s2 + d2;
        const V y3 = s3 + d3;
        const V y4 = s4 + d4;
        s1 = y1 + d1;
        s2 = y2 + d2;
        s3 = y3 + d3;
        s4 = y4 + d4;
        uNext = xsMinusRest - c.kC * e;
        kfbNext = kRest + c.kC * e;
        return (V(m.c0) * v + V(m.c1) * y1) + (V(m.c2) * y2 + V(m.c3) * y3) + V(m.c4) * y4;
    }

    /** One sub-step of the ladder for the held scaled input xs from its states. */
    template <class V>
    [[gnu::always_inline]] static V ladderStep(const V& xs, V& s1, V& s2, V& s3, V& s4, const XPanderMode& m,
                                               const LaneCoefficients<V>& c)
    {
        V unused, unusedToo;
        return subStep(xs, xs - c.k * feedback(s1, s2, s3, s4, c), s1, s2, s3, s4, m, c, unused, unusedToo);
    }

    /** One input sample through N sub-steps and the decimation, scaled by 2/3. */
    [[gnu::always_inline]] static S tick(State& st, const S& input, const XPanderMode& mix,
                                         const Coefficients& c)
    {
        const S xs = S((c.k + 1.0f) * 1.5f * mix.gain) * input;
        const LaneCoefficients<S> lanes(c);
        // The first sub-step takes k times the feedback estimate from the sample before while the
        // coefficients are those it was worked out with, else from the states; the others take
        // their saturator input from the sub-step before, which has the same coefficients.
        S u = xs - st.kfb;
        if (!(st.cleared || (c.k == st.kfbK && c.G == st.kfbG)))
            u = xs - lanes.k * feedback(st.s1, st.s2, st.s3, st.s4, lanes);
        st.cleared = false;
        st.kfbK = c.k;
        st.kfbG = c.G;
        S unused;
        const S o1 = subStep(xs, u, st.s1, st.s2, st.s3, st.s4, mix, lanes, u, unused);
        S r;
        if constexpr (N == 2)
        {
            const S o2 = subStep(xs, u, st.s1, st.s2, st.s3, st.s4, mix, lanes, unused, st.kfb);
            r = st.upper.process(o1, o2);
        }
        else
        {
            const S o2 = subStep(xs, u, st.s1, st.s2, st.s3, st.s4, mix, lanes, u, unused);
            const S o3 = subStep(xs, u, st.s1, st.s2, st.s3, st.s4, mix, lanes, u, unused);
            const S o4 = subStep(xs, u, st.s1, st.s2, st.s3, st.s4, mix, lanes, unused, st.kfb);
            const S a1 = st.upper.process(o1, o2);
            const S a2 = st.upper.process(o3, o4);
            r = st.lower.process(a1, a2);
        }
        return r * S(0.666666687f);
    }

    void computeCoefficients(float rez, float cutoff) { coefficients = coefficientsFor(rez, cutoff); }

    S tick(const S& input, const XPanderMode& mix) { return tick(state, input, mix, coefficients); }

    /** Silences the ladder and both half-band stages; the coefficients stay. */
    void clear() { state = State{}; }

    /** True while every state holds a number (a non-finite input or a runaway fold would stay). */
    bool isFinite() const
    {
        const auto ok = [](const S& x) { return Lanes::finite(x); };
        const auto okStage = [&](const Decimator5<S>& d)
        { return ok(d.r[0]) && ok(d.r[1]) && ok(d.r[2]) && ok(d.r[3]) && ok(d.r[4]); };
        return ok(state.s1) && ok(state.s2) && ok(state.s3) && ok(state.s4) && ok(state.kfb) &&
               okStage(state.lower) && okStage(state.upper);
    }

    State state{};
    Coefficients coefficients{};
};
} // namespace Vuvazi::Dsp

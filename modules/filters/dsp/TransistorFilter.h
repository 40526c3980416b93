#pragma once

#include "framework/dsp/LaneOps.h"
#include "framework/dsp/VSimd.h"

#include <algorithm>

namespace Vuvazi::Dsp
{
/** A four-stage transistor-ladder lowpass: trapezoidal one-pole stages whose transconductance
    follows tanh (as a ratio at each state), solved with the feedback without a unit delay; the
    feedback is soft-clipped and the output scaled by 1 + 2 resonance. Each channel uses only its
    own states, so both may run as the lanes of one vector. */
template <class T> class TransistorFilter
{
public:
    virtual ~TransistorFilter() = default;

    /** The states of one channel (or of the lanes of a vector). */
    template <class V> struct Channel
    {
        V previous, s0, s1, s2, s3;
    };

    T gain = 1.0f;
    T g = 0.0f;
    T k = 0.0f;
    Channel<T> left{};
    Channel<T> right{};

    /** The warp of a normalised cutoff w (Hz over the rate): theta = pi/2 w, limited to
        1.5707963e-4 .. pi/2, then the ninth-order series of tan (6.6845059 at pi/2). */
    static float cutoffCoefficient(float w)
    {
        float theta = 1.57079637f;
        if (!(w > 1.0f))
        {
            const float limited = w > 0.0f ? w : 0.0f;
            theta = (limited * 0.999899983f + 9.99999975e-05f) * 1.57079637f;
        }
        const float t2 = theta * theta;
        const float t3 = theta * t2;
        const float t5 = t2 * t3;
        const float t7 = t2 * t5;
        const float t9 = t2 * t7;
        return (((theta + t3 / 3.0f) + (t5 + t5) / 15.0f) + (17.0f * t7) / 315.0f) + (62.0f * t9) / 2835.0f;
    }

    /** k = 4r (worked out in double) and the output gain 1 + 2r, r limited to 0..1. */
    void setResonance(float r)
    {
        const float limited = r > 0.0f ? std::min(r, 1.0f) : 0.0f;
        k = static_cast<float>(static_cast<double>(limited) * 4.444444444444445 * 0.9);
        gain = 2.0f * limited + 1.0f;
    }

    /** tanh(v) / v from the [5/4] Pade form of tanh: 1 at 0, 0.7616 at 1, towards 1/15. */
    template <class V> static V ratio(const V& v)
    {
        const V z = v * v;
        return Lanes::divide((z + V(105.0f)) * z + V(945.0f), (V(15.0f) * z + V(420.0f)) * z + V(945.0f));
    }

    /** One sample of one channel (or of every lane) with the shared coefficients. */
    template <class V> static V step(const V& x, Channel<V>& c, const V& g, const V& k, const V& gain)
    {
        const V one(1.0f);
        const V u = (c.previous + x) * V(0.5f) - k * c.s3;
        c.previous = x;
        const V tu = ratio(u), t0 = ratio(c.s0), t1 = ratio(c.s1), t2 = ratio(c.s2), t3 = ratio(c.s3);
        const V d0 = Lanes::divide(one, g * t0 + one);
        const V d1 = Lanes::divide(one, g * t1 + one);
        const V d2 = Lanes::divide(one, g * t2 + one);
        const V d3 = Lanes::divide(one, g * t3 + one);
        const V p2 = (g * t1 * d2) * (g * t2 * d3);
        const V p1 = (g * t0 * d1) * p2;
        const V p0 = (g * tu * d0) * p1;
        const V y3 = Lanes::divide(
            x * p0 + (p1 * d0 * c.s0 + (p2 * d1 * c.s1 + (g * t2 * d3 * d2 * c.s2 + d3 * c.s3))),
            p0 * k + one);
        const V e = k * y3;
        const V x0 = (x - Lanes::divide(e, Lanes::abs(e) + one)) * tu;
        const V a0 = (g * x0 + c.s0) * d0 * t0;
        const V a1 = (g * a0 + c.s1) * d1 * t1;
        const V a2 = (g * a1 + c.s2) * d2 * t2;
        const V a3 = t3 * y3;
        const V twoG = V(2.0f) * g;
        c.s0 = c.s0 + twoG * (x0 - a0);
        c.s1 = c.s1 + twoG * (a0 - a1);
        c.s2 = c.s2 + twoG * (a1 - a2);
        c.s3 = c.s3 + twoG * (a2 - a3);
        return y3 * gain;
    }

    /** One sample of the left channel. */
    T processSample(T x) { return step(x, left, g, k, gain); }

    /** One sample of each channel, left first, each replaced by its filtered value. */
    void processStereoSample(T& l, T& r)
    {
        l = step(l, left, g, k, gain);
        r = step(r, right, g, k, gain);
    }

    /** Both channels as the two lanes of one vector, and back. */
    Channel<VSimd<float, 2>> stereo() const
    {
        using V2 = VSimd<float, 2>;
        return {V2(left.previous, right.previous), V2(left.s0, right.s0), V2(left.s1, right.s1),
                V2(left.s2, right.s2), V2(left.s3, right.s3)};
    }
    void setStereo(const Channel<VSimd<float, 2>>& c)
    {
        left = {c.previous[0], c.s0[0], c.s1[0], c.s2[0], c.s3[0]};
        right = {c.previous[1], c.s0[1], c.s1[1], c.s2[1], c.s3[1]};
    }

    void clearStates()
    {
        left = {};
        right = {};
    }
};
} // namespace Vuvazi::Dsp

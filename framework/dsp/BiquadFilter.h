#pragma once

#include "framework/dsp/VSimd.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace Vuvazi::Dsp
{
/** The scalar type a coefficient type is computed in (the lane type of a vector). */
template <class C> struct CoefficientScalar
{
    using type = C;
};
template <class T, int N> struct CoefficientScalar<VSimd<T, N>>
{
    using type = T;
};

/** One second-order section: a coefficient calculator for seven classic responses and the state
    of two channels, run in transposed direct form II. A fresh section (type 7, every coefficient
    1) passes its input unchanged. */
template <class Sample, class Coef> class BiquadFilter
{
public:
    using Real = typename CoefficientScalar<Coef>::type;

    enum Type : std::int32_t
    {
        lowShelf = 0,
        lowpass = 1,
        highpass = 2,
        bandpass = 3,
        notch = 4,
        peak = 5,
        highShelf = 6,
        off = 7,
    };

    BiquadFilter() = default;
    virtual ~BiquadFilter() = default;

    /** Takes the rate and clears the state; unless the type is off, limits the frequency to
        0..0.499 of the rate and recomputes the coefficients. */
    virtual void setSampleRate(Real rate)
    {
        sampleRate = rate;
        inverseSampleRate = Real(1) / rate;
        clearState();
        if (type > highShelf) return;
        const Real top = Real(0.499) * rate;
        if (frequency > top)
            frequency = top;
        else if (!(frequency >= Real(0)))
            frequency = Real(0);
        computeCoefficients();
    }

    /** Coefficients of the type from frequency, q and gainDb; nothing for type off. */
    void computeCoefficients() { design(std::tan(frequency * inverseSampleRate * Real(3.1415927))); }

    /** The same design with a rational stand-in for the tangent: cheaper, and every corner a
        little lower (some 4.5 % below a quarter of the rate, more towards half the rate). */
    void computeCoefficientsFast() { design(fastTangent(frequency * inverseSampleRate)); }

    /** tan(pi x) approximated as x (3 - 4 x^2) / (1 - pi x^2 (1.5 - x^2)). */
    static Real fastTangent(Real x)
    {
        const Real x2 = x * x;
        return x * (Real(3) - Real(4) * x2) / (Real(1) - Real(3.1415927) * x2 * (Real(1.5) - x2));
    }

    /** Runs the channel's state over n samples in place, with an offset against denormals that
        alternates in sign from sample to sample and carries its next sign over to the next block.
        The scalar instances. */
    void processBlock(Sample* x, std::int32_t n, int channel)
    {
        Sample s1 = state[2 * channel];
        Sample s2 = state[2 * channel + 1];
        const Sample c0 = b0, c1 = b1, c2 = b2, d1 = a1, d2 = a2;
        Sample g = Sample(antiDenormal);
        for (std::int32_t i = 0; i < n; ++i)
        {
            const Sample in = x[i];
            const Sample y = c0 * in + s1;
            s1 = c1 * in + s2 - d1 * y;
            s2 = c2 * in - d2 * y + g;
            g = -g;
            x[i] = y;
        }
        antiDenormal = Real(g);
        state[2 * channel] = s1;
        state[2 * channel + 1] = s2;
    }

    /** Runs both channels as one two-lane vector over n frames in place; the second state
        value passes a tiny offset added and taken away again, which flushes denormals. The
        two-lane instance. */
    void processStereoBlock(float* left, float* right, std::int32_t n) requires(!std::is_same_v<Coef, Real>)
    {
        Coef s1(state[0], state[2]);
        Coef s2(state[1], state[3]);
        const Coef c0 = b0, c1 = b1, c2 = b2, d1 = a1, d2 = a2;
        const Coef guard(Real(1e-18));
        for (std::int32_t i = 0; i < n; ++i)
        {
            const Coef in(left[i], right[i]);
            const Coef y = c0 * in + s1;
            s1 = c1 * in + s2 - d1 * y;
            s2 = (c2 * in - d2 * y + guard) - guard;
            left[i] = y[0];
            right[i] = y[1];
        }
        state[0] = s1[0];
        state[2] = s1[1];
        state[1] = s2[0];
        state[3] = s2[1];
    }

private:
    void design(Real K)
    {
        const Real A = std::exp(std::fabs(gainDb) * Real(0.115129255));
        if (type > highShelf) return;
        // A Q of 0 or below (or NaN) would divide by zero: the narrowest usable Q stands in.
        const Real D = K / (q > Real(0) ? q : Real(1e-6));
        const Real K2 = K * K;
        const Real S = std::sqrt(A) * D;
        const bool boost = gainDb >= Real(0);
        Real n0, n1, n2, d0, d1, d2;
        switch (type)
        {
        case lowpass:
            n0 = K2, n1 = Real(2) * K2, n2 = K2, d0 = Real(1) + D + K2, d1 = Real(2) * (K2 - Real(1)),
            d2 = Real(1) - D + K2;
            break;
        case highpass:
            n0 = Real(1), n1 = Real(-2), n2 = Real(1), d0 = Real(1) + D + K2, d1 = Real(2) * (K2 - Real(1)),
            d2 = Real(1) - D + K2;
            break;
        case bandpass:
            n0 = D, n1 = Real(0), n2 = -D, d0 = Real(1) + D + K2, d1 = Real(2) * (K2 - Real(1)),
            d2 = Real(1) - D + K2;
            break;
        case notch:
            n0 = Real(1) + K2, n1 = Real(2) * (K2 - Real(1)), n2 = Real(1) + K2, d0 = Real(1) + D + K2,
            d1 = Real(2) * (K2 - Real(1)), d2 = Real(1) - D + K2;
            break;
        case peak:
        {
            const Real plain0 = Real(1) + D + K2, plain2 = Real(1) - D + K2;
            const Real gain0 = Real(1) + A * D + K2, gain2 = Real(1) - A * D + K2;
            n1 = d1 = Real(2) * (K2 - Real(1));
            if (boost)
                n0 = gain0, n2 = gain2, d0 = plain0, d2 = plain2;
            else
                n0 = plain0, n2 = plain2, d0 = gain0, d2 = gain2;
            break;
        }
        case lowShelf:
        {
            const Real s0 = Real(1) + S + A * K2, s1 = Real(2) * (A * K2 - Real(1)),
                       s2 = Real(1) - S + A * K2;
            const Real p0 = Real(1) + D + K2, p1 = Real(2) * (K2 - Real(1)), p2 = Real(1) - D + K2;
            if (boost)
                n0 = s0, n1 = s1, n2 = s2, d0 = p0, d1 = p1, d2 = p2;
            else
                n0 = p0, n1 = p1, n2 = p2, d0 = s0, d1 = s1, d2 = s2;
            break;
        }
        default: // high shelf
        {
            const Real s0 = A + S + K2, s1 = Real(2) * (K2 - A), s2 = A - S + K2;
            const Real p0 = Real(1) + D + K2, p1 = Real(2) * (K2 - Real(1)), p2 = Real(1) - D + K2;
            if (boost)
                n0 = s0, n1 = s1, n2 = s2, d0 = p0, d1 = p1, d2 = p2;
            else
                n0 = p0, n1 = p1, n2 = p2, d0 = s0, d1 = s1, d2 = s2;
            break;
        }
        }
        const Real g = Real(1) / d0;
        setCoefficients(n0 * g, n1 * g, n2 * g, d1 * g, d2 * g);
    }

public:
    void setCoefficients(Real nb0, Real nb1, Real nb2, Real na1, Real na2)
    {
        b0 = Coef(nb0);
        b1 = Coef(nb1);
        b2 = Coef(nb2);
        a1 = Coef(na1);
        a2 = Coef(na2);
    }

    void clearState()
    {
        for (auto& s : state)
            s = Sample(0);
    }

    /** One transposed direct form II step of the channel (0 or 1). */
    Sample processSample(Sample x, int channel)
    {
        Sample& s1 = state[2 * channel];
        Sample& s2 = state[2 * channel + 1];
        const Sample y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    Real sampleRate = Real(44100);
    Real inverseSampleRate = Real(1) / Real(44100);
    Coef b0 = Coef(Real(1)), b1 = Coef(Real(1)), b2 = Coef(Real(1));
    Coef a1 = Coef(Real(1)), a2 = Coef(Real(1));
    /** s1, s2 of channel 0, then of channel 1. */
    Sample state[4] = {};
    Real frequency = Real(1000);
    Real q = Real(0.70710678);
    Real gainDb = Real(0);
    /** An offset a processing loop may inject against denormals, its sign flipped each sample. */
    Real antiDenormal = Real(1e-24);
    std::int32_t type = off;
};
} // namespace Vuvazi::Dsp

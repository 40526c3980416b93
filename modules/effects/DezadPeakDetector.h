#pragma once

#include <cmath>

namespace Dezad
{
/** A one-pole smoother: state = k state + (1 - k) x. */
template <class T> class SimpleLPF
{
public:
    virtual ~SimpleLPF() = default;
    virtual void reset() { state = T(0); }
    virtual T process(T x) { return step(x); }
    T step(T x)
    {
        state = k * state + (T(1) - k) * x;
        return state;
    }

    T k = T(0.8);
    T state = T(0);
};

/** A peak follower with a fixed rise per sample while the input is above it and a fall in
    proportion to itself, smoothed by a one-pole filter one sample behind. */
template <class T> class LinPeakDetector
{
public:
    virtual ~LinPeakDetector() = default;

    /** Takes the rate (and its period), clears the envelope and the smoother. */
    virtual void init(T rate)
    {
        sampleRate = rate;
        samplePeriod = T(1) / rate;
        envelope = T(0);
        smoother.reset();
    }
    /** One step: the smoothed level. */
    virtual T process(T x) { return step(x); }

    T step(T x)
    {
        const T e = envelope;
        // Envelopes in the subnormal range count as 0 before they feed the decay and the smoother.
        const T e0 = (e > T(0) && e < positiveLimit) || (e < T(0) && e > negativeLimit) ? T(0) : e;
        const T c = e0 > T(0) ? e0 : T(0);
        envelope = e + (std::fabs(x) - e > T(0) ? attack : T(0)) - release * c;
        return smoother.step(c);
    }
    /** step() over n values in place: each becomes the smoothed level, exactly as step() would
        give it, with the envelope and the smoother held in registers for the run. */
    void stepAll(T* values, int n)
    {
        // A positive envelope counts when it is at or above the limit, and the limit's test then
        // also answers the subnormal one; any other limit takes the plain steps.
        if (!(positiveLimit > T(0)))
        {
            for (int i = 0; i < n; ++i)
                values[i] = step(values[i]);
            return;
        }
        const T limit = positiveLimit, rise = attack, fall = release, k = smoother.k, kc = T(1) - k;
        // Each product with the counted envelope c is chosen from the product with the envelope
        // and the product with 0, and the rise from the two sums: the same values, with the
        // choices off the envelope's chain from one step to the next.
        const T fallOfZero = fall * T(0), kcOfZero = kc * T(0);
        T e = envelope, s = smoother.state;
#pragma GCC unroll 2
        for (int i = 0; i < n; ++i)
        {
            const bool counted = e >= limit;
            const T fallen = counted ? fall * e : fallOfZero;
            const T smoothed = counted ? kc * e : kcOfZero;
            const T rising = (e + rise) - fallen;
            const T level = (e + T(0)) - fallen;
            e = std::fabs(values[i]) - e > T(0) ? rising : level;
            s = k * s + smoothed;
            values[i] = s;
        }
        envelope = e;
        smoother.state = s;
    }
    /** The rise or fall coefficient of a time in seconds at the detector's rate. */
    T coefficientOf(T seconds) const
    {
        return T(1) - std::exp(T(-2.2) * samplePeriod / seconds);
    }

    T positiveLimit = T(1.17549435e-38);
    T negativeLimit = T(-1.17549435e-38);
    SimpleLPF<T> smoother;
    T attack = T(0);
    T release = T(0);
    T sampleRate = T(44100);
    T samplePeriod = T(1) / T(44100);
    T envelope = T(0);
};

/** The peak follower answering its level in decibels (-96 for nothing). */
template <class T> class LogPeakDetector : public LinPeakDetector<T>
{
public:
    T process(T x) override
    {
        const T level = this->step(x);
        return level > T(0) ? T(20) * std::log10(level) : T(-96);
    }
};
} // namespace Dezad

#pragma once

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
/** A phase oscillator in radians that tells where within a sample it wrapped: the hard-sync
    source of the drum models and the template engines. The naive saw and triangle read the
    phase before the step. */
struct SyncOscillator
{
    static constexpr float twoPi = 6.28318530717958647692f;
    static constexpr float pi = 3.14159265358979323846f;

    /** startFraction 0 … 1 of a cycle. */
    void init(float rate, float startFraction)
    {
        frequency = 440.0f;
        sampleRate = rate;
        phase = startFraction * twoPi;
        radiansPerHertz = rate > 0.0f ? twoPi / rate : 0.0f;
        increment = 0.0f;
    }

    /** 2t − 1 of the phase before the step. wrapOut, when given, receives the time since the
        wrap in samples on a sample that wraps and is left alone otherwise. */
    float saw(float hertz, float* wrapOut)
    {
        const float value = phase * (1.0f / pi) - 1.0f;
        step(hertz, wrapOut);
        return value;
    }

    /** (|2t − 1| − 0.5) × 2 of the phase before the step; wraps as saw. */
    float triangle(float hertz, float* wrapOut)
    {
        const float value = 2.0f * std::abs(phase * (1.0f / pi) - 1.0f) - 1.0f;
        step(hertz, wrapOut);
        return value;
    }

    /** A saw with a polynomial correction around its drop, for the phase before the step. */
    float sawBlep(float hertz)
    {
        const float t = phaseFraction();
        step(hertz, nullptr);
        return 2.0f * t - 1.0f - stepCorrection(t, increment * (1.0f / twoPi));
    }

    /** A square, +1 in the first half of the cycle, corrected around both edges; firstHalf, when
        given, tells which half the phase before the step was in. */
    float squareBlep(float hertz, bool* firstHalf = nullptr)
    {
        const float t = phaseFraction();
        const bool first = phase < pi;
        step(hertz, nullptr);
        const float dt = increment * (1.0f / twoPi);
        const float shifted = t + 0.5f;
        if (firstHalf != nullptr) *firstHalf = first;
        return (first ? 1.0f : -1.0f) + stepCorrection(t, dt) -
               stepCorrection(shifted - std::floor(shifted), dt);
    }

    /** The naive waveforms at the current phase, without stepping. */
    float sawValue() const { return phase * (1.0f / pi) - 1.0f; }
    float triangleValue() const { return 2.0f * std::abs(phase * (1.0f / pi) - 1.0f) - 1.0f; }
    float squareValue() const { return phase < pi ? 1.0f : -1.0f; }

    float phaseFraction() const { return phase * (1.0f / twoPi); }

    float frequency = 440.0f;
    /** Radians, 0 … 2π. */
    float phase = 0.0f;
    float sampleRate = 0.0f;
    /** Radians per sample of the last step. */
    float increment = 0.0f;
    float unused = 0.0f;
    float radiansPerHertz = 0.0f;

private:
    /** The correction of a unit drop at t = 0 spread over the samples either side; dt is the
        step in cycles. */
    static float stepCorrection(float t, float dt)
    {
        if (t < dt)
        {
            const float x = t / dt;
            return 2.0f * x - x * x - 1.0f;
        }
        if (t > 1.0f - dt)
        {
            const float x = (t - 1.0f) / dt;
            return x * x + 2.0f * x + 1.0f;
        }
        return 0.0f;
    }

    void step(float hertz, float* wrapOut)
    {
        // Above half the rate the phase would step backwards in effect; below 0 it would run
        // the wrap the wrong way.
        increment = std::min(sampleRate * 0.5f, std::max(0.0f, hertz)) * radiansPerHertz;
        phase += increment;
        if (phase >= twoPi)
        {
            while (phase >= twoPi)
                phase -= twoPi;
            if (wrapOut != nullptr && increment > 0.0f) *wrapOut = phase / increment;
        }
    }
};
} // namespace Duzar::Ruzave

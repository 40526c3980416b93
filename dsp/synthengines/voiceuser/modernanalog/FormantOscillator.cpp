/*
 * Renders overlap-free sine bursts, two to a played period, and subtracts their running mean.
 * setParameters stores targets that render smooths on each sample before step moves the phases and
 * has grainSample compute the value. step returns the value kept in pending by the call before, so
 * a grain start found now can still correct it. prepare has to run first, since setParameters
 * divides by the sample rate.
 */
#include "dsp/synthengines/voiceuser/modernanalog/FormantOscillator.h"

#include "dsp/foundation/TarnEffect.h"
#include "dsp/synthengines/voiceuser/modernanalog/SpecialOscillatorTables.h"

#include <algorithm>

namespace Duzar::Ruzave
{
void FormantOscillator::prepare(float rate, float initialPhase)
{
    sampleRate = rate;
    period = window = carrier = initialPhase;
    pending = 0.0f;
    carrierIncrement = 0.0f; // the carrier waits for the first grain start
    previousA = previousB = previousC = 0.0f;
    smoothing = onePoleCoefficient(20.0f / rate);
    dcCoefficient = onePoleCoefficient(10.0f / rate);
    tracker = 0.0f;
}

void FormantOscillator::setParameters(bool restart, float p1, float p2, float p3, float p4Value,
                                      float p5Value, float p6Value)
{
    ratioTarget = semitoneRatio(96.0f * p1);
    fixedIncrementTarget = 100.0f * ratioTarget / sampleRate;
    trackTarget = p3;
    p4Target = p4Value;
    p5Target = p5Value;
    p6Target = p6Value;
    // Multiplies the carrier's increment on each sample, so a grain's pitch falls as it runs; P2 =
    // 0 gives exactly 1, a steady pitch.
    chirp = p2 > 0.0f ? 1.0f - onePoleCoefficient((200.0f * p2 * p2 + 1.0f) / sampleRate) : 1.0f;
    if (restart)
    {
        ratio = ratioTarget;
        fixedIncrement = fixedIncrementTarget;
        p4 = p4Target;
        p5 = p5Target;
        p6 = p6Target;
    }
}

float FormantOscillator::render(float frequency)
{
    p4 += (p4Target - p4) * smoothing;
    p5 += (p5Target - p5) * smoothing;
    ratio += (ratioTarget - ratio) * smoothing;
    fixedIncrement += (fixedIncrementTarget - fixedIncrement) * smoothing;
    p6 += (p6Target - p6) * smoothing;
    const float x = frequency / sampleRate;
    const float u = trackTarget * x * ratio + (1.0f - trackTarget) * fixedIncrement;
    const float s = step(x, u, p4, p5, chirp, p6);
    tracker += (s - tracker) * dcCoefficient;
    return 0.5f * (s - tracker);
}

[[gnu::always_inline]] inline float FormantOscillator::step(float x, float u, float a, float b, float k,
                                                            float c)
{
    // At most 1/8 here moves the window by at most 1/4, so one sample cannot hold two grain
    // starts.
    const float inc = std::min(0.125f, x);
    const float carrierStep = std::min(0.25f, u);
    window += 2.0f * inc;
    period += inc;
    carrierIncrement *= k;
    float y;
    float correction = 0.0f;
    if (window < 1.0f)
    {
        carrier += carrierIncrement;
        if (carrier >= 1.0f) carrier -= 1.0f;
        y = pending;
    }
    else
    {
        // A grain starts inside this sample: tau of the sample lies after the start.
        carrierIncrement = carrierStep;
        window -= 1.0f;
        // With inc = 0.1, a window of 0.95 reaches 1.15 and wraps to 0.15: tau = 0.75, t = 0.25.
        const float tau = window / (2.0f * inc);
        const float t = 1.0f - tau;
        const float endOfOld =
            grainSample(period >= 1.0f ? 1.0f : 0.5f, 1.0f, carrier + carrierStep * t,
                        previousA * tau + a * t, previousB * tau + b * t, previousC * tau + c * t);
        const float startOfNew = grainSample(period >= 1.0f ? 0.0f : 0.5f, 0.0f, 0.0f, a, b, c);
        const float delta = startOfNew - endOfOld;
        // At tau = 0.75 the held sample gains 0.28125·delta and the next loses 0.03125·delta.
        y = pending + 0.5f * tau * tau * delta;
        correction = -0.5f * t * t * delta;
        carrier = tau * carrierStep;
        // Ties the period back to the window against rounding drift, after the reads above that
        // need it unwrapped.
        if (period > 1.0f) period = 0.5f * window;
    }
    if (period >= 1.0f) period -= 1.0f;
    pending = grainSample(period, window, carrier, a, b, c) + correction;
    previousA = a;
    previousB = b;
    previousC = c;
    return y;
}

float FormantOscillator::grainSample(float a, float b, float c, float d, float e, float f)
{
    float w = 0.5f * (1.0f + tableSine(0.5f * b + 0.25f));
    float l, m;
    if (e < 0.333f)
    {
        l = 1.5f * e + 0.25f;
        m = 1.0f;
    }
    else
    {
        l = 0.7495f - 0.75f * (e - 0.33f);
        // With m = −tableSine(l), a full window at c = 0 and an empty one both give −m, so the
        // grain ends at its starting level.
        m = e < 0.666f ? -tableSine(l) : 0.001f;
    }
    // v is finite, so at depth f = 0 the shaping factor is exactly 1 and v need not be read.
    const bool shaping = f != 0.0f;
    float v = 0.0f;
    // Both formulas for v meet at d = 0.5, in tableSine(a + 0.25). Below that d also scales the
    // second grain's window: 0.25 halves it.
    if (d < 0.5f)
    {
        if (shaping) v = 1.0f + 2.0f * d * (tableSine(a + 0.25f) - 1.0f);
        if (a >= 0.5f) w *= 2.0f * d;
    }
    else if (shaping)
        v = tableSine(0.5f * d + a);
    return ((tableSine(l + c) + m) * w - m) * (shaping ? 1.0f - f + f * v : 1.0f);
}
} // namespace Duzar::Ruzave

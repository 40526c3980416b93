/*
 * Bends two copies of a sine-like wave, half a cycle apart, through a rational curve and subtracts
 * the slowly tracked mean. setParameters computes the curve's constants and the targets for drive
 * and tine level; render moves both towards their targets every fourth sample and evaluates the
 * curve every sample. prepare must come first, because the smoothing coefficients are 0 until
 * then.
 */
#include "dsp/synthengines/voiceuser/modernanalog/ElectricOscillator.h"

#include "dsp/foundation/TarnEffect.h"
#include "dsp/synthengines/voiceuser/modernanalog/SpecialOscillatorTables.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
/** x − 1.5x³ + 0.5x⁵: a sine-like cycle over −1 … 1. */
float shape(float x)
{
    const float x2 = x * x;
    return x * (1.0f + x2 * (-1.5f + 0.5f * x2));
}

/** Back into −1 … 1 after a step: by one cycle, or (a tine far above the rate) by as many as it
    takes. */
float wrapped(float p)
{
    if (p > 1.0f) p -= 2.0f;
    if (p > 1.0f) p -= 2.0f * std::floor(0.5f * (p + 1.0f));
    return p;
}
} // namespace

void ElectricOscillator::prepare(float rate)
{
    sampleRate = rate;
    smoothing = onePoleCoefficient(160.0f / rate);
    dcCoefficient = onePoleCoefficient(20.0f / rate);
    countdown = 1;
    period = 4;
}

void ElectricOscillator::setParameters(bool restart, float p1, float p2, float p3, float p4, float p5,
                                       float p6, float startFrequency)
{
    driveTarget = 2.0f * p1;
    // The 0.002 keeps both curve denominators above zero when P3 is 0.
    dPrime = 0.1f * p3 * p3 * p3 + 0.002f;
    d2 = 0.25f * dPrime;
    ePrime = 0.07f * p4 * p4;
    e2 = 0.7f * ePrime;
    w1 = (1.0f - p2) * (0.01f + dPrime) * 0.2f;
    w2 = p2 * dPrime;
    ratio = semitoneRatio(48.0f * p5);
    const float tineFrequency = ratio * startFrequency;
    // Full up to 6000 Hz, half at 13000 Hz and gone from 20000 Hz.
    const float fade =
        tineFrequency <= 6000.0f ? 1.0f : std::max(0.0f, (20000.0f - tineFrequency) / 14000.0f);
    tineTarget = p6 * p6 * fade;
    if (restart)
    {
        drive = driveTarget;
        tine = tineTarget;
        phase = 0.5f;
        // At phase 0.5 the shifted copy is at 1, where shape is 0. Without the tine, the curve's
        // first term vanishes and the second equals this value, so starting the tracker here
        // avoids a DC thump at note start.
        tracker = -w2 / (ePrime * ePrime + dPrime);
    }
    countdown = 1;
    period = 4;
}

float ElectricOscillator::render(float frequency)
{
    const float increment = 2.0f * frequency / sampleRate;
    if (--countdown <= 0)
    {
        countdown = period;
        drive += (driveTarget - drive) * smoothing;
        tine += (tineTarget - tine) * smoothing;
    }
    tinePhase = wrapped(tinePhase + ratio * increment);
    phase = wrapped(phase + increment);
    const float q = wrapped(phase + 0.5f);
    const float t = shape(tinePhase) * tine;
    const float u = (shape(phase) + t) * drive;
    const float v = (shape(q) + t) * drive;
    const float a = u + e2, b = v + ePrime;
    const float raw = w1 * v / (a * a + d2) - w2 / (b * b + dPrime);
    const float out = raw - tracker;
    tracker += out * dcCoefficient;
    return out;
}
} // namespace Duzar::Ruzave

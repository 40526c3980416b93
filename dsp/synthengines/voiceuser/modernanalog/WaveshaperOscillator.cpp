/*
 * Renders an oscillator sample by shaping a skewed triangle, folding it, low-passing it and
 * folding it again, then blending the result with a sine read through a plain triangle.
 * setParameters turns the controls into six targets, and render moves six smoothed values toward
 * them once every four calls. prepare has to come first, since it supplies the rate and the
 * smoothing coefficient the others use. It leaves the smoothed values alone, so only a restart
 * makes them jump to their targets.
 */
#include "dsp/synthengines/voiceuser/modernanalog/WaveshaperOscillator.h"

#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/synthengines/voiceuser/modernanalog/SpecialOscillatorTables.h"
#include "dsp/synthengines/voiceuser/modernanalog/WaveshaperCurves.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeExp lowPassHz("Hz", "%.0f", 100.0f, 20000.0f);

/** C2 (y = x) and C4 (y = sin(3πx/2)) in the tables' format, built at load, beside the data
    curves. */
struct ClosedFormCurves
{
    ClosedFormCurves()
    {
        for (int32_t i = 0; i < waveshaperCurvePoints; ++i)
        {
            const double x = double(i - 128) / 128.0;
            // At i = 256 the identity reaches 32768, one more than int16_t holds, so the clamp
            // stores 32767; the sine needs the same at i = 0.
            identity[i] = int16_t(std::clamp(std::lround(x * 32768.0), -32768l, 32767l));
            sine[i] = int16_t(
                std::clamp(std::lround(std::sin(1.5 * 3.141592653589793 * x) * 32768.0), -32768l, 32767l));
        }
    }
    int16_t identity[waveshaperCurvePoints];
    int16_t sine[waveshaperCurvePoints];
};

const ClosedFormCurves closedForms;

const int16_t* curve(int32_t n)
{
    switch (n)
    {
    case 0:
        return waveshaperCurve0;
    case 1:
        return waveshaperCurve1;
    case 2:
        return closedForms.identity;
    case 3:
        return waveshaperCurve3;
    default:
        return closedForms.sine;
    }
}

/** A folding curve read one entry above u (so an input of 0 reads entry 257), u held within the
    table and its guard values. */
float fold(const float* table, float u)
{
    // A value that is not a number fails the first test and becomes 0. At the upper bound of 513
    // the reads are entries 514 and 515, the last of the 516.
    u = u > 0.0f ? (u < 513.0f ? u : 513.0f) : 0.0f;
    const int32_t i = int32_t(u);
    return table[i + 1] + (u - float(i)) * (table[i + 2] - table[i + 1]);
}

// Returns 1 up to v = x, then falls along a cube to 0 at v = 0.5. With x = 1/32 and v = 0.25, y is
// 0.533 and the result 0.152.
float limit(float v, float x)
{
    const float y = 1.0f - (v - x) / (0.5f - x);
    const float c = std::clamp(y, 0.0f, 1.0f);
    return c * c * c;
}
} // namespace

float WaveshaperOscillator::shape(float t, float selection)
{
    // The cap at 3 keeps n + 1 a valid curve: selection 3.9999 blends curves 3 and 4 with phi near
    // 1.
    const int32_t n = std::clamp(int32_t(selection), 0, 3);
    const float phi = selection - float(n);
    // t = 0.5 gives 191.5, halfway between entries 191 and 192; t = 1 lands on 255, so j + 1 is
    // still within the 257 points.
    const float x = 127.0f * t + 128.0f;
    const int32_t whole = int32_t(x);
    const float delta = x - float(whole);
    // A triangle overshooting below −1.008 gives a negative index: its remainder is taken
    // positive, so it reads from the top of the table instead of before it.
    const int32_t j = ((whole % 256) + 256) % 256;
    const int16_t* a = curve(n);
    const int16_t* b = curve(n + 1);
    const float ca = (float(a[j]) + delta * float(a[j + 1] - a[j])) * (1.0f / 32768.0f);
    const float cb = (float(b[j]) + delta * float(b[j + 1] - b[j])) * (1.0f / 32768.0f);
    return ca + phi * (cb - ca);
}

void WaveshaperOscillator::prepare(float rate, float initialPhase)
{
    sampleRate = rate;
    skewed.reset(initialPhase, initialPhase <= 0.5f);
    plain.reset(initialPhase, initialPhase <= 0.5f);
    lowPass = 0.0f;
    smoothing = onePoleCoefficient(20.0f / rate);
    // A countdown of 1 makes the next render call take a smoothing step at once.
    countdown = 1;
    period = 4;
}

void WaveshaperOscillator::setParameters(bool restart, float p1, float p2, float p3, float p4, float p5,
                                         float p6, float startFrequency)
{
    const float v = startFrequency / sampleRate;
    const float a = 5.0f * std::fabs(p2 - 0.5f) + 3.0f;
    // At 480 Hz, a 48 kHz rate and p2 = 0.5, a is 3 and v is 0.01: l1 stays 1, but l2 sees 0.09
    // and drops to about 0.716, so the drives give way before the curve selection does.
    const float l1 = limit(a * v, 1.0f / 32.0f);
    const float l2 = limit(3.0f * a * v, 1.0f / 24.0f);
    targets[0] = (l1 * (p1 - 0.5f) + 0.5f) * 3.9999f;
    // The drive stays within 0.03 … 0.49, so a shaped value of ±1 reaches fold positions 5.12 …
    // 506.88, short of the table's ends.
    targets[1] = 0.46f * p3 * l2 + 0.03f;
    targets[2] = 0.46f * p5 * l2 + 0.03f;
    targets[3] = p6 * p6;
    targets[4] = 0.49f * p2 + 0.5f;
    targets[5] = onePoleCoefficient(lowPassHz.normalisedToValue(p4) / sampleRate);
    if (restart)
        for (int32_t i = 0; i < 6; ++i)
            smoothed[i] = targets[i];
    countdown = 1;
    period = 4;
}

float WaveshaperOscillator::render(float frequency)
{
    if (--countdown <= 0)
    {
        countdown = period;
        for (int32_t i = 0; i < 6; ++i)
            smoothed[i] += (targets[i] - smoothed[i]) * smoothing;
    }
    const float b = std::clamp(frequency / sampleRate, 1e-6f, 0.25f);
    // b is at most 0.25, so the bounds cannot cross; at b = 0.1 the peak is held to 0.2 … 0.8. The
    // held value is stored back, so the next smoothing step starts from it.
    smoothed[4] = std::clamp(smoothed[4], 2.0f * b, 1.0f - 2.0f * b);
    const float t1 = skewed.process(b, smoothed[4]);
    const float t2 = plain.process(b);
    const float v = shape(t1, smoothed[0]);
    lowPass += (fold(waveshaperFoldA, (v * smoothed[1] + 0.5f) * 512.0f) - lowPass) * smoothed[5];
    const float b2 = fold(waveshaperFoldB, (lowPass * smoothed[2] + 0.5f) * 512.0f);
    const float c = tableSine(0.25f * t2 + 0.5f);
    return 0.7f * ((b2 - c) * smoothed[3] + c);
}
} // namespace Duzar::Ruzave

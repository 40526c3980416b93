/*
 * Simulates a string as a recirculating delay line with a damping filter in its loop, stepped at
 * or below the output rate and interpolated back up to it. Damping has to be set before pitch,
 * because the pitch step divides the delay factor it leaves. Each line step reads the delay
 * directly or through an all-pass ring, filters it, adds the inputs, removes DC and writes it
 * back. A level control acts on the output alone, outside the loop.
 */
#include "dsp/synthengines/voiceuser/modernanalog/Waveguide.h"

#include "dsp/foundation/TarnEffect.h"
#include "dsp/synthengines/voiceuser/modernanalog/SpecialOscillatorTables.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
/** The share of the loop's period the line holds at a loop cutoff c semitones above the string:
    1 − atan(2^(−i/12)) / π, built once at load. */
struct DelayFactors
{
    DelayFactors()
    {
        for (int32_t i = 0; i < 102; ++i)
            v[i] = float(1.0 - std::atan(std::exp2(-double(i) / 12.0)) / 3.141592653589793);
    }
    float at(float c) const
    {
        // Limiting c to 101 and i to 100 keeps v[i + 1] inside the table; c = 101 reads v[101]
        // with a fraction of 1.
        c = c > 0.0f ? (c < 101.0f ? c : 101.0f) : 0.0f;
        const int32_t i = std::min(int32_t(c), 100);
        return v[i] + (c - float(i)) * (v[i + 1] - v[i]);
    }
    float v[102];
};

const DelayFactors delayFactors;
} // namespace

void Waveguide::prepare(float rate, int32_t controlPeriod)
{
    sampleRate = rate;
    for (float& x : line)
        x = 0.0f;
    for (float& x : ring)
        x = 0.0f;
    write = ringIndex = 0;
    loop.s1 = loop.s2 = 0.0f;
    tracker = 0.0f;
    resamplePhase = current = previous = 0.0f;
    S = 100.0f;
    // Scaled for one setPitch call every controlPeriod samples; another spacing changes the glide
    // time.
    delaySmoothing = onePoleCoefficient(20.0f * float(controlPeriod) / rate);
    gain = 1.0f;
    firstUpdate = true;
    dcCoefficient = onePoleCoefficient(20.0f / rate);
    release = onePoleCoefficient(5.0f / rate);
    attack = onePoleCoefficient(50.0f / rate);
}

void Waveguide::setDamping(float a, float w)
{
    const float c = std::min(100.0f, 88.0f * (1.0f - a) + 24.0f);
    const float wc = std::min(0.5f, semitoneRatio(c) * w);
    const float wc2 = wc * wc;
    // A polynomial close to tan(π wc): wc = 0.25 gives 0.998. It stays finite at the 0.5 limit,
    // where the tangent does not.
    loop.set((wc2 * (55.787395f * wc2 + 10.1080475f) + 3.14159265f) * wc, 2.5f);
    // Fades the loop filter in, so a = 0 bypasses it while its state still follows the signal.
    mix = a < 0.05f ? 20.0f * a : 1.0f;
    B = delayFactors.at(c);
}

void Waveguide::setPitch(float a, float f)
{
    D = std::clamp(B / f, 4.0f, 1020.0f);
    d = std::clamp(160.0f * D / sampleRate, 1.0f, 2.1f);
    e = 0.225f * a * (2.0f - a);
    A = -0.618f * a / (std::fabs(a) + 0.15f);
    // A delay cut to 1020 is made up by stepping less often: f = 0.0005 and B = 0.95 ask for 1900,
    // get 1020 and step by 0.51.
    resampleStep = f * D;
    if (resampleStep >= 0.9999f)
    {
        // process takes at most one line step per call, so the step may not pass 1. A phase of 1
        // then returns current unblended.
        resampleStep = 1.0f;
        resamplePhase = 1.0f;
    }
    Q = e * S;
    // Reads the line short of S to make room for the ring's own delay.
    P = S - e * S * (0.408f - 0.308f * e) * d;
    S = firstUpdate ? D : S + (D - S) * delaySmoothing;
    firstUpdate = false;
}

float Waveguide::process(float in1, float in2)
{
    resamplePhase += resampleStep;
    // No line step is due, so in1 and in2 are not taken in on this call.
    if (resamplePhase <= 1.0f) return (1.0f - resamplePhase) * previous + resamplePhase * current;
    resamplePhase -= 1.0f;
    float y;
    throughRing = Q >= 4.0f && P >= 4.0f;
    if (throughRing)
    {
        const float t = ring[(ringIndex + int32_t(Q)) & (ringLength - 1)];
        const float v = A * t + line[(write + int32_t(P)) & (lineLength - 1)];
        ring[ringIndex] = v;
        ringIndex = (ringIndex - 1) & (ringLength - 1);
        y = t - A * v;
    }
    else
    {
        // Cubic through four neighbours, giving x0 at u = 0 and x1 at u = 1. S is at least 4 after
        // setPitch, so the nearest tap is three steps old.
        const int32_t whole = int32_t(S);
        const float u = S - float(whole);
        const float xm = line[(write + whole - 1) & (lineLength - 1)];
        const float x0 = line[(write + whole) & (lineLength - 1)];
        const float x1 = line[(write + whole + 1) & (lineLength - 1)];
        const float x2 = line[(write + whole + 2) & (lineLength - 1)];
        const float c1 = 0.5f * (x1 - xm);
        const float c2 = xm - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
        const float c3 = 0.5f * (x2 - xm) + 1.5f * (x0 - x1);
        y = ((c3 * u + c2) * u + c1) * u + x0;
    }
    float z = mix * loop.process(y) + (1.0f - mix) * y + in1 + in2;
    tracker += (z - tracker) * dcCoefficient;
    // Taking DC out before the write keeps it from building up round the loop.
    z -= tracker;
    line[write] = z;
    write = (write - 1) & (lineLength - 1);
    const float magnitude = std::fabs(z);
    // A peak of 4 aims for a gain of 0.25; the gain moves there gradually, falling faster than it
    // recovers.
    const float target = magnitude > 1.0f ? 1.0f / magnitude : 1.0f;
    gain += (target - gain) * (gain > target ? attack : release);
    previous = current;
    current = z * gain;
    return (1.0f - resamplePhase) * previous + resamplePhase * current;
}
} // namespace Duzar::Ruzave

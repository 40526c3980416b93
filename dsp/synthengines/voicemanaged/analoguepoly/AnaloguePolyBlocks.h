#pragma once

// The oscillator blocks and the clipper run per sample inside the voice's loop: defined here,
// inline, so that the loop keeps its state in registers across them.
#include "dsp/synthengines/voicemanaged/analoguepoly/AnaloguePoly.h"
#include "dsp/synthengines/voicemanaged/common/BandLimitedImpulseTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace AnaloguePolyDetail
{
// Start values that put the integrators near their running level, so a note starts without a
// slow settle of its DC.
constexpr float outputStart = 0.681337f;
constexpr float squareStart = -2.2457f;
} // namespace AnaloguePolyDetail

inline void AnaloguePoly::ImpulseRing::clear()
{
    index = 0;
    std::memset(slots, 0, sizeof slots);
}

inline void AnaloguePoly::ImpulseRing::add(float position, float weight)
{
    if (std::fabs(weight) <= 0.001f) return;
    const float y = std::clamp(position, 0.0f, 1.0f) * float(bandLimitedImpulsePhases);
    int32_t k = int32_t(y);
    float phi = y - float(k);
    // Position 1 reads the last phase's right neighbour; read it as phase 63 at fraction 1 so the
    // taps never look past the table's guard entry.
    if (k >= bandLimitedImpulsePhases)
    {
        k = bandLimitedImpulsePhases - 1;
        phi = 1.0f;
    }
    for (int32_t t = 0; t < bandLimitedImpulseTaps; ++t)
    {
        const float* e = bandLimitedImpulseTable + t * bandLimitedImpulsePhases + k;
        const float h = e[0] + (e[1] - e[0]) * phi;
        slots[(index + t) & 15] += weight == 1.0f ? h : weight * h;
    }
}

inline float AnaloguePoly::ImpulseRing::read()
{
    const float value = slots[index];
    slots[index] = 0.0f;
    index = (index + 1) & 15;
    return value;
}

inline float AnaloguePoly::Clipper::operator()(float x)
{
    const float h = level;
    float v = sign * x;
    if (v < 0.0f)
    {
        sign = -sign;
        previous = previous > h ? -h : -previous;
        v = sign * x;
    }
    const float p = previous;
    float m;
    if (v < h)
        m = p < h ? (p + v) * 0.5f : h + (h - v) * ((v - h) * 0.5f) / (p - v);
    else
        m = p < h ? h + (h - p) * ((p - h) * 0.5f) / (v - p) : h;
    previous = v;
    return sign * m;
}

// ---- single oscillator ------------------------------------------------------------------------

namespace AnaloguePolyDetail
{
struct ShapeSetting
{
    float extra, saw, width;
};

/** Below 0 the extra part (triangle or noise) fades in, up to 1 the saw gives way to a square,
    above 1 the square narrows to a pulse. */
inline ShapeSetting shapeSetting(float x)
{
    if (x < 0.0f) return {-x, 1.0f, 0.5f};
    if (x < 1.0f) return {0.0f, 1.0f - x, 0.5f};
    return {0.0f, 0.0f, x * 0.5f};
}

/** Steps 2 … 4 of one phase: the wrap with the falling edge that came before it, the pulse edge
    and the triangle's half-cycle step. */
inline void enterEdges(AnaloguePoly::ImpulseRing& a, AnaloguePoly::ImpulseRing& b, bool& pulseHigh,
                       bool& halfCycle, float& phase, float x, float saw, float width, float* syncOut)
{
    if (phase >= 1.0f)
    {
        if (syncOut != nullptr) *syncOut = (1.0f - phase + x) / x;
        if (pulseHigh && saw < 1.0f) b.add((phase - width) / x, saw - 1.0f);
        phase -= 1.0f;
        b.add(phase / x, 1.0f);
        a.add(phase / x, 6.0f);
        pulseHigh = true;
        halfCycle = true;
    }
    if (pulseHigh == (phase >= width))
    {
        b.add((phase - width) / x, pulseHigh ? saw - 1.0f : 1.0f - saw);
        pulseHigh = !pulseHigh;
    }
    if (phase >= 0.5f && halfCycle)
    {
        a.add((phase - 0.5f) / x, -6.0f);
        halfCycle = false;
    }
}

inline float integrate(AnaloguePoly::ImpulseRing& a, AnaloguePoly::ImpulseRing& b, float& square,
                       float& output, float x, float saw, float triangle)
{
    const float av = a.read();
    square += av - square * x;
    const float bv = b.read();
    output += (bv - saw * x) * (1.0f - triangle) - triangle * square * x - 0.1f * x * output;
    return output;
}
} // namespace AnaloguePolyDetail

inline void AnaloguePoly::BandLimitedOscillator::reset()
{
    ringA.clear();
    ringB.clear();
    pulseHigh = false;
    halfCycle = false;
    phase = 0.0f;
    output = AnaloguePolyDetail::outputStart;
    square = AnaloguePolyDetail::squareStart;
}

inline void AnaloguePoly::BandLimitedOscillator::setShape(float x)
{
    const AnaloguePolyDetail::ShapeSetting s = AnaloguePolyDetail::shapeSetting(x);
    triangle = s.extra;
    saw = s.saw;
    width = s.width;
}

inline float AnaloguePoly::BandLimitedOscillator::process(float x, float& syncOut)
{
    syncOut = -1.0f;
    phase += x;
    AnaloguePolyDetail::enterEdges(ringA, ringB, pulseHigh, halfCycle, phase, x, saw, width, &syncOut);
    return AnaloguePolyDetail::integrate(ringA, ringB, square, output, x, saw, triangle);
}

// ---- quad -------------------------------------------------------------------------------------

inline void AnaloguePoly::QuadOscillator::reset()
{
    for (int32_t i = 0; i < 5; ++i)
    {
        ringA[i].clear();
        ringB[i].clear();
        pulseHigh[i] = false;
        halfCycle[i] = false;
        phase[i] = 0.0f;
        output[i] = AnaloguePolyDetail::outputStart;
        square[i] = AnaloguePolyDetail::squareStart;
    }
}

inline void AnaloguePoly::QuadOscillator::setShape(float x)
{
    const AnaloguePolyDetail::ShapeSetting s = AnaloguePolyDetail::shapeSetting(x);
    triangle = s.extra;
    saw = s.saw;
    width = s.width;
}

inline float AnaloguePoly::QuadOscillator::process(const float* x, float& syncOut)
{
    syncOut = -1.0f;
    float sum = 0.0f;
    // Every phase has its own rings, so running each phase's steps together gives the same
    // samples as running each step over all five phases.
    for (int32_t i = 0; i < 5; ++i)
    {
        phase[i] += x[i];
        AnaloguePolyDetail::enterEdges(ringA[i], ringB[i], pulseHigh[i], halfCycle[i], phase[i], x[i], saw,
                                       width, i == 0 ? &syncOut : nullptr);
        sum += AnaloguePolyDetail::integrate(ringA[i], ringB[i], square[i], output[i], x[i], saw, triangle);
    }
    return sum;
}

// ---- noise and sync ---------------------------------------------------------------------------

inline void AnaloguePoly::NoiseSyncOscillator::reset()
{
    ring.clear();
    pulseHigh = true;
    noiseAmount = 0.0f;
    noiseRate = 0.0f;
    phase = 0.0f;
    integrator = 0.5f;
    output = 0.5f;
    noisePhase = 1.0f;
    lastNoise = 0.0f;
    heldPrevious = 0.0f;
    heldCurrent = 0.0f;
}

inline void AnaloguePoly::NoiseSyncOscillator::setShape(float x)
{
    const AnaloguePolyDetail::ShapeSetting s = AnaloguePolyDetail::shapeSetting(x);
    noiseAmount = s.extra;
    saw = s.saw;
    width = s.width;
}

inline void AnaloguePoly::NoiseSyncOscillator::setPhase(float x)
{
    phase = x;
    const float p = x < width ? 0.5f : -0.5f;
    integrator = output = (0.5f - x - p) * saw + p;
}

inline float AnaloguePoly::NoiseSyncOscillator::process(bool syncEnabled, float f, float noise, float e,
                                                        float m)
{
    if (syncEnabled && m > 0.0f)
    {
        // Synced, the slave never runs just around the master's own frequency.
        const float r = f / m;
        if (r > 0.988f && r < 1.0f)
            f = 0.988f * m;
        else if (r >= 1.0f && r < 1.096824f)
            f = 1.096824f * m;
    }
    bool wrapPending = true;
    if (e > -1.0f)
    {
        const float o = phase + f * e;
        float t = o;
        if (o >= 1.0f)
        {
            if (pulseHigh && saw < 1.0f) ring.add((o - width) / f, saw - 1.0f);
            ring.add((o - 1.0f) / f, 1.0f);
            pulseHigh = true;
            t = o - 1.0f;
        }
        if (pulseHigh == (t >= width))
        {
            ring.add((t - width) / f, pulseHigh ? saw - 1.0f : 1.0f - saw);
            pulseHigh = !pulseHigh;
        }
        const float v = saw * (0.5f - t) + (1.0f - saw) * (pulseHigh ? 0.5f : -0.5f);
        ring.add(1.0f - e, 0.5f - v);
        phase = (1.0f - e) * f;
        pulseHigh = true;
        wrapPending = phase >= 1.0f;
    }
    else
    {
        phase += f;
    }
    if (wrapPending && phase >= 1.0f)
    {
        if (pulseHigh && saw < 1.0f) ring.add((phase - width) / f, saw - 1.0f);
        phase -= 1.0f;
        ring.add(phase / f, 1.0f);
        pulseHigh = true;
    }
    if (pulseHigh == (phase >= width))
    {
        ring.add((phase - width) / f, pulseHigh ? saw - 1.0f : 1.0f - saw);
        pulseHigh = !pulseHigh;
    }
    const float b = ring.read();
    integrator += (b - saw * f) - 0.1f * f * integrator;

    noisePhase += noiseRate;
    if (noisePhase >= 1.0f)
    {
        noisePhase -= 1.0f;
        heldPrevious = heldCurrent;
        heldCurrent = noise;
    }
    lastNoise = noise;
    const float n = heldPrevious + (heldCurrent - heldPrevious) * noisePhase;
    output = integrator + (n - integrator) * noiseAmount;
    return output;
}
} // namespace Duzar::Ruzave

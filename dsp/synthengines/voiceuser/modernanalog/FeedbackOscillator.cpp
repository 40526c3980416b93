/*
 * Feeds a mix of triangle, saw and pulse into a loop of two delay lines, one a cycle long and one
 * a comb. render reads both lines, returns the period line's signal with its DC removed, pushes
 * that into the comb, and writes source, filtered comb and output back into the period line
 * through a clipper. setParameters only flags new delays; the next render computes them from its
 * frequency and crossfades to them. prepare comes first, as the delays and coefficients depend on
 * the sample rate.
 */
#include "dsp/synthengines/voiceuser/modernanalog/FeedbackOscillator.h"

#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeExp combHz("Hz", "%.0f", 100.0f, 2000.0f);

// An infinite delay, from a frequency of 0, becomes 3998; a NaN fails the first test and becomes
// 2.
float clampDelay(float d)
{
    return d > 2.0f ? (d < 3998.0f ? d : 3998.0f) : 2.0f;
}
} // namespace

// The write position moves downwards, so older samples lie at higher indices: delay 100.25 with
// write at 10 reads from index 110 at fraction 0.25. The previous tap is kept for the crossfade.
void FeedbackOscillator::Line::setDelay(float delay)
{
    oldIndex = newIndex;
    oldFraction = newFraction;
    const float whole = std::floor(delay);
    newFraction = delay - whole;
    newIndex = write + int32_t(whole);
    if (newIndex > lineLength - 1) newIndex -= lineLength;
}

void FeedbackOscillator::Line::push(float x)
{
    samples[write] = x;
    if (write == 0) samples[lineLength] = x; // the guard copy for reads across the wrap
    write = write == 0 ? lineLength - 1 : write - 1;
}

void FeedbackOscillator::prepare(float rate, float initialPhase)
{
    sampleRate = rate;
    const bool firstHalf = initialPhase <= 0.5f;
    triangle.reset(initialPhase, firstHalf);
    sawPhase = pulsePhase = initialPhase;
    sawStored = pulseStored = 0.0f;
    pulseHigh = firstHalf;
    dcCoefficient = onePoleCoefficient(10.0f / rate);
    feedbackSmoothing = onePoleCoefficient(2.0f / rate);
    for (float& x : period.samples)
        x = 0.0f;
    comb.write = 0;
    comb.oldIndex = comb.newIndex = 100;
    comb.oldFraction = comb.newFraction = 0.0f;
    period.write = 0;
    period.oldIndex = period.newIndex = 100;
    period.oldFraction = period.newFraction = 0.0f;
    dcState = 0.0f;
    loopState = 0.0f;
    fade = 1.0f;
    fadeStep = 0.0f;
    first = true;
    delayUpdate = true;
}

void FeedbackOscillator::setParameters(bool restart, float p1, float p2, float p3Value, float p4, float p5,
                                       float p6)
{
    // P1 sweeps from triangle through saw to pulse with weights that sum to 1: 0.25 is half
    // triangle and half saw, 0.75 half saw and half pulse.
    triangleWeight = p1 < 0.5f ? 1.0f - 2.0f * p1 : 0.0f;
    sawWeight = p1 < 0.5f ? 2.0f * p1 : 1.0f - 2.0f * (p1 - 0.5f);
    pulseWeight = p1 > 0.5f ? 2.0f * (p1 - 0.5f) : 0.0f;
    p3 = p3Value;
    feedbackTarget = p4;
    width = p2;
    blend = p6;
    fixedDelay = sampleRate / combHz.normalisedToValue(p3Value);
    loopCoefficient = onePoleCoefficient((20000.0f * p5 * p5 * p5 + 100.0f) / sampleRate);
    delayUpdate = true;
    // The period line's samples and loopState are left alone, so what circulates there carries on
    // across a restart.
    if (restart)
    {
        feedback = p4;
        if (first)
        {
            period.oldIndex = period.newIndex;
            period.oldFraction = period.newFraction;
        }
        comb.write = 0;
        comb.oldIndex = comb.newIndex = 100;
        comb.oldFraction = comb.newFraction = 0.0f;
        dcState = 0.0f;
        first = false;
    }
}

float FeedbackOscillator::render(float frequency)
{
    const float x = frequency / sampleRate;
    feedback += (feedbackTarget - feedback) * feedbackSmoothing;
    if (delayUpdate)
    {
        delayUpdate = false;
        // P6 blends from the fixed delay to one that follows the pitch, between half a period and
        // a whole one. At x = 0.01 and P3 = 0.5 the latter is 75 samples.
        lastCombDelay = clampDelay((1.0f - blend) * fixedDelay + blend * (0.5f * p3 + 0.5f) / x);
        lastPeriodDelay = clampDelay(1.0f / x);
        comb.setDelay(lastCombDelay);
        period.setDelay(lastPeriodDelay);
        fade = 0.0f;
        fadeStep = 1.0f / 32.0f;
    }
    // The lower limit keeps the divisions by inc finite. The upper one keeps 2 · inc from
    // exceeding 1 − 2 · inc, which the width clamp below requires.
    const float inc = std::clamp(x, 1e-6f, 0.25f);
    const float tri = triangle.process(inc);

    sawPhase += inc;
    float s = sawStored;
    float correction = 0.0f;
    if (sawPhase >= 1.0f)
    {
        sawPhase -= 1.0f;
        // tau is the time since the wrap in samples. Phase 0.02 at inc 0.1 gives 0.2: the held
        // sample loses 0.02 and the current one gains 0.32, spreading the step over both.
        const float tau = sawPhase / inc;
        s -= 0.5f * tau * tau;
        correction = 0.5f * (1.0f - tau) * (1.0f - tau);
    }
    sawStored = sawPhase + correction;
    const float saw = 2.0f * s - 1.0f;

    // Keeps the rising edge at least two samples from either wrap, so that their corrections do
    // not collide.
    const float w = std::clamp(width, 2.0f * inc, 1.0f - 2.0f * inc);
    float ps = pulseStored;
    float pc = 0.0f;
    pulsePhase += inc;
    const bool above = pulsePhase >= w;
    if (above != pulseHigh)
    {
        const float r = (pulsePhase - w) / inc;
        // If the width moved the edge by more than a sample, the level switches without a
        // correction.
        if (r >= -1.0f && r <= 1.0f)
        {
            ps += 0.5f * r * r;
            pc = -0.5f * (1.0f - r) * (1.0f - r);
        }
        pulseHigh = above;
    }
    if (pulsePhase >= 1.0f)
    {
        pulsePhase -= 1.0f;
        const float r = pulsePhase / inc;
        ps -= 0.5f * r * r;
        pc += 0.5f * (1.0f - r) * (1.0f - r);
        pulseHigh = false;
    }
    pulseStored = (pulsePhase >= w ? 1.0f : 0.0f) + pc;
    const float pulse = 2.0f * ps - 1.0f;

    const float y = 0.5f * (sawWeight * saw + pulseWeight * pulse + triangleWeight * tri);
    if (fade < 1.0f) fade = std::min(1.0f, fade + fadeStep);
    const float a = (1.0f - fade) * period.read(period.oldIndex, period.oldFraction) +
                    fade * period.read(period.newIndex, period.newFraction);
    const float b = (1.0f - fade) * comb.read(comb.oldIndex, comb.oldFraction) +
                    fade * comb.read(comb.newIndex, comb.newFraction);
    // Both taps move down with the write position, which keeps their delays constant between calls
    // of setDelay.
    for (Line* line : {&period, &comb})
    {
        line->oldIndex = line->oldIndex == 0 ? lineLength - 1 : line->oldIndex - 1;
        line->newIndex = line->newIndex == 0 ? lineLength - 1 : line->newIndex - 1;
    }
    dcState += (a - dcState) * dcCoefficient;
    const float out = a - dcState;
    loopState += (b - loopState) * loopCoefficient;
    comb.push(out);
    const float z = y + feedback * loopState + (0.5f * feedback + 0.5f) * out;
    // Clips z to ±0.5 without a branch, which bounds the loop at high feedback: 0.3 stays 0.3, and
    // 2 gives 0.5 · (2.5 − 1.5) = 0.5.
    period.push(0.5f * (std::fabs(z + 0.5f) - std::fabs(z - 0.5f)));
    return out;
}
} // namespace Duzar::Ruzave

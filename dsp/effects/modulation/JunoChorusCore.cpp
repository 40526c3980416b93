/*
 * Turns one mono signal into a stereo chorus: the input is softly saturated, low-passed and
 * written into a short circular line, then read back at two delays swept in opposite directions.
 * prepare() has to come first, because the line is empty until then and the process calls return
 * early on an empty line. setMode() moves targets, and the process calls glide the current values
 * toward them and keep them in members between blocks. Once the fade after switching off has
 * ended, blocks take a shorter path that feeds the line and writes no output.
 */
#include "dsp/effects/modulation/JunoChorusCore.h"

#include "dsp/foundation/FiniteOrZero.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
/** Anything within 1e-6 of its target lands on it, so a finished glide costs nothing. */
void snap(float& value, float target)
{
    if (std::fabs(target - value) < 1e-6f) value = target;
}
} // namespace

void JunoChorusCore::prepare(float rate, float period)
{
    // Written as negated comparisons so that NaN is caught too. Rate and period fall back
    // together, which keeps them reciprocal.
    if (!(rate > 0.0f) || !std::isfinite(rate) || !(period > 0.0f))
    {
        rate = 44100.0f;
        period = 1.0f / 44100.0f;
    }
    sampleRate = rate;
    samplePeriod = period;

    // A 20 kHz one-pole: w / (1/(2π) + w).
    const float w = 20000.0f * samplePeriod;
    // At 44.1 kHz w is about 0.4535, so c = 0.4535 / 0.6127, about 0.74. The ratio stays below 1
    // however low the rate is.
    const float c = w / (0.15915494f + w);
    inputStage1 = {c, {0.0f}};
    inputStage2 = {c, {0.0f}};
    outputStage1 = {c, {0.0f, 0.0f}};
    outputStage2 = {c, {0.0f, 0.0f}};

    lfoPhase = 0.0f;
    wetEnable = mode != 0 ? 1.0f : 0.0f;
    if (mode != 0)
    {
        // The delay targets are in samples, so they are worked out again for the new rate before
        // the current values take them.
        applyModeTargets();
        depth = depthTarget;
        delayRange = delayRangeTarget;
    }
    // The wet fraction starts where it is headed: with every mode off that is 0, so nothing
    // glides out of a chorus that was never on.
    mix = mixTarget * wetEnable;

    // At 44.1 kHz this is 235.9 + 16, cut to 251 samples, while the longest delay is 235.9. The
    // minimum of 2 leaves the interpolation two distinct neighbours.
    const int32_t length = int32_t(0.00535f * sampleRate + 16.0f);
    delayLine.assign(size_t(std::max(length, 2)), 0.0f);
    writeIndex = 0;
}

void JunoChorusCore::setMode(int32_t newMode)
{
    mode = newMode >= 0 && newMode <= 3 ? newMode : 0;
    wetEnable = mode != 0 ? 1.0f : 0.0f;
    // Mode 0 keeps the previous mode's rate, depth and delay targets, so the taps go on sweeping
    // as before while the wet fraction fades out.
    if (mode != 0) applyModeTargets();
}

void JunoChorusCore::applyModeTargets()
{
    float rate = 0.513f;
    float minimum = 0.00166f * sampleRate;
    float maximum = 0.00535f * sampleRate;
    depthTarget = 1.0f;
    if (mode == 2)
    {
        rate = 0.863f;
    }
    else if (mode == 3)
    {
        rate = 9.75f;
        depthTarget = 0.25f;
        // At 44.1 kHz mode 3 spans 36.6 to 160.7 samples, and a depth of 0.25 lets the taps use
        // the lowest 31 of them, 36.6 to 67.6.
        minimum *= 0.5f;
        maximum *= 0.681f;
    }
    // The phase runs from −1 to 1, two units per LFO period, hence the factor 2.
    lfoIncrement = rate * 2.0f * samplePeriod;
    delayRangeTarget = {minimum, maximum};
}

void JunoChorusCore::settleDepthAndDelays()
{
    depth = depthTarget;
    delayRange = delayRangeTarget;
}

void JunoChorusCore::snapGlides()
{
    snap(delayRange.minimum, delayRangeTarget.minimum);
    snap(delayRange.maximum, delayRangeTarget.maximum);
    snap(depth, depthTarget);
}

float JunoChorusCore::advanceLfo()
{
    float p = lfoPhase + lfoIncrement;
    // One subtraction is enough as long as the increment stays below 2, which even the 9.75 Hz
    // mode does at any audio rate.
    if (p >= 1.0f) p -= 2.0f;
    lfoPhase = p;
    const float t = std::fabs(p);
    // Bends the triangle while keeping its ends: 0 gives 0, 0.5 gives 0.625, 1 gives 1.
    return (3.0f - t) * t * 0.5f;
}

float JunoChorusCore::writeInput(float x)
{
    // Far beyond any audio level the saturator's squares would overflow; it is linear (x/9)
    // out there anyway.
    const float v = std::clamp(x, -1e9f, 1e9f);
    // Slope 1 near zero, so quiet input passes unchanged; an input of 1 gives 28/36 = 0.78 and an
    // input of 3 gives exactly 1.
    const float u = v * (v * v + 27.0f) / (9.0f * v * v + 27.0f);
    return inputStage2.step(0, inputStage1.step(0, u));
}

float JunoChorusCore::readDelayed(const float* line, int32_t length, int32_t at, float delay)
{
    // With a length of 251, at = 0 and a delay of 73.2, q wraps from −73.2 to 177.8: four fifths
    // of sample 178 and one fifth of sample 177.
    float q = float(at) - delay;
    if (q < 0.0f) q += float(length);
    // A position that rounds to the length after wrapping is position 0 (also a delay that is
    // no number, or one longer than the line).
    if (!(q >= 0.0f && q < float(length))) return line[0];
    const int32_t j = int32_t(q);
    // The neighbour of the last sample is sample 0, as the line is circular and has no guard
    // samples behind its end.
    const int32_t j2 = j + 1 < length ? j + 1 : 0;
    return line[j] + (q - float(j)) * (line[j2] - line[j]);
}

// Repeats the LFO step and the delay formula of processChain on local values, so asking does not
// move the sweep. A change to either formula has to be made in both places.
void JunoChorusCore::getNextTapDelays(float& tapA, float& tapB) const
{
    float p = lfoPhase + lfoIncrement;
    if (p >= 1.0f) p -= 2.0f;
    const float t = std::fabs(p);
    const float s = (3.0f - t) * t * 0.5f;
    const float m0 = delayRange.minimum;
    const float m1 = delayRange.maximum;
    tapA = m0 + s * depth * (m1 - m0);
    tapB = m0 + (1.0f - s) * depth * (m1 - m0);
}

void JunoChorusCore::process(const float* in, float* outLeft, float* outRight, int32_t frames)
{
    processChain<false>(in, outLeft, outRight, frames, nullptr, 0.0f);
}

void JunoChorusCore::processWithNoise(const float* in, float* outLeft, float* outRight, int32_t frames,
                                      const float* noise, float noiseLevel)
{
    processChain<true>(in, outLeft, outRight, frames, noise, noiseLevel);
}

template <bool WithNoise>
void JunoChorusCore::processChain(const float* in, float* outLeft, float* outRight, int32_t frames,
                                  const float* noise, float noiseLevel)
{
    if (frames <= 0 || delayLine.empty()) return;
    float a = mix;
    const float e = mixTarget * wetEnable;
    // The exact comparison can succeed because the end of a block puts mix on its target once it
    // is within 1e-6.
    if (a == e && mode == 0)
    {
        runSettledBypass<WithNoise>(in, frames, noise, noiseLevel);
        return;
    }

    // Time constants: g moves depth and delays over about 100 ms, k moves the wet fraction over
    // about 10 ms.
    const float g = 10.0f * samplePeriod;
    const float k = 100.0f * samplePeriod;
    float* line = delayLine.data();
    const int32_t length = int32_t(delayLine.size());
    for (int32_t i = 0; i < frames; ++i)
    {
        // The input sample is taken before the outputs are written, which is what allows in and
        // outLeft to be the same buffer.
        float x = finiteOrZero(in[i]);
        if constexpr (WithNoise) x += noise[i] * noiseLevel;
        const float s = advanceLfo();
        // Written before the taps are read, so delays count back from the current sample.
        line[writeIndex] = writeInput(x);

        const float m0 = delayRange.minimum;
        const float m1 = delayRange.maximum;
        const float b = depth;
        const float delayA = m0 + s * b * (m1 - m0);
        const float delayB = m0 + (1.0f - s) * b * (m1 - m0);
        const float tapA =
            outputStage2.step(0, outputStage1.step(0, readDelayed(line, length, writeIndex, delayA)));
        const float tapB =
            outputStage2.step(1, outputStage1.step(1, readDelayed(line, length, writeIndex, delayB)));

        delayRange.minimum += (delayRangeTarget.minimum - delayRange.minimum) * g;
        delayRange.maximum += (delayRangeTarget.maximum - delayRange.maximum) * g;
        a += (e - a) * k;
        depth += (depthTarget - depth) * g;

        // 1.0 fully dry, 1.75 fully wet.
        const float dry = 1.0f - a;
        // The cube lifts the gain early: at a = 0.5 it is 1.75 − 0.75 · 0.125 = 1.656.
        const float gain = 1.75f - 0.75f * (dry * dry * dry);
        outLeft[i] = (x + (tapA - x) * a) * gain;
        outRight[i] = (x + (tapB - x) * a) * gain;

        if (++writeIndex >= length) writeIndex = 0;
    }
    mix = std::fabs(a - e) < 1e-6f ? e : a;
    snapGlides();
}

template <bool WithNoise>
void JunoChorusCore::runSettledBypass(const float* in, int32_t frames, const float* noise, float noiseLevel)
{
    // The line keeps the recent input, so switching a mode on starts from a full line.
    const float g = 10.0f * samplePeriod;
    float* line = delayLine.data();
    const int32_t length = int32_t(delayLine.size());
    for (int32_t i = 0; i < frames; ++i)
    {
        float x = finiteOrZero(in[i]);
        if constexpr (WithNoise) x += noise[i] * noiseLevel;
        // The sweep keeps its position in time although nothing is heard of it.
        advanceLfo();
        line[writeIndex] = writeInput(x);
        delayRange.minimum += (delayRangeTarget.minimum - delayRange.minimum) * g;
        delayRange.maximum += (delayRangeTarget.maximum - delayRange.maximum) * g;
        if (++writeIndex >= length) writeIndex = 0;
    }
    // The output stages get no input here; without clearing, the next mode would begin with the
    // remains of the last one.
    outputStage1.state[0] = outputStage1.state[1] = 0.0f;
    outputStage2.state[0] = outputStage2.state[1] = 0.0f;
    snapGlides();
}

void JunoChorusCore::processNoiseOnly(float* outLeft, float* outRight, int32_t frames, const float* noise,
                                      float noiseLevel)
{
    // Done before the early return, so the glides land in mode 0 as well. With them settled, the
    // loop can hold range, depth and wet fraction constant.
    mix = mixTarget * wetEnable;
    delayRange = delayRangeTarget;
    depth = depthTarget;
    if (mode == 0 || frames <= 0 || delayLine.empty()) return;

    float* line = delayLine.data();
    const int32_t length = int32_t(delayLine.size());
    const float m0 = delayRange.minimum;
    const float m1 = delayRange.maximum;
    const float b = depth;
    const float a = mix;
    for (int32_t i = 0; i < frames; ++i)
    {
        const float x = noise[i] * noiseLevel;
        const float s = advanceLfo();
        line[writeIndex] = writeInput(x);
        const float delayA = m0 + s * b * (m1 - m0);
        const float delayB = m0 + (1.0f - s) * b * (m1 - m0);
        const float tapA =
            outputStage2.step(0, outputStage1.step(0, readDelayed(line, length, writeIndex, delayA)));
        const float tapB =
            outputStage2.step(1, outputStage1.step(1, readDelayed(line, length, writeIndex, delayB)));
        outLeft[i] = x + (tapA - x) * a;
        outRight[i] = x + (tapB - x) * a;
        if (++writeIndex >= length) writeIndex = 0;
    }
}

// The zeros go straight into the line: the input stages keep their states and the LFO does not
// move.
void JunoChorusCore::writeSilence(int32_t frames)
{
    const int32_t length = int32_t(delayLine.size());
    if (frames <= 0 || length == 0) return;
    if (frames >= length)
    {
        std::fill(delayLine.begin(), delayLine.end(), 0.0f);
        // The sum is formed in 64 bits because a large frame count could overflow 32.
        writeIndex = int32_t((int64_t(writeIndex) + frames) % length);
        return;
    }
    // The range may wrap. With a length of 251, writeIndex 240 and 20 frames, 11 zeros go to the
    // end, 9 to the start, and writeIndex becomes 9.
    const int32_t first = std::min(frames, length - writeIndex);
    std::fill_n(delayLine.begin() + writeIndex, first, 0.0f);
    std::fill_n(delayLine.begin(), frames - first, 0.0f);
    writeIndex = (writeIndex + frames) % length;
}
} // namespace Duzar::Ruzave

/*
 * Computes the late reverberation sample by sample, in place on five paths. The end outputs kept
 * from the previous sample are combined in fixed sums; each sum returns through full, low and high
 * band gains, is added to the path's input and runs through that path's diffuser line. The setters
 * only prepare coefficients for this loop. setSampleRate resets the controls, so it has to come
 * before any settings that should last.
 */
#include "dsp/effects/reverbs/SurroundReverbTail.h"

#include "dsp/foundation/DampingFilter.h"

#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
// Prime stage delays of each line at 48000 Hz and room size 1.
constexpr float linePrimes[SurroundReverbTail::lineCount][6] = {
    {479, 719, 1061, 1567, 2309, 3407},  {503, 761, 1123, 1657, 2447, 3607},
    {659, 971, 1433, 2113, 3119, 4603},  {739, 1093, 1613, 2381, 3511, 5179},
    {751, 1103, 1627, 2399, 3541, 5227},
};
// Scaled by density: at 0.5 the stages run from 0.35 down to 0.1.
constexpr float stageGains[6] = {0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f};

void flushTiny(float& y)
{
    if (std::fabs(y) < 1e-15f) y = 0.0f;
}
} // namespace

SurroundReverbTail::SurroundReverbTail()
{
    setSampleRate(44100.0f);
}

void SurroundReverbTail::setSampleRate(float newSampleRate)
{
    sampleRate = reverbSampleRate(newSampleRate);
    const float ratio = sampleRate / 48000.0f;
    // Sized from the longest stage: at 44100 Hz the fifth line gets int(5227 × 0.91875) + 2 = 4804
    // samples, enough for its delay at room size 1.
    for (int32_t n = 0; n < lineCount; ++n)
        lines[n].setLength(static_cast<int32_t>(linePrimes[n][5] * ratio) + 2);
    for (int32_t n = 0; n < lineCount; ++n)
    {
        endOutputs[n] = 0.0f;
        lowX1[n] = lowY1[n] = highX1[n] = highY1[n] = 0.0f;
    }
    resetControls();
    earlyWeight = endWeight = 0.70625f;
    // Stand-ins until the owner sets its crossovers.
    setLowCrossover(0.01f);
    setHighCrossover(0.9f);
    // Set last, so that the set-up above does not wait for a fade as later live changes do.
    fade.deferChanges = true;
}

void SurroundReverbTail::applyDensity()
{
    for (auto& line : lines)
        for (int32_t stage = 0; stage < 6; ++stage)
            line.setGain(stage, density * stageGains[stage]);
}

void SurroundReverbTail::applyRoomSize()
{
    // The last factor is 1/48000, the rate the primes are given for. Room size 0 still leaves 1 %
    // of each delay.
    const float scale = (roomSize * 0.99f + 0.01f) * sampleRate * 2.0833333e-5f;
    for (int32_t n = 0; n < lineCount; ++n)
        for (int32_t stage = 0; stage < 6; ++stage)
            lines[n].setDelay(stage, linePrimes[n][stage] * scale);
}

void SurroundReverbTail::setAmbience(float x)
{
    x = unitRange(x);
    earlyWeight = ambienceGain(x);
    endWeight = ambienceGain(1.0f - x);
}

// The gain makes the low band exactly 1 at DC, whatever the coefficient; setHighCrossover does the
// same for the high band at Nyquist.
void SurroundReverbTail::setLowCrossover(float normalisedFrequency)
{
    lowCoefficient = dampingWarp(normalisedFrequency);
    lowGain = (1.0f - lowCoefficient) * 0.5f;
}

void SurroundReverbTail::setHighCrossover(float normalisedFrequency)
{
    highCoefficient = dampingWarp(normalisedFrequency);
    highGain = (1.0f + highCoefficient) * 0.5f;
}

void SurroundReverbTail::process(float* path0, float* path1, float* path2, float* path3, float* path4,
                                 int32_t frames)
{
    float* const paths[lineCount] = {path0, path1, path2, path3, path4};
    for (int32_t i = 0; i < frames; ++i)
    {
        stepFade();
        const float o0 = endOutputs[0], o1 = endOutputs[1], o2 = endOutputs[2], o3 = endOutputs[3],
                    o4 = endOutputs[4];
        // The fifth line's end is heard but never fed back; the last two lines share one sum.
        const float feedbackSignals[lineCount] = {o0 - o1, o2 - o3, -o2 - o3, o0 + o1, -o0 - o1};
        const float previous[lineCount] = {o0, o1, o2, o3, o4};
#pragma GCC unroll 5
        for (int32_t n = 0; n < lineCount; ++n)
        {
            const float s = feedbackSignals[n];
            const float low = lowCoefficient * lowY1[n] + lowGain * (s + lowX1[n]);
            const float high = highCoefficient * highY1[n] + highGain * (s - highX1[n]);
            lowX1[n] = highX1[n] = s;
            lowY1[n] = low;
            highY1[n] = high;
            // Reads the path's input before the output below overwrites the same element.
            const float in = paths[n][i] + feedback * s + lowFeedback * low + highFeedback * high;
            endOutputs[n] = fade.fading ? lines[n].processFaded(in, fade.level) : lines[n].process(in);
            paths[n][i] = endWeight * previous[n] + earlyWeight * lines[n].getTap();
        }
    }
    finishResize();
    // Only the recursive states decay toward subnormal floats, which can be slow to compute with;
    // once per block is enough to clear them.
    for (int32_t n = 0; n < lineCount; ++n)
    {
        flushTiny(lowY1[n]);
        flushTiny(highY1[n]);
    }
}
} // namespace Duzar::Ruzave

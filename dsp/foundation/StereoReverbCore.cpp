/*
 * Runs a stereo reverb in place on four delay chains that feed one another. For each sample, the
 * chains' previous outputs are mixed, split into plain, low-passed and high-passed shares, joined
 * by the dry input and sent back into the chains. Left enters and leaves through chains 0 and 2,
 * right through 1 and 3, while the feedback mix carries sound between the sides.
 */
#include "dsp/foundation/StereoReverbCore.h"

#include "dsp/foundation/DampingFilter.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
// Prime delays of the six stages of each chain at 48000 Hz and room size 1.
constexpr float chainPrimes[4][6] = {
    {487, 719, 1069, 1567, 2309, 3407},
    {509, 761, 1123, 1657, 2447, 3607},
    {659, 971, 1433, 2113, 3119, 4603},
    {739, 1093, 1613, 2381, 3511, 5179},
};
constexpr float stageGains[6] = {0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f};

// Keeps a decaying filter memory from sinking into denormal floats, which are slow on many
// processors.
void flushTiny(float& y)
{
    if (std::fabs(y) < 1e-15f) y = 0.0f;
}
} // namespace

StereoReverbCore::StereoReverbCore()
{
    setSampleRate(44100.0f);
}

void StereoReverbCore::setSampleRate(float newSampleRate)
{
    sampleRate = reverbSampleRate(newSampleRate);
    const float ratio = sampleRate / 48000.0f;
    // The last stage has the longest delay of its chain, so it sets the length: 3407 at 44100 Hz
    // becomes 3130 + 2.
    for (int32_t k = 0; k < 4; ++k)
        chains[k].setLength(static_cast<int32_t>(chainPrimes[k][5] * ratio) + 2);
    for (float& o : lineOutputs)
        o = 0.0f;
    resetControls();
    tapMix = lineMix = 0.70625f;
    setFreqLow(0.01f);
    setFreqHigh(0.9f);
    fade.deferChanges = true;
}

void StereoReverbCore::clear()
{
    for (auto& chain : chains)
        chain.clear();
    fade.silence();
}

void StereoReverbCore::applyDensity()
{
    for (auto& chain : chains)
        for (int32_t stage = 0; stage < 6; ++stage)
            chain.setGain(stage, density * stageGains[stage]);
}

void StereoReverbCore::applyRoomSize()
{
    // The last factor is 1 / 48000, so room size 1 gives the table's delays at that rate and 0
    // leaves one hundredth of them, 487 becoming 4.87.
    const float scale = (roomSize * 0.99f + 0.01f) * sampleRate * 2.0833333e-5f;
    for (int32_t k = 0; k < 4; ++k)
        for (int32_t stage = 0; stage < 6; ++stage)
            chains[k].setDelay(stage, chainPrimes[k][stage] * scale);
}

void StereoReverbCore::setAmbience(float ambience)
{
    tapMix = ambienceGain(ambience);
    lineMix = ambienceGain(1.0f - ambience);
}

void StereoReverbCore::setFreqLow(float normalisedFrequency)
{
    lowCoefficient = dampingWarp(normalisedFrequency);
    // Gives the low-pass unity gain at 0 Hz: with coefficient 0.5 the gain is 0.25, and a steady
    // input of 1 holds at 0.5 + 0.25 * 2 = 1.
    lowGain = (1.0f - lowCoefficient) * 0.5f;
}

void StereoReverbCore::setFreqHigh(float normalisedFrequency)
{
    highCoefficient = dampingWarp(normalisedFrequency);
    // The mirror case: unity gain at half the sample rate and none at 0 Hz.
    highGain = (1.0f + highCoefficient) * 0.5f;
}

void StereoReverbCore::processMulti(float* left, float* right, int32_t frames)
{
    process(left, right, frames);
}

void StereoReverbCore::process(float* left, float* right, int32_t frames)
{
    for (int32_t i = 0; i < frames; ++i)
    {
        stepFade();
        // Copied first because the loop overwrites lineOutputs, and each chain must see the
        // outputs of the previous sample.
        const float o0 = lineOutputs[0], o1 = lineOutputs[1], o2 = lineOutputs[2], o3 = lineOutputs[3];
        // Each sum and difference pair carries twice the energy of its two outputs, which the
        // feedback gains have to make up for.
        const float feedbackSignals[4] = {o0 - o1, o2 - o3, -o2 - o3, o0 + o1};
        const float inputs[2] = {left[i], right[i]};
        float taps[4];
        for (int32_t k = 0; k < 4; ++k)
        {
            const float s = feedbackSignals[k];
            const float low = lowCoefficient * lowY1[k] + lowGain * (s + lowX1[k]);
            const float high = highCoefficient * highY1[k] + highGain * (s - highX1[k]);
            lowX1[k] = highX1[k] = s;
            lowY1[k] = low;
            highY1[k] = high;
            const float in = feedback * s + lowFeedback * low + highFeedback * high + inputs[k & 1];
            lineOutputs[k] = fade.fading ? chains[k].processFaded(in, fade.level) : chains[k].process(in);
            taps[k] = chains[k].getTap();
        }
        left[i] = lineMix * (o0 + o2) + tapMix * (taps[0] + taps[2]);
        right[i] = lineMix * (o1 + o3) + tapMix * (taps[1] + taps[3]);
    }
    finishBlock();
}

void StereoReverbCore::finishBlock()
{
    finishResize();
    for (int32_t k = 0; k < 4; ++k)
    {
        flushTiny(lowY1[k]);
        flushTiny(highY1[k]);
    }
}
} // namespace Duzar::Ruzave

/*
 * Reverberates a stereo pair in place through eight parallel chains of six allpass stages, whose
 * outputs return, cross-mixed and damped, to the chain inputs one sample later. For each sample
 * process glides the mix, builds the eight inputs, steps the modulation and lets runChains advance
 * the chains. The chains own the storage and settings, but runChains reads flat tables of them, so
 * refreshChainTables has to follow a change of line, delay or gain. New modulation settings wait
 * as pending values until the motion turns or clear takes them.
 */
#include "dsp/foundation/AnimatedReverbCore.h"

#include "dsp/foundation/DampingFilter.h"
#include "dsp/foundation/TarnEffect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
// Four chains side by side; each lane rounds exactly as the scalar arithmetic does.
typedef float Floats4 __attribute__((vector_size(16)));
typedef int32_t Ints4 __attribute__((vector_size(16)));
typedef float Floats2 __attribute__((vector_size(8)));

// Stage delays of each chain in samples at 48000 Hz and room size 1.
constexpr float chainDelays[8][6] = {
    {487.1f, 719.1f, 1069.1f, 1567.1f, 2309.1f, 3407.1f},
    {492.2f, 741.2f, 1098.2f, 1603.2f, 2339.2f, 3529.2f},
    {509.3f, 761.3f, 1123.3f, 1657.3f, 2431.3f, 3607.3f},
    {617.4f, 856.4f, 1227.4f, 1799.4f, 2879.4f, 4123.4f},
    {659.5f, 971.5f, 1433.5f, 2113.5f, 3119.5f, 4329.5f},
    {701.6f, 1023.6f, 1601.6f, 2222.6f, 3337.6f, 4603.6f},
    {739.7f, 1093.7f, 1613.7f, 2381.7f, 3511.7f, 4899.7f},
    {783.8f, 1133.8f, 1699.8f, 2503.8f, 3788.8f, 5179.8f},
};
constexpr float stageGains[6] = {0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f};

// Which modulation source (0 still, 1 the offset, 2 its counter-motion) each chain follows.
constexpr int32_t modeSources[9][8] = {
    {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 0, 0},
    {1, 1, 1, 1, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 0, 0},
    {1, 1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 2, 2, 1, 1, 2, 2, 1},
};

// Filter state decaying in silence is cut to zero long before the denormal range near 1e-38, where
// arithmetic can become very slow.
void flushTiny(float& y)
{
    if (std::fabs(y) < 1e-15f) y = 0.0f;
}

// Holds a modulation source within 0 … headroom − 1; the negated test also turns NaN into 0. With
// a headroom of 1200, a value of 1250 becomes 1199.
float clampSource(float value, int32_t headroom)
{
    const float top = static_cast<float>(headroom - 1);
    if (!(value > 0.0f)) return 0.0f;
    return value >= top ? top : value;
}
} // namespace

AnimatedReverbCore::AnimatedReverbCore()
{
    setSampleRate(44100.0f);
}

void AnimatedReverbCore::setSampleRate(float newSampleRate)
{
    sampleRate = reverbSampleRate(newSampleRate);
    const float ratio = sampleRate / 48000.0f;
    modHeadroom = static_cast<int32_t>(1200.0f * ratio);
    int32_t longest = 0;
    for (int32_t k = 0; k < 8; ++k)
        longest = std::max(longest, modHeadroom + static_cast<int32_t>(chainDelays[k][5] * ratio) + 2);
    // Each line holds its longest delay at room size 1 plus the modulation headroom. At 48000 Hz
    // chain 0 gets 1200 + 3407 + 2 = 4609 samples: lastIndex is 4608, its last delay 3408 and its
    // offset limit just under 1200. The second argument gives all lines one power-of-two size; at
    // 32000 Hz chain 0 alone would take 4096 samples and chain 7 8192, and they could not share a
    // mask.
    for (int32_t k = 0; k < 8; ++k)
        chains[k].setLength(modHeadroom + static_cast<int32_t>(chainDelays[k][5] * ratio) + 2, longest + 1);
    writeIndex = 0;
    modOffset = 0.0f;
    pendingModSlope = 0.0f;
    modPhase = 0.0f;
    for (float& o : lineOutputs)
        o = 0.0f;
    mixSmoothing = onePoleCoefficient(10.0f / sampleRate);
    resetControls();
    lineMixTarget = tapMixTarget = 0.70625f;
    setFreqLow(0.01f);
    setFreqHigh(0.9f);
    fade.deferChanges = true;
}

// Besides emptying the lines, this takes the pending modulation and the mix targets at once, so
// sound restarts without gliding from earlier settings. modRiseSlope is set along with modSlope
// because stepModulation derives the next fall from it.
void AnimatedReverbCore::clear()
{
    for (auto& chain : chains)
        chain.clear();
    writeIndex = 0;
    fade.silence();
    for (float& o : lineOutputs)
        o = 0.0f;
    modIncrement = pendingModIncrement;
    modDepth = pendingModDepth;
    smoothedModDepth = static_cast<float>(modDepth);
    modRiseSlope = modSlope = pendingModSlope;
    tapMix = tapMixTarget;
    lineMix = lineMixTarget;
    modOffset = 0.0f;
    modPhase = 0.0f;
}

// Density scales the falling stage gains: 0.5 gives 0.4 for the first stage and 0.15 for the last.
// At 0 each stage is a plain delay. A product of 1 or more in size would make a stage's own loop
// stop decaying.
void AnimatedReverbCore::applyDensity()
{
    for (auto& chain : chains)
        for (int32_t stage = 0; stage < 6; ++stage)
            chain.setGain(stage, density * stageGains[stage]);
    refreshChainTables();
}

void AnimatedReverbCore::applyRoomSize()
{
    // The last factor is 1/48000, the rate the delay table is written for. Room size 0 still
    // leaves one hundredth of each delay: at 48000 Hz the first becomes 4.871, which setDelay
    // turns into 5 samples.
    const float scale = (roomSize * 0.99f + 0.01f) * sampleRate * 2.0833333e-5f;
    for (int32_t k = 0; k < 8; ++k)
        for (int32_t stage = 0; stage < 6; ++stage)
            chains[k].setDelay(stage, chainDelays[k][stage] * scale);
    refreshChainTables();
}

// Lays the settings out by stage and then chain, so four neighbouring chains load as one vector.
// The line pointers refer to the chains' own vectors, so after a setLength they may dangle until
// this has run again.
void AnimatedReverbCore::refreshChainTables()
{
    // One mask serves all chains because setSampleRate gives their lines the same physical size.
    lineMask = chains[0].mask;
    for (int32_t k = 0; k < 8; ++k)
    {
        for (int32_t stage = 0; stage < 6; ++stage)
        {
            lineOf[stage][k] = chains[k].lines[stage];
            delayOf[stage][k] = chains[k].delays[stage];
            gainOf[stage][k] = chains[k].gains[stage];
        }
        offsetLimitOf[k] = chains[k].offsetLimit;
    }
}

void AnimatedReverbCore::runChains(const float* inputs, const float* offsets, float* outputs, float* taps)
{
    // Each chain computes exactly what AnimatedDiffuser::processModulated(Faded) computes; the
    // chains go stage by stage, four at a time, so that the independent chains overlap in the
    // processor instead of waiting on one chain's six stages in turn.
    const int32_t w = writeIndex;
    const int32_t mask = lineMask;
    // Outside a resize the level is 1, which multiplies exactly.
    const float level = fade.fading ? fade.level : 1.0f;
    for (int32_t group = 0; group < 8; group += 4)
    {
        Floats4 offset, limit, input;
        std::memcpy(&offset, offsets + group, sizeof offset);
        std::memcpy(&limit, offsetLimitOf + group, sizeof limit);
        std::memcpy(&input, inputs + group, sizeof input);
        // Held inside the line; a NaN offset counts as the limit.
        offset = offset < limit ? offset : limit;
        offset = offset > 0.0f ? offset : Floats4{};
        const Ints4 whole = __builtin_convertvector(offset, Ints4);
        const Floats4 fraction = offset - __builtin_convertvector(whole, Floats4);
        // The offset splits into whole samples and a fraction. With delay 100 and offset 2.25, the
        // read takes 0.75 of the sample 102 back and 0.25 of the one 103 back.
        const Floats4 newWeight = level * (1.0f - fraction);
        const Floats4 oldWeight = level * fraction;
        // The tiny constant keeps the recirculating lines out of the denormal range when the input
        // is silent.
        Floats4 uu = input * level + 1e-18f;
        const Ints4 base = w + whole;
        const int32_t b0 = base[0], b1 = base[1], b2 = base[2], b3 = base[3];
#pragma GCC unroll 6
        for (int32_t stage = 0; stage < 6; ++stage)
        {
            float* const* lines = &lineOf[stage][group];
            const int32_t* delays = &delayOf[stage][group];
            const int32_t i0 = (b0 + delays[0]) & mask, i1 = (b1 + delays[1]) & mask;
            const int32_t i2 = (b2 + delays[2]) & mask, i3 = (b3 + delays[3]) & mask;
            // Each read and its older neighbour side by side in one load, then sorted into the two
            // vectors of newer and older samples.
            Floats2 pair0, pair1, pair2, pair3;
            std::memcpy(&pair0, lines[0] + i0, sizeof pair0);
            std::memcpy(&pair1, lines[1] + i1, sizeof pair1);
            std::memcpy(&pair2, lines[2] + i2, sizeof pair2);
            std::memcpy(&pair3, lines[3] + i3, sizeof pair3);
            // front becomes {new0, new1, old0, old1} and back the same for lanes 2 and 3; the next
            // two shuffles join their halves into four newer and four older samples.
            const Floats4 front = __builtin_shufflevector(pair0, pair1, 0, 2, 1, 3);
            const Floats4 back = __builtin_shufflevector(pair2, pair3, 0, 2, 1, 3);
            const Floats4 newest = __builtin_shufflevector(front, back, 0, 1, 4, 5);
            const Floats4 oldest = __builtin_shufflevector(front, back, 2, 3, 6, 7);
            Floats4 gain;
            std::memcpy(&gain, &gainOf[stage][group], sizeof gain);
            const Floats4 delayed = oldest * oldWeight + newest * newWeight;
            // The allpass step: with gain 0.5 and an empty line, an input of 1 gives −0.5 and
            // stores 0.75, which returns as 0.75, then 0.375 and so on. The squares of these
            // outputs sum to 1, so a stage spreads sound in time without changing its energy.
            const Floats4 v = delayed - gain * uu;
            const Floats4 stored = gain * v + uu;
            lines[0][w] = stored[0];
            lines[1][w] = stored[1];
            lines[2][w] = stored[2];
            lines[3][w] = stored[3];
            uu = v;
            if (stage < 4) std::memcpy(&stageOutputsOf[stage][group], &v, sizeof v);
        }
        std::memcpy(outputs + group, &uu, sizeof uu);
    }
    for (int32_t k = 0; k < 8; ++k)
        taps[k] = stageOutputsOf[2][k];
    if (w == 0)
    {
        // The sample past each line's end mirrors its first, for the older neighbour of a read.
        for (int32_t stage = 0; stage < 6; ++stage)
            for (int32_t k = 0; k < 8; ++k)
                lineOf[stage][k][mask + 1] = lineOf[stage][k][0];
    }
    // Counting down puts the sample written d steps ago at w + d, which is why delays and offsets
    // are added to the write position.
    writeIndex = (w - 1) & mask;
}

// Only the targets move here; process glides both mixes towards them sample by sample, which
// avoids a click.
void AnimatedReverbCore::setAmbience(float ambience)
{
    tapMixTarget = ambienceGain(ambience);
    lineMixTarget = ambienceGain(1.0f - ambience);
}

// The gain gives the low-pass in process unity at 0 Hz: with c = 0.8 it is 0.1, and 2 · 0.1 / (1 −
// 0.8) = 1. The per-lane copies repeat entry 0 for chains 0 to 3 and entry 1 for chains 4 to 7.
void AnimatedReverbCore::setFreqLow(float normalisedFrequency)
{
    const float c = dampingWarp(normalisedFrequency);
    lowCoefficient[0] = lowCoefficient[1] = c;
    lowGain[0] = lowGain[1] = (1.0f - c) * 0.5f;
    for (int32_t k = 0; k < 8; ++k)
    {
        lowCoefficientOf[k] = lowCoefficient[k >> 2];
        lowGainOf[k] = lowGain[k >> 2];
    }
}

// The high-pass counterpart, with unity at half the sample rate: c = 0.8 gives 0.9, and 2 · 0.9 /
// (1 + 0.8) = 1.
void AnimatedReverbCore::setFreqHigh(float normalisedFrequency)
{
    const float c = dampingWarp(normalisedFrequency);
    highCoefficient[0] = highCoefficient[1] = c;
    highGain[0] = highGain[1] = (1.0f + c) * 0.5f;
    for (int32_t k = 0; k < 8; ++k)
    {
        highCoefficientOf[k] = highCoefficient[k >> 2];
        highGainOf[k] = highGain[k >> 2];
    }
}

// One leg, up or down, lasts halfRate / rate samples, and the slope is the mean travel per sample
// that covers the depth in that time. At 48000 Hz, rate 4 and depth 0.0625 give 0.125 · 24000 / 4
// = 750 samples over a leg of 6000, so the slope is 0.125.
void AnimatedReverbCore::setModulation(float rate, float depth)
{
    const float halfRate = 0.5f * sampleRate;
    if (!(rate > 0.0f))
    {
        // A still core: no depth and no motion (instead of 0/0 for the depth).
        pendingModDepth = 0;
        pendingModSlope = 0.0f;
        pendingModIncrement = 0.0f;
        return;
    }
    // A leg shorter than one sample would let the phase run away.
    rate = std::min(rate, halfRate);
    float samples = std::sqrt(rate) * depth * halfRate / rate;
    // Catches NaN as well as huge negative values; together with the cap below it keeps the
    // conversion to an integer defined.
    if (!(samples > -1.0e9f)) samples = 0.0f;
    samples = std::min(samples, 1.0e9f);
    pendingModDepth = static_cast<int32_t>(samples);
    pendingModSlope = static_cast<float>(pendingModDepth) * rate / halfRate;
    pendingModIncrement = rate / halfRate;
}

void AnimatedReverbCore::setModulationMode(int32_t mode)
{
    modMode = std::clamp(mode, 0, 8);
}

float AnimatedReverbCore::getChainOffset(int32_t chain) const
{
    return modSources[modeSources[modMode][chain]];
}

// Moves the shared read offset between 0 and modDepth, one leg per unit of modPhase. A new rate is
// taken at either turn, but a new depth only at the bottom, where the offset is 0 and can start a
// different climb without a jump.
void AnimatedReverbCore::stepModulation()
{
    modPhase += modIncrement;
    if (modPhase > 1.0f)
    {
        modPhase -= 1.0f;
        // The upper half of the range means that a rise has just ended. Snapping to the exact
        // depth here, and to 0 in the other branch, stops rounding errors from building up over
        // the legs.
        if (modOffset > static_cast<float>(modDepth / 2))
        {
            // Falling: rescaled so that it lands near 0 even at a new rate.
            modOffset = static_cast<float>(modDepth);
            modSlope = -modRiseSlope * (modIncrement > 0.0f ? pendingModIncrement / modIncrement : 1.0f);
            modIncrement = pendingModIncrement;
        }
        else
        {
            modIncrement = pendingModIncrement;
            modRiseSlope = modSlope = pendingModSlope;
            modDepth = pendingModDepth;
            modOffset = 0.0f;
        }
    }
    const float triangle = modPhase < 0.5f ? modPhase : 1.0f - modPhase;
    // The triangle averages 1/4 over a leg, so the factor 4 makes the total travel slope times leg
    // length. Speed peaks at twice the slope mid-leg and falls to zero at the turns, so the pitch
    // shift it causes has no sudden reversal.
    modOffset += 4.0f * modSlope * triangle;

    const float source1 = clampSource(modOffset, modHeadroom);
    const float target = static_cast<float>(modDepth);
    // The counter-motion is depth minus offset, so a depth changed at the bottom turn would make
    // it jump. Creeping by 0.1 per sample spreads a change of 30 samples over about 300.
    if (smoothedModDepth < target) smoothedModDepth += 0.1f;
    if (smoothedModDepth > target) smoothedModDepth -= 0.1f;
    modSources[0] = 0.0f;
    modSources[1] = source1;
    modSources[2] = clampSource(smoothedModDepth - source1, modHeadroom);
}

void AnimatedReverbCore::process(float* left, float* right, int32_t frames)
{
    const int32_t* sources = modeSources[modMode];
    for (int32_t i = 0; i < frames; ++i)
    {
        tapMix += (tapMixTarget - tapMix) * mixSmoothing;
        lineMix += (lineMixTarget - lineMix) * mixSmoothing;
        stepFade();
        const float* o = lineOutputs;
        // Chains 5 and 7 are heard but never fed back.
        const float feedbackSignals[8] = {o[0] - o[1], o[2] - o[3], -o[2] - o[3], o[0] + o[1],
                                          o[4] - o[1], o[2] - o[6], o[0] - o[4],  2.0f * o[2]};
        const float l = left[i], r = right[i];
        const float dry[8] = {l, r, r, l, r, l, l, r};
        float inputs[8];
        for (int32_t group = 0; group < 8; group += 4)
        {
            Floats4 signal, lowX, lowY, highX, highY, lowC, lowG, highC, highG, direct;
            std::memcpy(&signal, feedbackSignals + group, sizeof signal);
            std::memcpy(&lowX, lowX1 + group, sizeof lowX);
            std::memcpy(&lowY, lowY1 + group, sizeof lowY);
            std::memcpy(&highX, highX1 + group, sizeof highX);
            std::memcpy(&highY, highY1 + group, sizeof highY);
            std::memcpy(&lowC, lowCoefficientOf + group, sizeof lowC);
            std::memcpy(&lowG, lowGainOf + group, sizeof lowG);
            std::memcpy(&highC, highCoefficientOf + group, sizeof highC);
            std::memcpy(&highG, highGainOf + group, sizeof highG);
            std::memcpy(&direct, dry + group, sizeof direct);
            const Floats4 low = lowC * lowY + lowG * (signal + lowX);
            const Floats4 high = highC * highY + highG * (signal - highX);
            // At 0 Hz low equals the signal and high vanishes, so the loop gain there is feedback
            // + lowFeedback; at half the sample rate it is feedback + highFeedback.
            const Floats4 input = feedback * signal + lowFeedback * low + highFeedback * high + direct;
            std::memcpy(lowX1 + group, &signal, sizeof signal);
            std::memcpy(highX1 + group, &signal, sizeof signal);
            std::memcpy(lowY1 + group, &low, sizeof low);
            std::memcpy(highY1 + group, &high, sizeof high);
            std::memcpy(inputs + group, &input, sizeof input);
        }
        stepModulation();

        float offsets[8], outputs[8], taps[8];
#pragma GCC unroll 8
        for (int32_t k = 0; k < 8; ++k)
            offsets[k] = modSources[sources[k]];
        runChains(inputs, offsets, outputs, taps);
        // o still points at the previous sample's chain outputs, since lineOutputs is overwritten
        // only after both mixes; the taps are from the present sample.
        left[i] = 0.71f *
                  (lineMix * (o[0] + o[3] + o[5] + o[6]) + tapMix * (taps[0] + taps[3] + taps[5] + taps[6]));
        right[i] = 0.71f *
                   (lineMix * (o[1] + o[2] + o[4] + o[7]) + tapMix * (taps[1] + taps[2] + taps[4] + taps[7]));
        for (int32_t k = 0; k < 8; ++k)
            lineOutputs[k] = outputs[k];
    }
    finishBlock();
}

// runChains advances the core's own write position and stage outputs, so they are copied back here
// to keep each chain's getters and position current between blocks.
void AnimatedReverbCore::finishBlock()
{
    for (int32_t k = 0; k < 8; ++k)
    {
        chains[k].writeIndex = writeIndex;
        for (int32_t stage = 0; stage < 4; ++stage)
            chains[k].stageOutputs[stage] = stageOutputsOf[stage][k];
    }
    finishResize();
    for (int32_t k = 0; k < 8; ++k)
    {
        flushTiny(lowY1[k]);
        flushTiny(highY1[k]);
    }
    // The glide takes ever smaller steps, so the last 1e-6 is closed by assignment.
    if (std::fabs(tapMix - tapMixTarget) <= 1e-6f) tapMix = tapMixTarget;
    if (std::fabs(lineMix - lineMixTarget) <= 1e-6f) lineMix = lineMixTarget;
}
} // namespace Duzar::Ruzave

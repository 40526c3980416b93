/*
 * Reduces the bit depth and sample rate of a stereo signal, with noise, clipping, rectification
 * and a dry/wet mix. process takes a new quantised value about once per ratio input samples.
 * Without anti-aliasing that value is output as it stands; with it, the jumps between values are
 * spread over sixteen samples by an impulse table and summed up again, between two low-pass
 * filters. controlTick runs once per tickPeriod samples and derives ratio from the stored rate,
 * the LFO and an envelope of the input peaks. prepare must come first, because it sets the
 * rate-dependent values and clears the state.
 */
#include "dsp/effects/drive/Decimator.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/drive/DecimatorImpulseTable.h"
#include "dsp/foundation/FiniteOrZero.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeSquared bitsType("%.1f", "bit", 1.0f, 16.0f);
const vqParameterTypeFloat clipType("%.1f", "dB", 0.0f, 40.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeExp rateType("Hz", nullptr, 500.0f, 50000.0f);
const vqParameterTypeOnOff onOffType;
const vqParameterTypeExp filterType("Fs", "%.3f", 0.125f, 2.0f);
const vqParameterTypeString waveType("Sine|Tri|Saw|Square|Morse|S&H|Random", -1);
const vqParameterTypeExp envelopeType("s", "%.1f", 0.1f, 10.0f);
const vqParameterTypeSquared biasType("%.2f", "lsb", 0.001f, 0.5f);

const vqParameterDescriptor table[Decimator::parameterCount] = {
    {"BitDepth", "Bit Depth", &bitsType, nullptr, 0, 0, 1.0f, 0},
    {"Clip", "Clip", &clipType, nullptr, 1, 0, 0.0f, 0},
    {"Rectify", "Rectify", &percentType, nullptr, 2, 0, 0.0f, 0},
    {"Noise", "Noise Mod", &percentType, nullptr, 3, 0, 0.0f, 0},
    {"SampleRate", "Sample Rate", &rateType, nullptr, 4, 0, 1.0f, 0},
    {"AntiAlias", "Anti-Alias", &onOffType, nullptr, 5, 0, 0.0f, 0},
    {"PreFilter", "Pre", &filterType, nullptr, 6, 0, 0.5f, 0},
    {"PostFilter", "Post", &filterType, nullptr, 7, 0, 0.75f, 0},
    {"LfoSync", "LFO Sync", &onOffType, nullptr, 8, 0, 0.0f, 0},
    {"LfoRate", "LFO Rate", &sharedParameterTypes().lfoRate, nullptr, 9, 0, 0.5f, 0},
    {"LfoWave", "LFO Wave", &waveType, nullptr, 10, 0, 0.0f, 2},
    {"LfoDepth", "LFO Depth", &biPercentType, nullptr, 11, 0, 0.5f, 0},
    {"EnvAttack", "Env Attack", &envelopeType, nullptr, 12, 0, 0.33f, 0},
    {"EnvRelease", "Env Release", &envelopeType, nullptr, 13, 0, 0.33f, 0},
    {"EnvDepth", "Env Depth", &biPercentType, nullptr, 14, 0, 0.5f, 0},
    {"Mix", "Mix", &percentType, nullptr, 15, 0, 1.0f, 0},
    {"DcBias", "DC Bias", &biasType, nullptr, 16, 0, 0.5f, 0},
};

/** One channel of the two-stage low-pass of the anti-alias mode (DC gain 2). */
inline float twoStages(float x, float g, float& band1, float& low1, float& previousLow1, float& band2,
                       float& low2)
{
    band1 += g * (x - low1 - band1);
    low1 += g * band1;
    // Adding the previous value puts a null at Nyquist and gives the gain of 2 that callers cancel
    // with their factors of 0.5.
    const float feed = low1 + previousLow1;
    previousLow1 = low1;
    const float g2 = 1.7f * g;
    band2 += g2 * (feed - 0.32f * band2 - low2);
    low2 += g2 * band2;
    return low2;
}
} // namespace

const vqParameterDescriptor* Decimator::descriptors()
{
    return table;
}

Decimator::Decimator(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : ControlTickEffect(parentSide, info, table[lfoRate],
                        {lfoSyncParameter, lfoRate, envAttackParameter, envReleaseParameter})
{
    setParameterTable(table, visibleCount, parameterCount);
}

Decimator::~Decimator() = default;

void Decimator::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    const float v = unitRange(value);
    // DcBias is written straight to values, without the base class call.
    if (index == dcBias)
        values[index] = v;
    else
        vqDSP::setParameter(index, v);
    switch (index)
    {
    case bitDepth:
        // 15.942 is 23 ln 2, so the scale runs from 1 to about 2²³ steps per unit.
        levelsTarget = std::exp(15.942f * v * v);
        break;
    case clip:
        // A gain from 1 to 100, matching the 0 to 40 dB on display.
        clipGainTarget = std::exp(4.605f * v);
        break;
    case rectifyParameter:
        // Bends the control so that its centre gives 1/3, the amount at which rectifyValue cancels
        // negative samples exactly.
        rectifyTarget = (v * v - v) * 0.66667f + v;
        break;
    case noise:
        noiseAmount = v * v;
        break;
    case sampleRateParameter:
        // The natural logarithm of the input samples per held value. At 44.1 kHz, v = 0 means 500
        // Hz and a ratio of 88.2; v = 1 means 50 kHz and 0.88, which controlTick raises to 1. It
        // depends on the sample rate, so prepare has to replay it.
        logRatio = -4.60517f * v - std::log(500.0f * inverseSampleRate);
        break;
    case antiAliasParameter:
        antiAlias = v >= 0.5f;
        break;
    case preFilter:
        // The factor runs from 0.8 to 12.8 and is later divided by ratio, so the corner follows
        // the reduced rate as it is modulated.
        preFactor = 3.2f * std::exp((v - 0.5f) * 2.7726f);
        break;
    case postFilter:
        postFactor = 3.2f * std::exp((v - 0.5f) * 2.7726f);
        break;
    case lfoWave:
        lfo.setShape(ControlLfo::Shape(std::clamp(waveType.normalisedToIndex(v), 0, 6)));
        // The stored rate is applied again once the new shape is in place.
        setParameter(lfoRate, values[lfoRate]);
        break;
    case lfoDepthParameter:
    {
        const float d = 2.0f * v - 1.0f;
        // The cube keeps the sign and gives fine control near the centre. 4.60517 is ln 100, so at
        // full depth an LFO value of 1 changes the ratio by a factor of 100.
        lfoDepth = 4.60517f * d * d * d;
        break;
    }
    case envDepthParameter:
        // A signed square, reaching ±9.21 at the ends.
        envDepth = (v - 0.5f) * std::fabs(v - 0.5f) * 36.84136f;
        break;
    case mixParameter:
        mixTarget = v;
        break;
    case dcBias:
        // The added 100 keeps the argument in quantise positive for scaled samples down to about
        // −100, where truncation then rounds down on both sides of zero.
        biasOffset = biasType.normalisedToValue(v) + 100.0f;
        break;
    default:
        setSharedParameter(index, v);
        break;
    }
}

bool Decimator::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // About 32 samples at 44.1 kHz, and at least one at very low rates. The countdown of 1 makes
    // the first sample run a tick.
    tickPeriod = std::max(int32_t(0.00073f * sampleRate), 1);
    tickCountdown = 1;
    // Starting below 1 makes the first sample take a new held value at once.
    holdPhase = 0.5f;
    maxRatio = std::max(sampleRate / 440.0f, 1.0f);
    leak = 100.0f * inverseSampleRate;
    peakHold = envelope = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        held[c] = previousInput[c] = lastQuantised[c] = dcState[c] = 0.0f;
        pre[c] = Stages{};
        post[c] = Stages{};
        rings[c] = Ring{};
    }
    // Comes before the snapping below, which copies the targets that this loop sets.
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    mix = mixTarget;
    clipGain = clipGainTarget;
    levels = levelsTarget;
    rectify = rectifyTarget;
    // The same rule as makeupTarget in process; if the two differed, the first block would glide.
    clipMakeup = clipGainTarget > 4.0f ? 0.125f : 0.5f / clipGainTarget;
    ratio = std::clamp(std::exp(logRatio), 1.0f, maxRatio);
    return true;
}

void Decimator::controlTick()
{
    // The follower takes the peak before it is decayed, and picks the attack or release rate by
    // whether the peak lies above it. The small constant below keeps a silent peak out of the
    // denormal range.
    envelope += (peakHold - envelope) * (peakHold > envelope ? envAttack : envRelease);
    peakHold = peakHold * 0.9f + 1e-8f;
    const float l = lfo.next();
    // Modulation works on the logarithm, so equal depths multiply the rate by equal factors. A
    // positive LFO or envelope term lowers the ratio and so raises the held rate.
    const float r = std::exp(logRatio - l * lfoDepth - envDepth * envelope);
    ratio = r < 1.0f ? 1.0f : (r > maxRatio ? maxRatio : r);
    if (!(ratio >= 1.0f)) ratio = 1.0f; // NaN from a runaway envelope
}

void Decimator::clipAndNoise(float& xL, float& xR) const
{
    const float r = randomUnipolar();
    // The second channel uses the same random number moved by half the range, 0.3 becoming 0.8, so
    // one draw gives the channels different noise.
    const float r2 = r <= 0.5f ? r + 0.5f : r - 0.5f;
    // Noise only ever reduces the level: an amount of 1 scales by r itself, an amount of 0 leaves
    // the sample alone.
    xL *= 1.0f + noiseAmount * (r - 1.0f);
    xR *= 1.0f + noiseAmount * (r2 - 1.0f);
    const float yL = clipGain * xL, yR = clipGain * xR;
    // The difference equals 2y inside ±1 and ±2 outside. Makeup 0.5/gain returns quiet samples to
    // their old level up to a gain of 4; above that it stays at 0.125, so peaks stop at ±0.25 and
    // quiet samples grow louder.
    xL = (std::fabs(yL + 1.0f) - std::fabs(yL - 1.0f)) * clipMakeup;
    xR = (std::fabs(yR + 1.0f) - std::fabs(yR - 1.0f)) * clipMakeup;
}

float Decimator::quantise(float x, float scale) const
{
    // The argument is held inside the 32-bit range before the conversion: at 16 bits a sample
    // beyond about ±256 would overflow it. Ordinary audio never comes near the bounds.
    const float a = std::clamp(x * scale + biasOffset, -2.0e9f, 2.0e9f);
    // With levels 4 and a biasOffset of 100.25, x = −0.6 becomes 97.85, then 97, and returns −3.25
    // × 0.25 = −0.8125.
    return (float(int32_t(a)) - biasOffset) * levelsInverse;
}

float Decimator::rectifyValue(float q) const
{
    // With rectify 1/3, q = 1 gives 4/3 and q = −1 gives 0, a half-wave; with rectify 1, both give
    // 2.
    return (2.0f * std::fabs(q) - q) * rectify + q;
}

int64_t Decimator::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                           int64_t offset)
{
    if (!beginBlock(inputs, outputs, frames, flags, offset)) return 0;

    const float makeupTarget = clipGainTarget > 4.0f ? 0.125f : 0.5f / clipGainTarget;
    const float mixStep = blockRampStep(mix, mixTarget, rampStep);
    const float clipStep = blockRampStep(clipGain, clipGainTarget, rampStep);
    const float makeupStep = blockRampStep(clipMakeup, makeupTarget, rampStep);
    const float rectifyStep = blockRampStep(rectify, rectifyTarget, rampStep);
    const float levelsStep = blockRampStep(levels, levelsTarget, rampStep);
    const bool ramping = mixStep != 0.0f || clipStep != 0.0f || makeupStep != 0.0f || rectifyStep != 0.0f ||
                         levelsStep != 0.0f;
    // A clip glide still under way keeps the stage on, so its gain can settle before the stage is
    // skipped.
    const bool clipOn = clipGainTarget > 1.01f || clipStep != 0.0f || noiseAmount > 0.01f;
    // Below four levels the step stays at 0.25, which keeps the coarsest settings from getting
    // louder. It is set here because advance leaves it alone when nothing glides.
    levelsInverse = levels < 4.0f ? 0.25f : 1.0f / levels;

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    auto advance = [&]()
    {
        if (!ramping) return;
        mix += mixStep;
        clipGain += clipStep;
        clipMakeup += makeupStep;
        rectify += rectifyStep;
        levels += levelsStep;
        levelsInverse = levels < 4.0f ? 0.25f : 1.0f / levels;
    };

    if (!antiAlias)
    {
        for (int64_t i = 0; i < frames; ++i)
        {
            const float dryL = finiteOrZero(inL[i]), dryR = finiteOrZero(inR[i]);
            advance();
            peakHold = std::max(peakHold, std::fabs(dryL + dryR));
            if (--tickCountdown <= 0)
            {
                tickCountdown = tickPeriod;
                controlTick();
            }
            holdPhase -= 1.0f;
            if (holdPhase < 0.0f)
            {
                // Adding ratio instead of resetting keeps the fraction, so a ratio of 2.5
                // alternates between holds of 3 and 2 samples. As ratio is at least 1, one
                // addition brings the phase back to 0 or above.
                holdPhase += ratio;
                float xL = dryL, xR = dryR;
                if (clipOn) clipAndNoise(xL, xR);
                held[0] = rectifyValue(quantise(xL, levels));
                held[1] = rectifyValue(quantise(xR, levels));
            }
            // A slow one-pole follows the mean, which is subtracted below to remove the offset
            // left by bias and rectification.
            dcState[0] += (held[0] - dcState[0]) * leak;
            dcState[1] += (held[1] - dcState[1]) * leak;
            outL[i] = (held[0] - dcState[0] - dryL) * mix + dryL;
            outR[i] = (held[1] - dcState[1] - dryR) * mix + dryR;
        }
        // The anti-alias filters are reset while that mode is off, so it starts without their old
        // content. The rings empty by one slot per block.
        for (int c = 0; c < 2; ++c)
        {
            previousInput[c] = lastQuantised[c] = 0.0f;
            pre[c] = Stages{};
            post[c] = Stages{};
            rings[c].slots[rings[c].index] = 0.0f;
            rings[c].index = (rings[c].index + 1) & 15;
        }
    }
    else
    {
        // The cap at 1 bounds the filter coefficients when ratio is small. They change again only
        // on a control tick, when ratio does.
        float g1 = std::min(1.0f, preFactor / ratio), g3 = std::min(1.0f, postFactor / ratio);
        const float* T = decimatorImpulse + 1; // T[-1] is the leading 0
        for (int64_t i = 0; i < frames; ++i)
        {
            const float dry[2] = {finiteOrZero(inL[i]), finiteOrZero(inR[i])};
            advance();
            float current[2];
            for (int c = 0; c < 2; ++c)
                current[c] = twoStages(dry[c] + 1e-8f, g1, pre[c].band1, pre[c].low1, pre[c].previousLow1,
                                       pre[c].band2, pre[c].low2);
            peakHold = std::max(peakHold, std::fabs(current[0] + current[1]));
            if (--tickCountdown <= 0)
            {
                tickCountdown = tickPeriod;
                controlTick();
                g1 = std::min(1.0f, preFactor / ratio);
                g3 = std::min(1.0f, postFactor / ratio);
            }
            holdPhase -= 1.0f;
            if (holdPhase < 0.0f)
            {
                // The phase tells how far before the current sample the hold fell due. At −0.25, x
                // is 0.75 of the current sample plus 0.25 of the previous one.
                const float f = std::max(holdPhase, -1.0f);
                float x[2];
                for (int c = 0; c < 2; ++c)
                    x[c] = current[c] + f * (current[c] - previousInput[c]);
                if (clipOn) clipAndNoise(x[0], x[1]);
                const float t = -64.0f * f;
                // The table has 64 positions per sample. f = −0.25 gives t = 16; f = −1 gives 64,
                // held to j = 63 with frac 1, so the interpolation still ends on the right entry.
                const int32_t j = std::clamp(int32_t(t), 0, 63);
                const float frac = t - float(j);
                for (int c = 0; c < 2; ++c)
                {
                    // Half the scale cancels the pre-filter's gain of 2.
                    const float value = rectifyValue(quantise(x[c], levels * 0.5f));
                    // The ring receives the change from the last value, not the value itself,
                    // because the running sum in held rebuilds the level.
                    const float diff = value - lastQuantised[c];
                    Ring& ring = rings[c];
                    for (int k = 0; k < 16; ++k)
                    {
                        const float a = T[j + 64 * k - 1], b = T[j + 64 * k];
                        ring.slots[(ring.index + k) & 15] += diff * (a + frac * (b - a));
                    }
                    lastQuantised[c] = value;
                }
                holdPhase += ratio;
            }
            float out[2];
            for (int c = 0; c < 2; ++c)
            {
                previousInput[c] = current[c];
                Ring& ring = rings[c];
                const float y = ring.slots[ring.index] + 1e-8f;
                // A slot is cleared once read, since it next serves as the far end of the
                // sixteen-sample window.
                ring.slots[ring.index] = 0.0f;
                ring.index = (ring.index + 1) & 15;
                // The leak pulls the running sum slowly towards zero, so rounding errors cannot
                // pile up.
                held[c] = held[c] + y - leak * held[c];
                const float wet = twoStages(0.5f * held[c], g3, post[c].band1, post[c].low1,
                                            post[c].previousLow1, post[c].band2, post[c].low2);
                dcState[c] += (wet - dcState[c]) * leak;
                out[c] = (wet - dcState[c] - dry[c]) * mix + dry[c];
            }
            outL[i] = out[0];
            outR[i] = out[1];
        }
    }
    // Flushes tiny remainders, so that silence does not leave the states decaying through denormal
    // numbers.
    for (float& s : dcState)
        if (std::fabs(s) < 1e-8f) s = 0.0f;
    return 0;
}
} // namespace Duzar::Ruzave

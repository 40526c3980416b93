/*
 * Makes a two-level wave that follows the input's envelope and adds it to the dry signal. process
 * splits a block into pieces that fit the work buffers, and processPiece runs each through the
 * input high-passes, the detector and the output filters. The detector takes its size from the
 * envelope and its sign from comparing the input with a held, quantised copy less a slow average.
 * setParameter turns settings into coefficients and targets; prepare must run before audio,
 * because it sizes the buffers and loads the stored settings.
 */
#include "dsp/effects/drive/DiodeClip.h"

#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeFloat inputHPType("%.0f", "Hz", 200.0f, 800.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeFloat outputHPType("%.0f", "Hz", 1000.0f, 4000.0f);
const vqParameterTypeFloat outputLPType("%.0f", "Hz", 1000.0f, 12000.0f);
const vqParameterTypeOnOff onOffType;
const vqParameterTypedB levelType("%+.1f", "dB", -100.0f, 12.0f);

const vqParameterDescriptor table[DiodeClip::parameterCount] = {
    {"InHP", "Input HP", &inputHPType, nullptr, 0, 0, 0.5f, 0},
    {"EnvRate", "Env Speed", &percentType, nullptr, 1, 0, 0.5f, 0},
    {"OutHP", "Output HP", &outputHPType, nullptr, 2, 0, 0.33333f, 0},
    {"OutLP", "Output LP", &outputLPType, nullptr, 3, 0, 0.4545f, 0},
    {"Wide", "Wide", &onOffType, nullptr, 4, 0, 0.0f, 0},
    {"Solo", "Solo", &onOffType, nullptr, 5, 0, 0.0f, 0},
    {"Oversampling", "Oversampling", &onOffType, nullptr, 6, 0, 1.0f, 0},
    {"Level", "Level", &levelType, nullptr, 7, 0, 0.5f, 0},
};

constexpr float quantiserScale = 8385381.0f;
constexpr float quantiserStep = 1.1925516e-7f;
constexpr float quantiserOffset = 100.12575f;
/** The largest float below 2^31: the quantiser's argument is held within it. */
constexpr float largestConvertible = 2147483520.0f;
} // namespace

const vqParameterDescriptor* DiodeClip::parameterTable()
{
    return table;
}

DiodeClip::DiodeClip(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

DiodeClip::~DiodeClip() = default;

float DiodeClip::quantise(float x)
{
    // Beyond about ±256 the product leaves the integer range; held there, ordinary audio is
    // quantised as before and a wild sample cannot overflow the conversion.
    const float argument =
        std::clamp(x * quantiserScale + quantiserOffset, -largestConvertible, largestConvertible);
    // Clamping lets NaN through, and converting NaN to an integer is undefined, so it is caught
    // here and replaced by 0.
    const float whole = std::isnan(argument) ? 0.0f : float(int32_t(argument));
    return quantiserStep * (whole - quantiserOffset);
}

void DiodeClip::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    vqDSP::setParameter(index, value);
    const float v = value;
    switch (index)
    {
    // Both sections share one frequency, given as a fraction of half the sample rate: v = 0.5 is
    // 500 Hz, or 1000 / 44100 = 0.0227 at 44.1 kHz.
    case inputHP:
    {
        const float x = 2.0f * (200.0f + 600.0f * v) * inverseSampleRate;
        inputHighpass1.setParameters(RampedBiquad::FirstOrderHighPass, true, x, 1.414f, 0.0f);
        inputHighpass2.setParameters(RampedBiquad::HighPass, true, x, 1.111f, 0.0f);
        break;
    }
    case envRate:
        // Larger values follow more slowly: the time constant is about 6 microseconds at 0, 2.5 ms
        // at 0.5 and 1 s at 1.
        envelopeCoefficient = 1.0f - std::exp(-std::exp(12.0f - 12.0f * v) * inverseSampleRate);
        break;
    case outputHP:
        outputHighpass.setParameters(RampedBiquad::HighPass, true,
                                     2.0f * (1000.0f + 3000.0f * v) * inverseSampleRate, 1.414f, 0.0f);
        break;
    case outputLP:
        outputLowpass.setParameters(RampedBiquad::FirstOrderLowPass, true,
                                    2.0f * (1000.0f + 11000.0f * v) * inverseSampleRate, 1.414f, 0.0f);
        break;
    case wide:
        wideOn = v > 0.5f;
        break;
    case solo:
        dryGain = v > 0.5f ? 0.0f : 1.0f;
        break;
    case oversampling:
        oversamplingOn = v > 0.5f;
        break;
    case level:
        levelTarget = 10.0f * v * v;
        break;
    default:
        break;
    }
}

bool DiodeClip::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    tailLength = int64_t(sampleRate);
    const int64_t blockSize = std::max<int64_t>(1, streamInfo != nullptr ? streamInfo->blockSize : 1);
    if (blockSize + 1 != bufferSize)
    {
        bufferSize = blockSize + 1;
        for (auto& buffer : inputBuffer)
            buffer = std::make_unique<float[]>(size_t(bufferSize));
    }
    for (auto& buffer : inputBuffer)
        std::memset(buffer.get(), 0, sizeof(float) * size_t(bufferSize));
    for (RampedBiquad* stage : {&inputHighpass1, &inputHighpass2, &outputHighpass, &outputLowpass})
    {
        stage->setSampleRate(sampleRate);
        stage->postChanges = false;
    }
    smoother.reset();
    smoother.setMode(ResonantFilter::oversampledLowPass);
    smoother.setFrequencyAndResonance(0.45f, 0.0f);
    tickPeriod = std::max(1, int32_t(0.00073f * sampleRate));
    tickCountdown = 1;
    holdPhase = 0.5f;
    maxHoldRatio = sampleRate / 440.0f;
    heldLowpass[0] = heldLowpass[1] = 0.0f;
    heldLowpassRate = 100.0f * inverseSampleRate;
    // This is the log of sampleRate / 50000, a hold rate of 50 kHz. At 44.1 kHz the ratio 0.882 is
    // raised to 1 at the tick, so every sample is taken; at 96 kHz it is 1.92, roughly every
    // second one.
    logHoldRatio = std::log(0.01f) - std::log(500.0f * inverseSampleRate);
    held[0] = held[1] = 0.0f;
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    for (RampedBiquad* stage : {&inputHighpass1, &inputHighpass2, &outputHighpass, &outputLowpass})
        stage->postChanges = true;
    // The detector adds the same 1e-8 to its input, so in silence the envelope settles on this
    // floor instead of decaying to zero.
    envelope[0] = envelope[1] = 1e-8f;
    levelValue = levelTarget;
    previousDecision[0] = previousDecision[1] = 0.0f;
    return true;
}

int64_t DiodeClip::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                           int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (tailRunOut(flagWord, frames))
    {
        envelope[0] = envelope[1] = 1e-8f;
        return 0;
    }
    if (bufferSize < 2) return 0; // never prepared: no buffers to work in

    // A block longer than the prepared size runs in parts, with the state carried across: 1200
    // frames at a block size of 512 become 512, 512 and 176.
    const int64_t piece = bufferSize - 1;
    for (int64_t done = 0; done < frames; done += piece)
    {
        const int64_t n = std::min(piece, frames - done);
        const int64_t at = offset + done;
        processPiece(inputs[0] + at, inputs[1] + at, outputs[0] + at, outputs[1] + at, n);
    }
    return 0;
}

void DiodeClip::processPiece(const float* inL, const float* inR, float* outL, float* outR, int64_t frames)
{
    float* wet[2] = {inputBuffer[0].get(), inputBuffer[1].get()};
    // A non-finite sample would stick in the filter states: it enters as silence.
    for (int64_t i = 0; i < frames; ++i)
    {
        wet[0][i] = std::isfinite(inL[i]) ? inL[i] : 0.0f;
        wet[1][i] = std::isfinite(inR[i]) ? inR[i] : 0.0f;
    }
    inputHighpass1.process(wet[0], wet[1], frames);
    inputHighpass2.process(wet[0], wet[1], frames);

    for (int64_t i = 0; i < frames; ++i)
    {
        if (--tickCountdown <= 0)
        {
            tickCountdown = tickPeriod;
            holdRatio = std::clamp(std::exp(logHoldRatio), 1.0f, std::max(1.0f, maxHoldRatio));
        }
        holdPhase -= 1.0f;
        const bool sample = holdPhase < 0.0f;
        if (sample) holdPhase += holdRatio;
        for (int32_t c = 0; c < 2; ++c)
        {
            float x = wet[c][i];
            // A non-finite sample counts as silence in the detector.
            if (!std::isfinite(x)) x = 0.0f;
            envelope[c] += envelopeCoefficient * (std::fabs(x) + 1e-8f - envelope[c]);
            if (sample) held[c] = quantise(x);
            heldLowpass[c] += heldLowpassRate * (held[c] - heldLowpass[c]);
            // With a hold ratio of 1, held differs from x by about a quantiser step, so the sign
            // is mostly that of the inverted slow average; with longer holds the change of x since
            // the last hold counts too. Zero counts as positive below.
            const float d = held[c] - heldLowpass[c] - x;
            const float e = envelope[c];
            float y;
            if (oversamplingOn)
            {
                // The decision is interpolated at the midpoint to give the smoother two points per
                // sample: a previous 0.3 and a current -0.1 average 0.1, so the pair is +e, then
                // -e.
                const float xa = (previousDecision[c] + d) * 0.5f < 0.0f ? -e : e;
                const float xb = d < 0.0f ? -e : e;
                y = 0.5f * smoother.processLowPassOversampled(c, xa, xb);
                previousDecision[c] = d;
            }
            else
                y = d < 0.0f ? -e : e;
            wet[c][i] = y;
        }
    }

    outputHighpass.process(wet[0], wet[1], frames);
    outputLowpass.process(wet[0], wet[1], frames);

    // Wide inverts the right wet signal, so equal wet channels cancel when summed to mono while
    // the dry signal remains.
    const float rightSign = wideOn ? -1.0f : 1.0f;
    for (int64_t i = 0; i < frames; ++i)
    {
        levelValue += (levelTarget - levelValue) * rampStep;
        // The glide lands on its target, so Level 0 leaves the dry signal exactly.
        if (std::fabs(levelTarget - levelValue) < 1e-7f) levelValue = levelTarget;
        // A non-finite sample leaves the dry path as silence.
        const float dryL = std::fabs(inL[i]) <= 3.4e38f ? inL[i] : 0.0f;
        const float dryR = std::fabs(inR[i]) <= 3.4e38f ? inR[i] : 0.0f;
        // Both dry samples are read before either output is written, and the wet path works on its
        // own copy, so the outputs may share memory with the inputs.
        outL[i] = dryL * dryGain + levelValue * wet[0][i];
        outR[i] = dryR * dryGain + rightSign * levelValue * wet[1][i];
    }
    // The slow average carries over to the next piece; residues below 1e-8 are dropped here, once
    // per piece.
    for (float& state : heldLowpass)
        if (std::fabs(state) < 1e-8f) state = 0.0f;
}
} // namespace Duzar::Ruzave

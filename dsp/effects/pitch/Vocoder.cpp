/*
 * Shapes a carrier on one input channel with the spectrum of a modulator on the other and writes
 * the same mono mix to both outputs. Crossovers split the signals: the low parts feed a core
 * running at a reduced rate, the high part of the carrier follows a simple envelope. The core
 * either filters overlapping frames by linear prediction (digital) or runs a bank of band-pass
 * pairs (analog). setParameter mostly marks the bands as outdated, and process rebuilds them
 * through setupBands before its next block. prepare has to come first, as the coefficients need
 * the sample rate.
 */
#include "dsp/effects/pitch/Vocoder.h"

#include "dsp/foundation/LinearPrediction.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeString modulatorType("Left|Right", -1);
const vqParameterTypeString modeType("Digital|Analog", -1);
const vqParameterTypeInt bandsType("%d", nullptr, 4, 20);
const vqParameterTypeExp lowBandType("Hz", "%.0f", 50.0f, 800.0f);
const vqParameterTypeExp highBandType("kHz", "%.1f", 2.0f, 8.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeFloat formantType("%+.2f", nullptr, -12.0f, 12.0f);
const vqParameterTypedB levelType("%+.1f", "dB", -100.0f, 12.0f);

const vqParameterDescriptor table[Vocoder::parameterCount] = {
    {"Modulator", "Modulator", &modulatorType, nullptr, 0, 0, 0.0f, 0},
    {"Mode", "Mode", &modeType, nullptr, 1, 0, 1.0f, 0},
    {"Bands", "Bands", &bandsType, nullptr, 2, 0, 0.5f, 0},
    {"LowBand", "Low Band", &lowBandType, nullptr, 3, 0, 0.25f, 0},
    {"HighBand", "High Band", &highBandType, nullptr, 4, 0, 0.793f, 0},
    {"LogLin", "Log / Lin", &percentType, nullptr, 5, 0, 0.0f, 0},
    {"Resonance", "Resonance", &percentType, nullptr, 6, 0, 0.5f, 0},
    {"Attack", "Attack", &percentType, nullptr, 7, 0, 0.2f, 0},
    {"Release", "Release", &percentType, nullptr, 8, 0, 0.2f, 0},
    {"Formant", "Formant Shift", &formantType, nullptr, 9, 0, 0.5f, 0},
    {"ModMix", "Modulator Mix", &levelType, nullptr, 10, 0, 0.0f, 0},
    {"ModHigh", "Modulator Hi", &levelType, nullptr, 11, 0, 0.0f, 0},
    {"VocMix", "Vocoder Mix", &levelType, nullptr, 12, 0, 0.5f, 0},
    {"VocHigh", "Vocoder Hi", &levelType, nullptr, 13, 0, 0.5f, 0},
    {"CarMix", "Carrier Mix", &levelType, nullptr, 14, 0, 0.0f, 0},
};

constexpr float twoPi = 6.28318530717958f;

/** One sample through a crossover whose input the caller halved; low = a + b, high = a − b. */
inline void split(AllpassCrossover& c, float input, float& low, float& high)
{
    const double x = double(input) + c.bias;
    double a, b;
    // The halved input makes up for the sum: when both branches return half of the full input, low
    // is the whole input and high is 0.
    c.step(x, a, b);
    low = float(a + b);
    high = float(a - b);
}

/** The band-pass coefficient for an angle and a damping: sqrt((A·C)² + 2C) − A·C. */
float bandCoefficient(float theta, float dampingValue)
{
    // With no damping this is 2·sin(θ/2), the usual tuning of such a two-integrator filter;
    // damping lowers it a little. For θ = 1 and a damping of 0.15, C is 0.46 and the result 0.925
    // instead of 0.959.
    const float c = 1.0f - std::cos(theta);
    const float a = 0.5f * dampingValue;
    return std::sqrt((a * c) * (a * c) + 2.0f * c) - a * c;
}
} // namespace

// Empties the filter memories and the envelope but keeps the coefficients, which setupBands owns.
void VocoderBand::clear()
{
    carrierBand1 = carrierLow1 = carrierBand2 = carrierLow2 = 0.0f;
    modulatorBand1 = modulatorLow1 = modulatorBand2 = modulatorLow2 = 0.0f;
    envelope = 0.0f;
}

const vqParameterDescriptor* Vocoder::parameterTable()
{
    return table;
}

Vocoder::Vocoder(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

Vocoder::~Vocoder() = default;

// Before prepare the value is just stored, since the coefficients below divide by the sample rate;
// prepare replays the values later. Cases that affect the bands set recalculate, so several
// changes between two blocks cost one rebuild.
void Vocoder::setParameter(int64_t index, float value)
{
    const float x = unitRange(value);
    vqDSP::setParameter(index, x);
    if (!isParameterIndex(index) || !(sampleRate > 0.0f)) return;
    switch (index)
    {
    case paramModulator:
        modulatorRight = x >= 0.5f;
        break;
    case paramMode:
        digital = x < 0.5f ? 1 : 0;
        // Starts the clearing that process spreads out: 24 is the largest number of bands, and one
        // of them is emptied per block while the digital mode runs.
        bandClearCountdown = 24;
        frameClearCountdown = 45;
        // Sets the low-pass that process subtracts from the modulator. What remains is the treble,
        // with a much higher corner in digital mode (9000) than in analog mode (300).
        preEmphasisCoefficient = onePoleCoefficient((digital != 0 ? 9000.0f : 300.0f) / sampleRate);
        break;
    case paramBands:
        // 4 to 24 bands, rounded to the nearest: x = 0.5 gives 14. setupBands divides by bands −
        // 1, so the minimum matters.
        bands = 4 + std::min(20, int32_t(20.0f * x + 0.5f));
        recalculate = true;
        break;
    case paramLowBand:
        // Radians per full-rate sample for 50 to 800 Hz; x = 0.25 is 100 Hz. The high band below
        // spans 2 to 8 kHz, so it stays above this one and the ratio of the two is more than 1.
        lowBandAngle = twoPi * (50.0f * std::pow(16.0f, x)) / sampleRate;
        recalculate = true;
        break;
    case paramHighBand:
        highBandAngle = twoPi * 1000.0f * (2.0f * std::pow(4.0f, x)) / sampleRate;
        recalculate = true;
        break;
    case paramLogLin:
        spacing = x * x;
        recalculate = true;
        break;
    case paramResonance:
        // Falls from 0.45 to 0.05 as the resonance rises and never reaches zero, so the filters
        // keep some damping.
        damping = 0.4f * (1.0f - x) * (1.0f - x) + 0.05f;
        recalculate = true;
        break;
    case paramAttack:
        // One-pole coefficient for a rate of exp(9 − 6x) per second: about 8100 at x = 0, about 20
        // at x = 1, so a larger value reacts more slowly.
        attack = 1.0f - std::exp(-std::exp(9.0f - 6.0f * x) / sampleRate);
        recalculate = true;
        break;
    case paramRelease:
        // From 99 % on the envelopes never fall.
        release = x < 0.99f ? 1.0f - std::exp(-std::exp(6.0f - 6.0f * x) / sampleRate) : 0.0f;
        recalculate = true;
        break;
    case paramFormant:
        // The sign is negative, so raising the formants gives a factor below 1. The modulator
        // filters are then tuned lower than the carrier filters they drive, which moves what they
        // hear upwards. x = 0.5 gives exactly 1.
        formantFactor = std::exp(-(24.0f * x - 12.0f) * logSemitone);
        recalculate = true;
        break;
    case paramModMix:
        modulatorMix = 4.0f * x * x;
        break;
    case paramModHigh:
        modulatorHigh = 40.0f * x * x;
        break;
    case paramVocMix:
        vocoderMix = 1.2f * x * x;
        break;
    case paramVocHigh:
        vocoderHigh = 500.0f * x * x;
        break;
    case paramCarMix:
        carrierMix = 4.0f * x * x;
        break;
    default:
        break;
    }
}

// Derives the crossovers, the gain and the coefficients of the bands in use from the stored
// settings. process calls it between blocks, so a block runs with one set of coefficients.
void Vocoder::setupBands()
{
    recalculate = false;
    const float split = (11000.0f + 7000.0f * values[paramHighBand]) / sampleRate;
    carrierSplitter.setFrequency(split);
    outputSplitter.setFrequency(split);
    if (bands != bandsInUse)
    {
        // Only bands that are being added are emptied; those already sounding keep their state and
        // do not click. After prepare bandsInUse is 0, so the whole set is cleared.
        for (int32_t i = bandsInUse; i < bands; ++i)
            bandStates[i].clear();
        bandsInUse = bands;
    }
    const float resonance = 1.0f - values[paramResonance];
    // Dividing by the number of bands keeps the sum from growing with it. With both knobs at 0.5
    // there are 14 bands and the gain is (1 · 0.25 + 0.75) · 28 / 14 = 2.
    bandGain = ((0.5f + values[paramBands]) * resonance * resonance + 0.75f) * 28.0f / float(bands);
    const float e = float(decimationFactor);
    // Places the bands from low to high inclusive, so there is one step fewer than bands. From 100
    // to 800 Hz with 4 bands the ratio is 2, giving 100, 200, 400, 800, while the linear row is
    // 100, 333, 567, 800. A spacing of 0.25 puts the second band at 233. The angles are multiplied
    // by e because the bank runs once per e samples.
    const float ratio = std::exp(std::log(highBandAngle / lowBandAngle) / float(bands - 1));
    float t = lowBandAngle * e;
    float o = lowBandAngle * e;
    const float linearStep = (highBandAngle - lowBandAngle) * e / float(bands - 1);
    for (int32_t i = 0; i < bands; ++i)
    {
        VocoderBand& band = bandStates[i];
        const float theta = t + (o - t) * spacing;
        band.carrierCoefficient = bandCoefficient(theta, damping);
        band.carrierSecondCoefficient = 0.95f * band.carrierCoefficient;
        // A raised formant factor can push the angle far up; the cap keeps it below a full turn of
        // 2π, where the coefficient would fall back to zero.
        const float thetaM = std::min(6.0f, theta * formantFactor);
        band.modulatorCoefficient = bandCoefficient(thetaM, damping);
        band.modulatorSecondCoefficient = 0.95f * band.modulatorCoefficient;
        band.damping = damping;
        band.attack = attack;
        band.release = release;
        t *= ratio;
        o += linearStep;
    }
}

bool Vocoder::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    if (!(sampleRate > 0.0f)) return true;
    // Below 22 kHz the core runs at the full rate instead of never.
    decimationFactor = decimationCountdown = std::max(1, int32_t(sampleRate / 22000.0f));
    // Forgets the running state of an earlier stream, and the splitters below are replaced for the
    // same reason. The carrier and output splitters get their frequency in setupBands, the
    // modulator splitter has a fixed one.
    heldOutput = preEmphasisState = previousCarrierLow = previousModulatorLow = highEnvelope = 0.0f;
    modulatorSplitter = AllpassCrossover();
    modulatorSplitter.setFrequency(11500.0f / sampleRate);
    carrierSplitter = AllpassCrossover();
    outputSplitter = AllpassCrossover();
    for (float* frame : {carrierFrameA, carrierFrameB, modulatorFrameA, modulatorFrameB})
        std::fill(frame, frame + frameLength, 0.0f);
    lattice.setup(reflection, predictionOrder, &latticeGain, 1);
    lattice.clear();
    // The two frames run 360 positions apart, so one is in the middle of its window while the
    // other is at its edge.
    framePositionA = 0;
    framePositionB = 360;
    // A raised cosine. Dividing by 721 and starting at k + 1 keeps the first and last values just
    // above zero.
    for (int32_t k = 0; k < frameLength; ++k)
        window[k] = 0.5f - 0.5f * std::cos(twoPi * float(k + 1) / 721.0f);
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // The replay above has set recalculate, so the next block calls setupBands, and a count of 0
    // makes it clear the bands. The countdowns started by replaying Mode are cancelled, as the
    // frames were zeroed already.
    bandsInUse = 0;
    bandClearCountdown = frameClearCountdown = 0;
    return true;
}

// Stretches a frame by factor with linear interpolation and returns the number of samples written.
// A factor of 2 reads in steps of 0.5 and gives about twice as many. Reading stops one short of
// the end because v[j + 1] is needed, and capacity bounds the output.
int32_t Vocoder::resampleFrame(const float* v, float factor, float* out, int32_t capacity)
{
    const float step = 1.0f / factor;
    int32_t j = 0, count = 0;
    float f = 0.0f;
    while (j < frameLength - 1 && count < capacity)
    {
        out[count++] = v[j] + (v[j + 1] - v[j]) * f;
        f += step;
        // Two wraps are enough for a step of up to 2, which means a factor of 0.5 or more.
        if (f > 1.0f)
        {
            f -= 1.0f;
            ++j;
            if (f > 1.0f)
            {
                f -= 1.0f;
                ++j;
            }
        }
    }
    return count;
}

// Measures the spectral envelope of the modulator frame and filters the carrier frame with it in
// place, so carrier holds the finished output afterwards.
void Vocoder::vocodeFrame(float* modulator, float* carrier, int32_t length, int32_t order)
{
    // The mix level goes into the frame gain here, so in digital mode a change is heard from the
    // next finished frame on.
    float scale = 28.0f * vocoderMix;
    const float* analysed = modulator;
    int32_t count = length;
    // Close to a factor of 1 the frame is analysed as it is. Otherwise a shortened copy (factor
    // below 1) raises its formants and a lengthened one lowers them.
    if (formantFactor < 0.999f || formantFactor > 1.001f)
    {
        count = resampleFrame(modulator, formantFactor, scratch, 2 * frameLength);
        analysed = scratch;
        scale /= formantFactor;
    }
    const float residual = computeReflectionCoefficients(reflection, order, analysed, count);
    latticeGain = residual * scale;
    lattice.setup(reflection, order, &latticeGain, 1);
    // Each frame starts with empty filter memory; the window in process fades its start and end.
    lattice.clear();
    lattice.processAllPole(carrier, length, 1);
}

int64_t Vocoder::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                         int64_t offset)
{
    int64_t localFlags = 0;
    int64_t& word = flags != nullptr ? *flags : localFlags;
    if (frames <= 0 || !(sampleRate > 0.0f)) return 0;
    if (tailRunOut(word, frames)) return 0;

    // Done before the loop, because the loop relies on bandsInUse and on the coefficients.
    if (recalculate) setupBands();
    const float* mod = inputs[modulatorRight ? 1 : 0] + offset;
    const float* car = inputs[modulatorRight ? 0 : 1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const float e = float(decimationFactor);
    // The high envelope moves on every sample, those of the bands once per e samples. Dividing by
    // e makes both react at about the same speed.
    const float highAttack = attack / e, highRelease = release / e;
    // A tiny offset whose sign flips on each pass, so a silent modulator does not feed exact zeros
    // to the filters and the offsets cancel out.
    float eps = 1e-8f;

    for (int64_t i = 0; i < frames; ++i)
    {
        const float m = mod[i], c = car[i];
        if (digital == 0 && frameClearCountdown > 0)
        {
            --frameClearCountdown;
            carrierFrameA[frameClearCountdown] = carrierFrameB[frameClearCountdown] = 0.0f;
            modulatorFrameA[frameClearCountdown] = modulatorFrameB[frameClearCountdown] = 0.0f;
        }
        preEmphasisState += preEmphasisCoefficient * (m - 1e-6f - preEmphasisState);
        float modulatorLow, modulatorHighPart, carrierLow, carrierHigh;
        split(modulatorSplitter, 0.5f * (m - preEmphasisState), modulatorLow, modulatorHighPart);
        split(carrierSplitter, 0.5f * (c + 1e-6f), carrierLow, carrierHigh);

        // The core runs on every decimationFactor-th sample. Between runs heldOutput keeps its
        // value, and the output splitter further down removes the steps this leaves.
        if (--decimationCountdown <= 0)
        {
            decimationCountdown = decimationFactor;
            if (digital != 0)
            {
                const float w = window[framePositionA];
                // The slot still holds the carrier filtered in the last round, so it has to be
                // read before the new carrier sample replaces it. The digital mode is therefore
                // one frame late. The modulator is windowed on the way in, the carrier on the way
                // out.
                const float outA = carrierFrameA[framePositionA] * w;
                carrierFrameA[framePositionA] = carrierLow;
                modulatorFrameA[framePositionA] = w * modulatorLow;
                if (++framePositionA >= frameLength)
                {
                    vocodeFrame(modulatorFrameA, carrierFrameA, frameLength, predictionOrder);
                    framePositionA = 0;
                }
                // Frame B uses 1 − w from the position of frame A, so the two weights add up to
                // exactly 1 at each step.
                const float outB = carrierFrameB[framePositionB] * (1.0f - w);
                carrierFrameB[framePositionB] = carrierLow;
                modulatorFrameB[framePositionB] = (1.0f - w) * modulatorLow;
                if (++framePositionB >= frameLength)
                {
                    vocodeFrame(modulatorFrameB, carrierFrameB, frameLength, predictionOrder);
                    framePositionB = 0;
                }
                heldOutput = outA + outB;
            }
            else
            {
                // Adding the previous sample cancels the highest frequency of the reduced rate,
                // which alternates in sign from sample to sample.
                const float a = previousCarrierLow + carrierLow;
                const float b = previousModulatorLow + modulatorLow + eps;
                eps = -eps;
                previousCarrierLow = carrierLow;
                previousModulatorLow = modulatorLow;
                float acc = 1e-8f;
                for (int32_t k = 0; k < bandsInUse; ++k)
                {
                    VocoderBand& band = bandStates[k];
                    const float K = band.damping;
                    band.carrierBand1 +=
                        band.carrierCoefficient * (a - K * band.carrierBand1 - band.carrierLow1);
                    band.carrierLow1 += band.carrierCoefficient * band.carrierBand1;
                    band.modulatorBand1 +=
                        band.modulatorCoefficient * (b - K * band.modulatorBand1 - band.modulatorLow1);
                    band.modulatorLow1 += band.modulatorCoefficient * band.modulatorBand1;
                    // Reads the modulator before its second stage is updated below, so the
                    // envelope follows the value of the previous pass. It rises with attack and
                    // falls with release.
                    const float u = std::fabs(band.modulatorBand2);
                    band.envelope += (u - band.envelope) * (u > band.envelope ? band.attack : band.release);
                    // The second stage is fed by the first, scaled by K, and is tuned slightly
                    // lower through its 0.95 coefficient. Carrier and modulator go through the
                    // same structure, so their bands match when the formant factor is 1.
                    band.carrierBand2 += band.carrierSecondCoefficient *
                                         ((band.carrierBand1 - band.carrierBand2) * K - band.carrierLow2);
                    band.carrierLow2 += band.carrierSecondCoefficient * band.carrierBand2;
                    band.modulatorBand2 +=
                        band.modulatorSecondCoefficient *
                        ((band.modulatorBand1 - band.modulatorBand2) * K - band.modulatorLow2);
                    band.modulatorLow2 += band.modulatorSecondCoefficient * band.modulatorBand2;
                    // Subtracting the sum so far flips its sign at each band, so neighbouring
                    // bands are added with opposite polarity: three bands give b2 − b1 + b0.
                    acc = band.carrierBand2 * band.envelope - acc;
                }
                heldOutput = acc * vocoderMix * bandGain;
            }
        }
        const float h = modulatorHighPart + 1e-8f;
        const float level = std::fabs(h);
        highEnvelope += (level - highEnvelope) * (highEnvelope < level ? highAttack : highRelease);
        float v, unused;
        // The low output alone is kept, which takes away what holding the value added above the
        // split.
        split(outputSplitter, 0.5f * heldOutput, v, unused);
        const float y = c * carrierMix + carrierHigh * highEnvelope * vocoderHigh + v + h * modulatorHigh +
                        m * modulatorMix;
        outL[i] = y;
        outR[i] = y;
    }
    // One band is emptied per block, from the last down to the first, to spread the work. The bank
    // is idle in digital mode, so this cannot be heard, and a later switch to analog does not
    // bring back old ringing from the bands already cleared.
    if (digital != 0 && bandClearCountdown > 0)
    {
        --bandClearCountdown;
        bandStates[bandClearCountdown].clear();
    }
    return 0;
}
} // namespace Duzar::Ruzave

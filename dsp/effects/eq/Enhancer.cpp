/*
 * Mixes a bass lift, a treble lift and rectified harmonics into a stereo signal. setParameter
 * turns knob values into targets and coefficients, and process moves the working amounts towards
 * those targets while it runs the filters. Two change counters carry a new High Freq from
 * setParameter to the next running block, where designHigh recomputes what depends on it. prepare
 * has to run for a new sample rate, because the coefficients are fractions of that rate.
 */
#include "dsp/effects/eq/Enhancer.h"

#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/effects/eq/EqualiserShared.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
// The displays run linearly over 0 … 12 "dB"; the amounts used are squares of the knob.
const vqParameterTypeFloat amountType("%.1f", "dB", 0.0f, 12.0f);
// setParameter takes its Hz values from this type and the next, so changing a range alters the
// sound as well as the display.
const vqParameterTypeExp lowFrequencyType("Hz", nullptr, 40.0f, 640.0f);
const vqParameterTypeExp highFrequencyType("Hz", nullptr, 1000.0f, 10000.0f);
const vqParameterTypeString phaseType("+|-", -1);
const vqParameterTypedB outputType("%+.1f", "dB", -100.0f, 0.0f);

// Rows stand in the order of the Parameter enum. With these defaults the three added parts are
// practically zero and the level is 1, so the input passes almost unchanged.
const vqParameterDescriptor table[Enhancer::parameterCount] = {
    {"LowGain", "Low Gain", &amountType, nullptr, 0, 0, 0.0f, 0},
    {"LowFreq", "Low Freq", &lowFrequencyType, nullptr, 1, 0, 0.5f, 0},
    {"HighGain", "High Gain", &amountType, nullptr, 2, 0, 0.0f, 0},
    {"HighFreq", "High Freq", &highFrequencyType, nullptr, 3, 0, 0.5f, 0},
    {"Harmonics", "Harmonics", &amountType, nullptr, 4, 0, 0.0f, 0},
    {"HarmPhase", "Harm. Phase", &phaseType, nullptr, 5, 0, 0.0f, 0},
    {"Output", "Output", &outputType, nullptr, 6, 0, 1.0f, 0},
};

// Indices into crossovers: the split pair stays at 750 Hz, the high pair follows High Freq.
enum Crossover
{
    leftSplit,
    leftHigh,
    rightSplit,
    rightHigh,
};
} // namespace

const vqParameterDescriptor* Enhancer::parameterTable()
{
    return table;
}

Enhancer::Enhancer(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

Enhancer::~Enhancer() = default;

void Enhancer::designHigh()
{
    // The crossover takes its frequency relative to Nyquist, hence the doubling of a fraction of
    // the sample rate.
    crossovers[leftHigh].setFrequency(2.0f * highFreqFraction);
    crossovers[rightHigh].setFrequency(2.0f * highFreqFraction);
    const float f = onePoleCoefficient(highFreqFraction);
    shelfCoefficient = f;
    shelfGain = 2.16f - 0.9f * f * f;
}

bool Enhancer::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    const float sr = rateOrDefault(sampleRate);
    // Assigning fresh crossovers discards their frequencies along with their states, so the splits
    // are set again just below and the high pair in designHigh.
    for (AllpassCrossover& c : crossovers)
        c = AllpassCrossover();
    // Twice 750 Hz over the rate: at 48 kHz this is 0.03125.
    crossovers[leftSplit].setFrequency(1500.0f / sr);
    crossovers[rightSplit].setFrequency(1500.0f / sr);
    lowState1 = lowState2 = 0.0f;
    shelfBand[0] = shelfBand[1] = shelfLow[0] = shelfLow[1] = 0.0f;
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // Has to follow the loop, which only records the new fraction. Zeroing both counters then
    // keeps the first block from designing the same filters again.
    designHigh();
    highFreqChangeCount = seenHighFreqChangeCount = 0;
    // Starting at the targets avoids a fade-in from old amounts. The flag is cleared last because
    // every setParameter call in the loop raised it.
    lowAmount = lowAmountTarget;
    outputLevel = outputLevelTarget;
    highAmount = highAmountTarget;
    harmonicsAmount = harmonicsTarget;
    glidePending = false;
    return true;
}

void Enhancer::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    vqDSP::setParameter(index, Equalisers::unitRange(value));
    const float* x = values.get();
    switch (index)
    {
    case lowGain:
        lowAmountTarget = 2.0f * x[lowGain] * x[lowGain];
        break;
    case lowFreq:
        lowCoefficient =
            onePoleCoefficient(lowFrequencyType.normalisedToValue(x[lowFreq]) / rateOrDefault(sampleRate));
        break;
    case highGain:
        highAmountTarget = 0.75f * x[highGain] * x[highGain];
        break;
    // Only the fraction and the counter change here; the filters keep their old design until
    // process sees the counter move.
    case highFreq:
        highFreqFraction = highFrequencyType.normalisedToValue(x[highFreq]) / rateOrDefault(sampleRate);
        ++highFreqChangeCount;
        break;
    case harmonics:
    case harmPhase:
        // Either knob recomputes the signed amount from both stored values, so their order does
        // not matter. Harmonics at 0.5 gives 1 with the phase below 0.5, otherwise -1.
        harmonicsTarget = 2.0f * x[harmonics] * x[harmonics] * (x[harmPhase] < 0.5f ? 2.0f : -2.0f);
        break;
    case output:
        outputLevelTarget = x[output] * x[output];
        break;
    default:
        break;
    }
    // Also raised by a frequency change; with the amounts already settled, the next block finds
    // zero steps and the flag stays down.
    glidePending = true;
}

int64_t Enhancer::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                          int64_t offset)
{
    const auto start =
        Equalisers::beginStereoBlock(inputs, outputs, flags, frames, tailCountdown, tailLength);
    if (start == Equalisers::BlockStart::missing) return 0;
    // With nothing audible left, the amounts jump to their targets. A High Freq change stays
    // recorded in the counters for the next block that runs.
    if (start == Equalisers::BlockStart::tailSpent)
    {
        lowAmount = lowAmountTarget;
        outputLevel = outputLevelTarget;
        highAmount = highAmountTarget;
        harmonicsAmount = harmonicsTarget;
        glidePending = false;
        return 0;
    }

    // However many changes arrived since the last running block, the design is computed once.
    if (highFreqChangeCount != seenHighFreqChangeCount)
    {
        seenHighFreqChangeCount = highFreqChangeCount;
        designHigh();
    }
    float outputStep = 0.0f, lowStep = 0.0f, highStep = 0.0f, harmonicsStep = 0.0f;
    const bool glide = glidePending;
    if (glide)
    {
        // Cleared first, since each glideIncrement call raises it again if its amount still has a
        // way to go.
        glidePending = false;
        outputStep = Equalisers::glideIncrement(outputLevel, outputLevelTarget, rampStep, glidePending);
        lowStep = Equalisers::glideIncrement(lowAmount, lowAmountTarget, rampStep, glidePending);
        highStep = Equalisers::glideIncrement(highAmount, highAmountTarget, rampStep, glidePending);
        harmonicsStep = Equalisers::glideIncrement(harmonicsAmount, harmonicsTarget, rampStep, glidePending);
    }

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const float f = shelfCoefficient, g = shelfGain, lc = lowCoefficient;
    // Copied after the glide setup, which may have snapped an amount to its target.
    float level = outputLevel, lowA = lowAmount, highA = highAmount, harm = harmonicsAmount;
    float s1 = lowState1, s2 = lowState2;
    // Captures by reference, so each call sees the amounts as stepped for the current sample.
    const auto channel = [&](int c, float x, float low)
    {
        AllpassCrossover& split = crossovers[c == 0 ? leftSplit : rightSplit];
        AllpassCrossover& top = crossovers[c == 0 ? leftHigh : rightHigh];
        double a, b;
        Equalisers::crossoverStep(split, 0.5 * double(x) + split.bias, a, b);
        // The difference of the two allpass branches is the high band. The sign test below looks
        // at this value before harm is applied, so a negative harm flips the polarity of the
        // harmonics but rectifies the same half: 0.2 with harm -1 gives -0.2.
        const float above = float(a - b);
        // Half-wave rectified: the negative half and silence feed only a tiny constant.
        const float rectified = above > 1e-8f ? above * harm : 1e-8f;
        Equalisers::crossoverStep(top, 0.5 * double(rectified) + top.bias, a, b);
        const float generated = float(a - b);
        // The shelfLow update uses the shelfBand value just computed, so these lines must keep
        // their order. For a constant input the section settles at shelfBand 0 and shelfLow g·g·x,
        // which makes e and the lift zero.
        const float e = g * (g * x - shelfBand[c]) - shelfLow[c];
        shelfBand[c] += f * e;
        shelfLow[c] += f * shelfBand[c];
        const float shelf = (e - shelfBand[c]) * highA;
        return (shelf + (x + low) + generated) * level;
    };
    for (int64_t i = 0; i < frames; ++i)
    {
        if (glide)
        {
            level += outputStep;
            lowA += lowStep;
            highA += highStep;
            harm += harmonicsStep;
        }
        // The tiny offset keeps the filter states out of the slow denormal range during silence.
        // Both inputs are read before either output is written, so processing in place works.
        const float xl = inL[i] + 1e-8f, xr = inR[i] + 1e-8f;
        // A sum, not an average: with Low Gain at full, lowA is 2 and two equal channels give m =
        // 4x. At very low frequencies low then nears 0.85·m = 3.4x, which is added equally to both
        // sides.
        const float m = (xl + xr) * lowA;
        s1 += lc * (m - s1);
        s2 += lc * (s1 - s2);
        const float low = s2 - 0.15f * s1;
        outL[i] = channel(0, xl, low);
        outR[i] = channel(1, xr, low);
    }
    lowState1 = s1;
    lowState2 = s2;
    // Without a glide the local amounts never changed, so there is nothing to store.
    if (glide)
    {
        outputLevel = level;
        lowAmount = lowA;
        highAmount = highA;
        harmonicsAmount = harm;
    }
    // A NaN or an infinity taken in would stay in the filters for good.
    const float states[6] = {lowState1, lowState2, shelfBand[0], shelfBand[1], shelfLow[0], shelfLow[1]};
    if (!Equalisers::allFinite(states, 6))
        lowState1 = lowState2 = shelfBand[0] = shelfBand[1] = shelfLow[0] = shelfLow[1] = 0.0f;
    // Each crossover is checked alone, so one bad channel does not clear the other's state.
    for (AllpassCrossover& c : crossovers)
        if (!Equalisers::allFinite(c.state, 7)) std::fill(c.state, c.state + 7, 0.0);
    return 0;
}
} // namespace Duzar::Ruzave

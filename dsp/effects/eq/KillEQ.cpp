/*
 * Splits a stereo signal into low, mid and high bands, scales each by its own gliding gain and
 * sums them again. setParameter moves the targets of the gains and crossover points, and leaves a
 * flag or a raised counter to tell process that there is work. process starts a block with at most
 * one crossover step, works out the gain increments, then filters sample by sample. prepare skips
 * the gliding and starts at the targets with fresh filter state.
 */
#include "dsp/effects/eq/KillEQ.h"

#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/effects/eq/EqualiserShared.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
// setParameter tests the switch with > 0.5, so a value of exactly 0.5 still lets the band through.
const vqParameterTypeString killType("Thru|Kill", -1);
// Used in the table alone. The audio gain is outputScale times the squared position, which with
// Output at its centre peaks at about 4, or 12 dB.
const vqParameterTypedB bandGainType("%+.1f", "dB", -100.0f, 12.0f);
// Both frequency laws span a factor of 16, so one shift of position multiplies both crossover
// points by the same ratio. A different span on one of them would make Freq Offset change their
// spacing.
const vqParameterTypeExp lowFrequencyType("Hz", nullptr, 50.0f, 800.0f);
const vqParameterTypeExp highFrequencyType("Hz", nullptr, 500.0f, 8000.0f);
const vqParameterTypeBiPercent offsetType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeCutBoost outputType("%+.1f", "dB", -20.0f, 20.0f);

const vqParameterDescriptor table[KillEQ::parameterCount] = {
    {"Low", "Low", &killType, nullptr, 0, 0, 0.0f, 0},
    {"Mid", "Mid", &killType, nullptr, 1, 0, 0.0f, 0},
    {"High", "High", &killType, nullptr, 2, 0, 0.0f, 0},
    {"LowGain", "Low Gain", &bandGainType, nullptr, 3, 0, 0.5f, 0},
    {"LowFreq", "Low Freq", &lowFrequencyType, nullptr, 4, 0, 0.5f, 0},
    {"MidGain", "Mid Gain", &bandGainType, nullptr, 5, 0, 0.5f, 0},
    {"HighFreq", "High Freq", &highFrequencyType, nullptr, 6, 0, 0.5f, 0},
    {"HighGain", "High Gain", &bandGainType, nullptr, 7, 0, 0.5f, 0},
    {"FreqOffset", "Freq Offset", &offsetType, nullptr, 8, 0, 0.5f, 0},
    // Just above the middle, so that every band gain starts a hair above unity.
    {"Output", "Output", &outputType, nullptr, 9, 0, 0.5001f, 0},
};

enum Crossover
{
    leftLow,
    leftHigh,
    rightLow,
    rightHigh,
};
} // namespace

const vqParameterDescriptor* KillEQ::parameterTable()
{
    return table;
}

KillEQ::KillEQ(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

KillEQ::~KillEQ() = default;

void KillEQ::designCrossovers()
{
    crossovers[leftLow].setFrequency(designedLow);
    crossovers[rightLow].setFrequency(designedLow);
    crossovers[leftHigh].setFrequency(designedHigh);
    crossovers[rightHigh].setFrequency(designedHigh);
}

bool KillEQ::stepCrossovers()
{
    // The sections keep their state over a redesign. Their recursion starts from a state left by
    // other coefficients: a jump of several octaves rings at thousands of times the input, while
    // half an octave per block stays within the crossover's own overshoot.
    constexpr float largestStep = 1.41421356f;
    // The floor of 0.0004 lets a step leave zero, where multiplying would get nowhere. The last
    // step copies the target itself, so the exact comparison at the end of the function does
    // become false. From 0.01 towards 0.03 the blocks give 0.0141, 0.02, 0.0283 and then 0.03.
    const auto step = [](float& designed, float target)
    {
        const float from = std::max(designed, 0.0004f), to = std::max(target, 0.0004f);
        if (to > from * largestStep)
            designed = from * largestStep;
        else if (to * largestStep < from)
            designed = from / largestStep;
        else
            designed = target;
    };
    step(designedLow, lowCrossover);
    step(designedHigh, highCrossover);
    designCrossovers();
    return designedLow != lowCrossover || designedHigh != highCrossover;
}

bool KillEQ::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    for (AllpassCrossover& c : crossovers)
        c = AllpassCrossover();
    // The replay runs in index order, so Output comes last and recomputes the three band gains
    // with the final outputScale.
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // The half-octave limit is bypassed here: the sections were replaced above and hold no state
    // from other coefficients.
    designedLow = lowCrossover;
    designedHigh = highCrossover;
    designCrossovers();
    crossoverChangeCount = seenCrossoverChangeCount = 0;
    std::copy(gainTarget, gainTarget + 3, gain);
    // Has to follow the replay, because each setParameter call in it raises this flag.
    glidePending = false;
    return true;
}

void KillEQ::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    // The base call comes first because the switch below reads the stored values, the new one
    // included.
    vqDSP::setParameter(index, Equalisers::unitRange(value));
    const float* x = values.get();
    const float sr = rateOrDefault(sampleRate);
    // The offset moves both points by up to 16² either way, before the limit below Nyquist.
    const auto crossoverAt = [&](const vqParameterTypeExp& law, float position)
    { return std::min(0.9f, 2.0f * law.normalisedToValue(position + 4.0f * x[freqOffset] - 2.0f) / sr); };
    switch (index)
    {
    // A Kill switch recomputes its band's target by setting the gain again to the value it already
    // has.
    case low:
        setParameter(lowGain, x[lowGain]);
        break;
    case mid:
        setParameter(midGain, x[midGain]);
        break;
    case high:
        setParameter(highGain, x[highGain]);
        break;
    case lowGain:
        gainTarget[lowBand] = x[low] > 0.5f ? 0.0f : outputScale * x[lowGain] * x[lowGain];
        break;
    case midGain:
        gainTarget[midBand] = x[mid] > 0.5f ? 0.0f : outputScale * x[midGain] * x[midGain];
        break;
    case highGain:
        gainTarget[highBand] = x[high] > 0.5f ? 0.0f : outputScale * x[highGain] * x[highGain];
        break;
    case lowFreq:
        lowCrossover = crossoverAt(lowFrequencyType, x[lowFreq]);
        ++crossoverChangeCount;
        break;
    case highFreq:
        highCrossover = crossoverAt(highFrequencyType, x[highFreq]);
        ++crossoverChangeCount;
        break;
    // An offset of 0.5 adds 4 · 0.5 − 2 = 0 to both positions, and an offset of 1 adds 2, a factor
    // of 16² = 256. The stored frequencies stay as they are; only the derived points move.
    case freqOffset:
        setParameter(lowFreq, x[lowFreq]);
        setParameter(highFreq, x[highFreq]);
        break;
    case output:
        // This is 0.4 · 100^x: 0.4 at 0, 4 at the middle and 40 at 1. A band gain at 0.5 squares
        // to 0.25, and 4 · 0.25 gives unity.
        outputScale = 0.4f * std::exp(4.60517f * x[output]);
        setParameter(lowGain, x[lowGain]);
        setParameter(midGain, x[midGain]);
        setParameter(highGain, x[highGain]);
        break;
    default:
        break;
    }
    glidePending = true;
}

int64_t KillEQ::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                        int64_t offset)
{
    const auto start =
        Equalisers::beginStereoBlock(inputs, outputs, flags, frames, tailCountdown, tailLength);
    if (start == Equalisers::BlockStart::missing) return 0;
    if (start == Equalisers::BlockStart::tailSpent)
    {
        // This branch filters no samples, so the gains take their targets at once. Crossover
        // changes stay counted and are stepped when blocks run again.
        std::copy(gainTarget, gainTarget + 3, gain);
        glidePending = false;
        return 0;
    }

    if (crossoverChangeCount != seenCrossoverChangeCount)
    {
        seenCrossoverChangeCount = crossoverChangeCount;
        // Still on the way: the next block takes the next step.
        if (stepCrossovers()) --seenCrossoverChangeCount;
    }
    float increments[3] = {};
    const bool glide = glidePending;
    if (glide)
    {
        // Cleared before the three calls it is handed to; the copy in glide still holds the
        // earlier value for this block's loop.
        glidePending = false;
        for (int b = 0; b < 3; ++b)
            increments[b] = Equalisers::glideIncrement(gain[b], gainTarget[b], rampStep, glidePending);
    }

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    AllpassCrossover lowL = crossovers[leftLow], highL = crossovers[leftHigh];
    AllpassCrossover lowR = crossovers[rightLow], highR = crossovers[rightHigh];
    float lowG = gain[lowBand], midG = gain[midBand], highG = gain[highBand];
    // The high crossover comes first: a − b is the high band and a + b the rest, which the low
    // crossover divides again. The two parts sum to 2a, and the 0.5 at each input offsets that
    // factor. The 1e-8 keeps the recursion out of denormal numbers during silence. The gains are
    // captured by reference, so a glide reaches them on each sample.
    const auto split = [&](AllpassCrossover& first, AllpassCrossover& second, float x)
    {
        double a, b;
        Equalisers::crossoverStep(first, 0.5 * double(x + 1e-8f) + first.bias, a, b);
        const float highPart = float(a - b);
        const float rest = float(a + b);
        Equalisers::crossoverStep(second, 0.5 * double(rest) + second.bias, a, b);
        const float lowPart = float(a + b), midPart = float(a - b);
        return highPart * highG + (midPart * midG + lowPart * lowG);
    };
    for (int64_t i = 0; i < frames; ++i)
    {
        if (glide)
        {
            lowG += increments[lowBand];
            midG += increments[midBand];
            highG += increments[highBand];
        }
        // Both inputs are read before either output is written, so the block can be processed in
        // place.
        const float xl = inL[i], xr = inR[i];
        outL[i] = split(highL, lowL, xl);
        outR[i] = split(highR, lowR, xr);
    }
    if (glide)
    {
        gain[lowBand] = lowG;
        gain[midBand] = midG;
        gain[highBand] = highG;
    }
    // The loop index doubles as the index into crossovers, so this order has to match the
    // Crossover enum.
    AllpassCrossover* const kept[4] = {&lowL, &highL, &lowR, &highR};
    for (int c = 0; c < 4; ++c)
    {
        // A NaN or an infinity taken in would circulate in the allpass sections for good.
        if (!Equalisers::allFinite(kept[c]->state, 7)) std::fill(kept[c]->state, kept[c]->state + 7, 0.0);
        crossovers[c] = *kept[c];
    }
    return 0;
}
} // namespace Duzar::Ruzave

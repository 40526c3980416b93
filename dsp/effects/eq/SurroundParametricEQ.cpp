/*
 * Equalises five channels alike by sending them through an output gain and then through eight
 * filter stages in a row. A control change is stored as a normalised value, and the whole band it
 * belongs to is then redesigned from its stored rows, so a design never depends on the order in
 * which controls arrive. Designs also depend on the sample rate, which is why preparing replays
 * each stored value. The audio loop runs the stages in place on the output buffers, and the
 * editor's curve is drawn from those same stages on request.
 */
#include "dsp/effects/eq/SurroundParametricEQ.h"

#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/effects/eq/EqualiserShared.h"
#include "dsp/effects/eq/ParametricStages.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
using P = SurroundParametricEQ;

// These laws serve twice: the table hands them to the host, and the design methods use them to
// turn stored values into Hz and dB. Changing a range here therefore also changes what an already
// stored normalised value sounds like.
const vqParameterTypeCutBoost outputGainType("%+.1f", "dB", -20.0f, 20.0f);
const vqParameterTypeExp lowCutFrequencyType("Hz", nullptr, 20.0f, 8000.0f);
const vqParameterTypeExp lowFrequencyType("Hz", nullptr, 20.0f, 1000.0f);
const vqParameterTypeExp lowMidFrequencyType("Hz", nullptr, 40.0f, 8000.0f);
const vqParameterTypeExp highMidFrequencyType("Hz", nullptr, 120.0f, 16000.0f);
const vqParameterTypeExp highFrequencyType("Hz", nullptr, 1200.0f, 20000.0f);
const vqParameterTypeExp highCutFrequencyType("Hz", nullptr, 120.0f, 20000.0f);
const vqParameterTypeString slopeType("6 dB|12 dB|18 dB|24 dB", -1);
const vqParameterTypeString shapeType("Shelf|Bell", -1);
const vqParameterType& inOut = sharedParameterTypes().inputOutputSwitch;

// The design methods reach a band's rows by their offset from its frequency row. A cut has
// frequency, slope and switch; an outer band has frequency, gain, Q, shape and switch; a middle
// band has no shape row, so its switch sits at offset 3 instead of 4. Moving or inserting a row
// means changing those offsets and the index ranges in setParameter as well.
const vqParameterDescriptor table[P::parameterCount] = {
    {"LowCutFreq", "Low Cut Freq", &lowCutFrequencyType, nullptr, 0, 0, 0.0f, 0},
    {"LowCutType", "Low Cut Type", &slopeType, nullptr, 1, 0, 0.4f, 0},
    {"LowCutIn", "Low Cut", &inOut, nullptr, 2, 0, 0.0f, 0},
    {"LowFreq", "Low Freq", &lowFrequencyType, nullptr, 3, 0, 0.4114f, 0},
    {"LowGain", "Low Gain", &ParametricStages::shelfGainType, nullptr, 4, 0, 0.5f, 0},
    {"LowQ", "Low Q", &ParametricStages::shelfQType, nullptr, 5, 0, 0.57f, 0},
    {"LowType", "Low Type", &shapeType, nullptr, 6, 0, 0.0f, 0},
    {"LowIn", "Low", &inOut, nullptr, 7, 0, 1.0f, 0},
    {"LowMidFreq", "Low Mid Freq", &lowMidFrequencyType, nullptr, 8, 0, 0.3038f, 0},
    {"LowMidGain", "Low Mid Gain", &ParametricStages::bellGainType, nullptr, 9, 0, 0.5f, 0},
    {"LowMidQ", "Low Mid Q", &ParametricStages::bellQType, nullptr, 10, 0, 0.2839f, 0},
    {"LowMidIn", "Low Mid", &inOut, nullptr, 11, 0, 1.0f, 0},
    {"HighMidFreq", "High Mid Freq", &highMidFrequencyType, nullptr, 12, 0, 0.575f, 0},
    {"HighMidGain", "High Mid Gain", &ParametricStages::bellGainType, nullptr, 13, 0, 0.5f, 0},
    {"HighMidQ", "High Mid Q", &ParametricStages::bellQType, nullptr, 14, 0, 0.2839f, 0},
    {"HighMidIn", "High Mid", &inOut, nullptr, 15, 0, 1.0f, 0},
    {"HighFreq", "High Freq", &highFrequencyType, nullptr, 16, 0, 0.5721f, 0},
    {"HighGain", "High Gain", &ParametricStages::shelfGainType, nullptr, 17, 0, 0.5f, 0},
    {"HighQ", "High Q", &ParametricStages::shelfQType, nullptr, 18, 0, 0.57f, 0},
    {"HighType", "High Type", &shapeType, nullptr, 19, 0, 0.0f, 0},
    {"HighIn", "High", &inOut, nullptr, 20, 0, 1.0f, 0},
    {"HighCutFreq", "High Cut Freq", &highCutFrequencyType, nullptr, 21, 0, 1.0f, 0},
    {"HighCutType", "High Cut Type", &slopeType, nullptr, 22, 0, 0.4f, 0},
    {"HighCutIn", "High Cut", &inOut, nullptr, 23, 0, 0.0f, 0},
    {"Gain", "Output", &outputGainType, nullptr, 24, 0, 0.5f, 0},
};

bool isOn(float x)
{
    return inOut.normalisedToIndex(x) != 0;
}
} // namespace

const vqParameterDescriptor* SurroundParametricEQ::parameterTable()
{
    return table;
}

SurroundParametricEQ::SurroundParametricEQ(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info), shapedRows(table, lowGain, lowQ, highGain, highQ)
{
    setParameterTable(table, parameterCount, parameterCount);
}

SurroundParametricEQ::~SurroundParametricEQ() = default;

float SurroundParametricEQ::rate() const
{
    return rateOrDefault(sampleRate);
}

const vqParameterDescriptor* SurroundParametricEQ::getParameterDescriptor(int64_t index) const
{
    // A null answer means that the row does not depend on a band's shape, and the base's fixed
    // descriptor applies.
    const vqParameterDescriptor* shaped = shapedRows.find(index);
    return shaped != nullptr ? shaped : vqDSP::getParameterDescriptor(index);
}

bool SurroundParametricEQ::isParameterDescriptorDynamic(int64_t index) const
{
    return ParametricEQ::followsBandShape(index);
}

bool SurroundParametricEQ::prepare(vqStreamInfo* info)
{
    // The base goes first because each design below divides by the sample rate.
    TarnEffect::prepare(info);
    // The designs are in force from the first sample.
    prepareAtOnce(rate(),
                  [this]
                  {
                      // A band is redesigned once for each of its rows, so the low band is built
                      // five times over. That is harmless, as each pass reads the same stored
                      // values.
                      for (int64_t i = 0; i < parameterCount; ++i)
                          setParameter(i, values[i]);
                  });
    return true;
}

// Designs the two stages of one cut from its three rows. The frequency is handed over as a
// fraction of Nyquist, hence the factor 2: 1000 Hz at a rate of 48000 gives about 0.0417.
void SurroundParametricEQ::applyCut(bool low)
{
    const int64_t base = low ? lowCutFreq : highCutFreq;
    const vqParameterTypeExp& law = low ? lowCutFrequencyType : highCutFrequencyType;
    const float f = 2.0f * law.normalisedToValue(Equalisers::unitRange(values[base])) / rate();
    const int32_t slope =
        std::clamp(slopeType.normalisedToIndex(Equalisers::unitRange(values[base + 1])), 0, 3);
    const bool on = isOn(Equalisers::unitRange(values[base + 2]));
    ParametricStages::setCut(stages[low ? lowCutA : highCutA], stages[low ? lowCutB : highCutB], low, slope,
                             on, f);
}

void SurroundParametricEQ::applyBand(bool low)
{
    const int64_t base = low ? lowFreq : highFreq;
    const bool bell =
        std::clamp(shapeType.normalisedToIndex(Equalisers::unitRange(values[base + 3])), 0, 1) == 1;
    // Chosen before the gain and Q are converted, so the descriptors the host reads and the design
    // below use the same shape.
    shapedRows.choose(low, bell);
    // The stored normalised gain and Q stay; their values follow the shape's ranges.
    const ParametricStages::BandLaws laws = ParametricStages::bandLaws(bell, low);
    const vqParameterTypeExp& frequencyLaw = low ? lowFrequencyType : highFrequencyType;
    const float f = 2.0f * frequencyLaw.normalisedToValue(Equalisers::unitRange(values[base])) / rate();
    const float q = laws.q.normalisedToValue(Equalisers::unitRange(values[base + 2]));
    // The stage takes the reciprocal of Q, so a Q of 2 arrives as 0.5.
    stages[low ? lowStage : highStage].setParameters(
        laws.shape, isOn(Equalisers::unitRange(values[base + 4])), f, 1.0f / q,
        laws.gain.normalisedToValue(Equalisers::unitRange(values[base + 1])));
}

// Works as applyBand does, but the shape is fixed to a bell, so there are no descriptors to swap
// and the gain and Q laws stay the same.
void SurroundParametricEQ::applyMiddle(bool low)
{
    const int64_t base = low ? lowMidFreq : highMidFreq;
    const vqParameterTypeExp& law = low ? lowMidFrequencyType : highMidFrequencyType;
    const float f = 2.0f * law.normalisedToValue(Equalisers::unitRange(values[base])) / rate();
    stages[low ? lowMidStage : highMidStage].setParameters(
        RampedBiquad::Bell, isOn(Equalisers::unitRange(values[base + 3])), f,
        1.0f / ParametricStages::bellQType.normalisedToValue(Equalisers::unitRange(values[base + 2])),
        ParametricStages::bellGainType.normalisedToValue(Equalisers::unitRange(values[base + 1])));
}

void SurroundParametricEQ::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    // The design reads the stored value; the base stores it again and tells the observer.
    values[index] = value;
    // The first test needs no lower bound, since the low cut rows open the table and invalid
    // indices have already been turned away. Index 5, Low Q, falls through to applyBand(true),
    // which rereads rows 3 to 7.
    if (index <= lowCutIn)
        applyCut(true);
    else if (index >= highCutFreq && index <= highCutIn)
        applyCut(false);
    else if (index >= lowFreq && index <= lowIn)
        applyBand(true);
    else if (index >= highFreq && index <= highIn)
        applyBand(false);
    else if (index >= lowMidFreq && index <= lowMidIn)
        applyMiddle(true);
    else if (index >= highMidFreq && index <= highMidIn)
        applyMiddle(false);
    else if (index == gain)
    {
        outputGain.setGainDb(outputGainType.normalisedToValue(Equalisers::unitRange(value)));
        // Leaves this count ahead of gainSeenCount until process has run a stretch that began with
        // no gain ramp under way.
        ++gainChangeCount;
    }
    vqDSP::setParameter(index, value);
}

bool SurroundParametricEQ::isSettled() const
{
    return allSettled();
}

int64_t SurroundParametricEQ::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                      int64_t* flags, int64_t offset)
{
    // Stands in for a missing flag word, so the code below can read and write it without further
    // null checks.
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    frames = std::max<int64_t>(frames, 0);
    if (Equalisers::tailSpent(word, tailCountdown, tailLength, frames))
    {
        // The flag stands only if the block is skipped here. With a glide unfinished, control goes
        // on and the flag is cleared again below.
        word |= flagOutputSilent;
        // A glide still running (or waiting) must finish, or the next sound would start from it.
        if (isSettled()) return 0;
    }
    word &= ~flagOutputSilent;
    // The filters may still ring on every channel.
    if ((word & flagInputSilent) != 0) word |= 0x300000;
    if (outputs == nullptr) return 0;

    // The block is worked in pieces of at most this length: 1000 frames with a stretch of 256 run
    // as 256, 256, 256 and 232. The loop advances by the stretch, so it must be above zero
    // whenever there are frames.
    const int64_t stretch = SurroundChannels::stretchLength(inputs, outputs, 5, frames);
    for (int64_t start = 0; start < frames; start += stretch)
    {
        const int64_t length = std::min(stretch, frames - start);
        channels.point(inputs, outputs, 5, offset + start);
        // Read before the gain runs, because processing can end the ramp. A stretch that began in
        // mid-ramp must not mark the latest gain change as seen.
        const bool gainWasRamping = outputGain.isRamping();
        // The gain comes first because it carries the samples from the inputs to the outputs; the
        // stages after it read and write only the outputs.
        outputGain.processFiveChannels(channels.in, channels.out, length);
        if (!gainWasRamping) gainSeenCount = gainChangeCount;
        for (RampedBiquad& stage : stages)
            stage.processFiveChannels(channels.out, length);
    }
    return 0;
}

bool SurroundParametricEQ::handleCommand(uint32_t code, int64_t, void* data)
{
    if (code != codeCurvePointCount) return false;
    return ParametricStages::takePointCount(data, curvePointCount);
}

void SurroundParametricEQ::computeCurve()
{
    const float sr = rate();
    // The lower bound of 10 keeps the division by n below valid even for a count of 1; the upper
    // bound keeps index n inside the arrays.
    const int32_t n = std::clamp(curvePointCount - 1, 10, maxCurvePoints - 1);
    const double lower = 20.0;
    // At 48000 the limit is 20000 Hz; at 32000 it drops to 15984 Hz, just below Nyquist.
    const double upper = std::min(20000.0, 0.4995 * double(sr));
    // Normalised frequencies (1 = Nyquist), geometrically spaced with both ends included.
    float frequencies[maxCurvePoints];
    // Equal steps of k multiply the frequency by equal ratios, so the middle of a 20 Hz to 20 kHz
    // curve lies near 632 Hz.
    for (int32_t k = 0; k <= n; ++k)
        frequencies[k] = float(2.0 * lower * std::pow(upper / lower, double(k) / n) / sr);
    ParametricStages::responseInDb(stages, stageCount, frequencies, n, curve);
}

const void* SurroundParametricEQ::getProperty(uint32_t code, size_t* size)
{
    size_t ignored = 0;
    size_t& bytes = size != nullptr ? *size : ignored;
    // Cleared first, so a code that yields nothing reports a size of zero.
    bytes = 0;
    // The curve is passed as a callback because parameter changes do not redraw it.
    return Equalisers::curveProperty(code, codeCurvePointCount, codeCurve, curvePointCount, curve, bytes,
                                     [this] { computeCurve(); });
}
} // namespace Duzar::Ruzave

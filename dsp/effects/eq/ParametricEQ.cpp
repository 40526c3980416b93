/*
 * Runs a stereo signal through an output gain and eight ramped filter stages, set from normalised
 * parameters. setParameter stores a value and calls applyCut, applyBand or applyMiddle, which read
 * their whole group from values and set the stages; process then runs the audio through them.
 * getProperty draws the response from the same stages and reads the peaks that process collects.
 * The first request for the patch curve creates a second instance, which setParameter feeds from
 * then on. The Low Mid Freq law is shared between instances, so the three-band command reaches
 * beyond the one that takes it.
 */
#include "dsp/effects/eq/ParametricEQ.h"

#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/effects/eq/EqualiserShared.h"
#include "dsp/effects/eq/ParametricStages.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeCutBoost outputGainType("%+.1f", "dB", -20.0f, 20.0f);
const vqParameterTypeExp lowCutFrequencyType("Hz", nullptr, 20.0f, 8000.0f);
// The default position of 0.4114 gives 20 · 50^0.4114, about 100 Hz.
const vqParameterTypeExp lowFrequencyType("Hz", nullptr, 20.0f, 1000.0f);
const vqParameterTypeExp lowMidFrequencyType("Hz", nullptr, 40.0f, 8000.0f);
const vqParameterTypeExp highMidFrequencyType("Hz", nullptr, 120.0f, 16000.0f);
// The same stored position means another frequency under this law: the default 0.3038 is about 200
// Hz with the 8 kHz top and about 247 Hz with this one.
const vqParameterTypeExp wideLowMidFrequencyType("Hz", nullptr, 40.0f, 16000.0f);
const vqParameterTypeExp highFrequencyType("Hz", nullptr, 1200.0f, 20000.0f);
const vqParameterTypeExp highCutFrequencyType("Hz", nullptr, 120.0f, 20000.0f);
const vqParameterTypeString slopeType("6 dB|12 dB|18 dB|24 dB", -1);
const vqParameterTypeString switchType("Off|On", -1);
const vqParameterTypeString bandTypeType("Shelf|Bell", -1);

// Not constant: the three-band command widens entry 8 for every instance.
vqParameterDescriptor table[ParametricEQ::parameterCount] = {
    {"LowCutFreq", "Low Cut Freq", &lowCutFrequencyType, nullptr, 0, 0, 0.0f, 0},
    {"LowCutType", "Low Cut Type", &slopeType, nullptr, 1, 0, 0.4f, 2},
    {"LowCutIn", "Low Cut", &switchType, nullptr, 2, 0, 0.0f, 0},
    {"LowFreq", "Low Freq", &lowFrequencyType, nullptr, 3, 0, 0.4114f, 0},
    {"LowGain", "Low Gain", &ParametricStages::shelfGainType, nullptr, 4, 0, 0.5f, 0},
    {"LowQ", "Low Q", &ParametricStages::shelfQType, nullptr, 5, 0, 0.57f, 0},
    {"LowType", "Low Type", &bandTypeType, nullptr, 6, 0, 0.0f, 2},
    {"LowIn", "Low", &switchType, nullptr, 7, 0, 1.0f, 0},
    {"LowMidFreq", "Low Mid Freq", &lowMidFrequencyType, nullptr, 8, 0, 0.3038f, 0},
    {"LowMidGain", "Low Mid Gain", &ParametricStages::bellGainType, nullptr, 9, 0, 0.5f, 0},
    {"LowMidQ", "Low Mid Q", &ParametricStages::bellQType, nullptr, 10, 0, 0.2839f, 0},
    {"LowMidIn", "Low Mid", &switchType, nullptr, 11, 0, 1.0f, 0},
    {"HighMidFreq", "High Mid Freq", &highMidFrequencyType, nullptr, 12, 0, 0.575f, 0},
    {"HighMidGain", "High Mid Gain", &ParametricStages::bellGainType, nullptr, 13, 0, 0.5f, 0},
    {"HighMidQ", "High Mid Q", &ParametricStages::bellQType, nullptr, 14, 0, 0.2839f, 0},
    {"HighMidIn", "High Mid", &switchType, nullptr, 15, 0, 1.0f, 0},
    {"HighFreq", "High Freq", &highFrequencyType, nullptr, 16, 0, 0.5721f, 0},
    {"HighGain", "High Gain", &ParametricStages::shelfGainType, nullptr, 17, 0, 0.5f, 0},
    {"HighQ", "High Q", &ParametricStages::shelfQType, nullptr, 18, 0, 0.57f, 0},
    {"HighType", "High Type", &bandTypeType, nullptr, 19, 0, 0.0f, 2},
    {"HighIn", "High", &switchType, nullptr, 20, 0, 1.0f, 0},
    {"HighCutFreq", "High Cut Freq", &highCutFrequencyType, nullptr, 21, 0, 1.0f, 0},
    {"HighCutType", "High Cut Type", &slopeType, nullptr, 22, 0, 0.4f, 2},
    {"HighCutIn", "High Cut", &switchType, nullptr, 23, 0, 0.0f, 0},
    {"Gain", "Output", &outputGainType, nullptr, 24, 0, 0.5f, 0},
};

/** The Low Mid Freq law in force: read by every instance's parameter path, which may run on an
    audio thread while another instance takes the three-band command. */
std::atomic<const vqParameterTypeExp*> lowMidFrequencyLaw{&lowMidFrequencyType};

/** The parameters whose value a curve child takes from the patch rather than from its owner. */
bool isContinuous(int64_t index)
{
    // Switches, slopes, band types and the output gain are left out, so the child gets them as set
    // on its owner. The gain is not a filter stage and does not enter the drawn curve.
    switch (index)
    {
    case ParametricEQ::lowCutFreq:
    case ParametricEQ::lowFreq:
    case ParametricEQ::lowGain:
    case ParametricEQ::lowQ:
    case ParametricEQ::lowMidFreq:
    case ParametricEQ::lowMidGain:
    case ParametricEQ::lowMidQ:
    case ParametricEQ::highMidFreq:
    case ParametricEQ::highMidGain:
    case ParametricEQ::highMidQ:
    case ParametricEQ::highFreq:
    case ParametricEQ::highGain:
    case ParametricEQ::highQ:
    case ParametricEQ::highCutFreq:
        return true;
    default:
        return false;
    }
}

bool isOn(float x)
{
    return x >= 0.5f;
}
} // namespace

const vqParameterDescriptor* ParametricEQ::parameterTable()
{
    return table;
}

ParametricEQ::ParametricEQ(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info), shapedRows(table, lowGain, lowQ, highGain, highQ)
{
    setParameterTable(table, parameterCount, parameterCount);
}

ParametricEQ::~ParametricEQ() = default;

float ParametricEQ::rate() const
{
    return rateOrDefault(sampleRate);
}

const vqParameterDescriptor* ParametricEQ::getParameterDescriptor(int64_t index) const
{
    // The table is shared between instances, while two instances can have different band types.
    // The rows that depend on the type therefore come from this instance's own shapedRows.
    const vqParameterDescriptor* shaped = shapedRows.find(index);
    return shaped != nullptr ? shaped : vqDSP::getParameterDescriptor(index);
}

bool ParametricEQ::followsBandShape(int64_t index)
{
    return index == lowGain || index == lowQ || index == highGain || index == highQ;
}

bool ParametricEQ::isParameterDescriptorDynamic(int64_t index) const
{
    return followsBandShape(index);
}

bool ParametricEQ::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // All settings are replayed because the stage frequencies are fractions of Nyquist and change
    // with the sample rate.
    prepareAtOnce(rate(),
                  [this]
                  {
                      for (int64_t i = 0; i < parameterCount; ++i)
                          setParameter(i, values[i]);
                  });
    peakLeft.store(0.0f, std::memory_order_relaxed);
    peakRight.store(0.0f, std::memory_order_relaxed);
    // The replay above has already forwarded the values to the child, and its own prepare replays
    // them once more for the new stream.
    if (curveChild) curveChild->prepare(info);
    return true;
}

void ParametricEQ::applyCut(bool low)
{
    // Frequency, type and switch of a cut are neighbours in Parameter, in the same order at both
    // ends, so base + 1 is the slope and base + 2 the switch. Reordering the enum would break
    // this.
    const int64_t base = low ? lowCutFreq : highCutFreq;
    const vqParameterTypeExp& law = low ? lowCutFrequencyType : highCutFrequencyType;
    // A fraction of Nyquist: 20 Hz at 48 kHz gives 40 / 48000, about 0.00083.
    const float f = 2.0f * law.normalisedToValue(values[base]) / rate();
    const int32_t slope = std::clamp(slopeType.normalisedToIndex(values[base + 1]), 0, 3);
    const bool on = isOn(values[base + 2]);
    ParametricStages::setCut(stages[low ? lowCutStage1 : highCutStage1],
                             stages[low ? lowCutStage2 : highCutStage2], low, slope, on, f);
}

void ParametricEQ::applyBand(bool low, bool typeChanged)
{
    const int64_t base = low ? lowFreq : highFreq;
    const int64_t typeIndex = low ? lowType : highType;
    const bool bell = std::clamp(bandTypeType.normalisedToIndex(values[typeIndex]), 0, 1) == 1;
    // Chosen before the base calls at the end, so that a descriptor fetched in response to them
    // already has the new range.
    shapedRows.choose(low, bell);
    const ParametricStages::BandLaws laws = ParametricStages::bandLaws(bell, low);
    const vqParameterTypeExp& frequencyLaw = low ? lowFrequencyType : highFrequencyType;
    const float gainDb = laws.gain.normalisedToValue(values[base + 1]);
    const float q = laws.q.normalisedToValue(values[base + 2]);
    stages[low ? lowStage : highStage].setParameters(
        laws.shape, isOn(values[low ? lowIn : highIn]),
        2.0f * frequencyLaw.normalisedToValue(values[base]) / rate(), 1.0f / q, gainDb);
    // The base setter is called directly: the stage already got its gain and Q under the new laws
    // above, and this class's setParameter would only set it twice more.
    if (typeChanged)
    {
        // The gain and Q keep their normalised values under the new ranges; say so again.
        vqDSP::setParameter(base + 1, values[base + 1]);
        vqDSP::setParameter(base + 2, values[base + 2]);
    }
}

void ParametricEQ::applyMiddle(bool low)
{
    const int64_t base = low ? lowMidFreq : highMidFreq;
    // The acquire load pairs with the release store in handleCommand, so a law seen here is ready
    // to use even if another thread has just switched it.
    const vqParameterTypeExp* law =
        low ? lowMidFrequencyLaw.load(std::memory_order_acquire) : &highMidFrequencyType;
    const float f = 2.0f * law->normalisedToValue(values[base]) / rate();
    // The middle bands have no type parameter, so their switch is at base + 3, right after the Q.
    stages[low ? lowMidStage : highMidStage].setParameters(
        RampedBiquad::Bell, isOn(values[base + 3]), f,
        1.0f / ParametricStages::bellQType.normalisedToValue(values[base + 2]),
        ParametricStages::bellGainType.normalisedToValue(values[base + 1]));
}

void ParametricEQ::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    const float x = Equalisers::unitRange(value);
    // Stored before anything is applied, because the apply functions read their whole group from
    // values and not from an argument.
    values[index] = x;
    // The chain relies on each group being contiguous in Parameter. The first test needs no lower
    // bound, since the index was checked above.
    if (index <= lowCutIn)
        applyCut(true);
    else if (index >= highCutFreq && index <= highCutIn)
        applyCut(false);
    else if (index >= lowFreq && index <= lowIn)
        applyBand(true, index == lowType);
    else if (index >= highFreq && index <= highIn)
        applyBand(false, index == highType);
    else if (index >= lowMidFreq && index <= lowMidIn)
        applyMiddle(true);
    else if (index >= highMidFreq && index <= highMidIn)
        applyMiddle(false);
    else if (index == gain)
    {
        outputGain.setGainDb(outputGainType.normalisedToValue(x));
        ++gainChangeCount;
    }

    if (curveChild)
    {
        float forwarded = x;
        if (isContinuous(index) && patch != nullptr)
        {
            // The patch's own value replaces x when the patch knows this effect as one of its
            // parts; with a negative slot the child gets x like the rest.
            const int64_t slot = patch->findPart(this);
            if (slot >= 0) forwarded = patch->getPartParameter(slot, index);
        }
        curveChild->setParameter(index, forwarded);
    }
    vqDSP::setParameter(index, x);
}

bool ParametricEQ::isSettled() const
{
    // The cuts, the high mid bell and the output gain are not run in this mode. A change waiting
    // in them would never finish, so only the three running stages are asked.
    if (threeBandMode)
        return stages[lowStage].isSettled() && stages[lowMidStage].isSettled() &&
               stages[highStage].isSettled();
    return allSettled();
}

int64_t ParametricEQ::process(const float* const* inputs, float* const* outputs, int64_t frames,
                              int64_t* flags, int64_t offset)
{
    // Handed to outputBlockRuns, which decides whether this block is processed. It is more than a
    // query, as it also zeroes the held peaks.
    const auto owesChange = [this]
    {
        peakLeft.store(0.0f, std::memory_order_relaxed);
        peakRight.store(0.0f, std::memory_order_relaxed);
        // A ramp still running (or waiting) must finish, or the next sound would start from it.
        return !isSettled();
    };
    if (!Equalisers::outputBlockRuns(outputs, flags, frames, tailCountdown, tailLength, owesChange)) return 0;

    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    // This path works in place and returns before the output gain and the metering. It also comes
    // ahead of the input check, as it does not use inputs.
    if (threeBandMode)
    {
        // The owner has put the signal in the output buffers.
        RampedBiquad* const bands[] = {&stages[lowStage], &stages[lowMidStage], &stages[highStage]};
        RampedBiquad::processChain(bands, 3, left, right, frames);
        return 0;
    }

    if (inputs == nullptr || inputs[0] == nullptr || inputs[1] == nullptr) return 0;
    const bool gainWasRamping = outputGain.isRamping();
    // The gain stage also moves the signal from the inputs to the outputs; the filters after it
    // then work in place on the output buffers.
    outputGain.processStereo(inputs[0] + offset, inputs[1] + offset, left, right, frames);
    // A change counts as seen only in a block that began with no gain ramp running, so a ramp
    // ending inside this block is acknowledged by the next one.
    if (!gainWasRamping) gainSeenCount = gainChangeCount;
    RampedBiquad* chain[stageCount];
    // The array order is the processing order, which StageIndex fixes.
    for (int k = 0; k < stageCount; ++k)
        chain[k] = &stages[k];
    RampedBiquad::processChain(chain, stageCount, left, right, frames);

    // The peak search is skipped until a meter is read for the first time; readMeter turns it on.
    if (meteringEnabled.load(std::memory_order_relaxed))
    {
        float highestLeft = 0.0f, highestRight = 0.0f;
        for (int64_t i = 0; i < frames; ++i)
        {
            // With the running peak as first argument, std::max keeps it when a sample is NaN, so
            // the meter does not take the NaN over.
            highestLeft = std::max(highestLeft, std::fabs(left[i]));
            highestRight = std::max(highestRight, std::fabs(right[i]));
        }
        // The meter reader halves the peaks from its own thread: a raise lost to its write only
        // delays the meter by one read.
        if (highestLeft > peakLeft.load(std::memory_order_relaxed))
            peakLeft.store(highestLeft, std::memory_order_relaxed);
        if (highestRight > peakRight.load(std::memory_order_relaxed))
            peakRight.store(highestRight, std::memory_order_relaxed);
    }
    return 0;
}

bool ParametricEQ::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code == commandThreeBandMode)
    {
        // The new law has to be in force before setParameter runs, so that this instance's low mid
        // stage is recomputed with it. Other instances pick it up the next time they apply their
        // low mid band.
        lowMidFrequencyLaw.store(&wideLowMidFrequencyType, std::memory_order_release);
        table[lowMidFreq].type = &wideLowMidFrequencyType;
        setParameter(lowMidFreq, values[lowMidFreq]);
        threeBandMode = true;
        return true;
    }
    if (code == codeCurvePointCount) return ParametricStages::takePointCount(data, curvePointCount);
    return false;
}

void ParametricEQ::computeCurve(float lowerHz, float upperHz)
{
    const float sr = rate();
    // The loop below writes n + 1 frequencies, so n stops one short of the array size. At least 11
    // are computed, however small the requested count.
    const int32_t n = std::clamp(curvePointCount - 1, 10, maxCurvePoints - 1);
    // The top stays just below Nyquist: at 32 kHz a request for 20000 Hz becomes 15984 Hz.
    // Limiting the lower end to the upper one keeps the ratio from falling below 1.
    upperHz = std::min(std::max(upperHz, 10.0f), 0.4995f * sr);
    lowerHz = std::min(std::max(lowerHz, 10.0f), upperHz);
    const double start = double(lowerHz) * 2.0 / sr;
    // Equal steps on a logarithmic axis: the n-th root of the whole span. From 20 Hz to 20 kHz
    // with n = 100 it is 1000^0.01, about 1.0715 per point.
    const double ratio = std::exp(std::log(2.0 * upperHz / sr / start) / n);
    float frequencies[maxCurvePoints];
    double phi = start;
    for (int32_t k = 0; k <= n; ++k)
    {
        frequencies[k] = float(phi);
        phi *= ratio;
    }
    ParametricStages::responseInDb(stages, stageCount, frequencies, n, curve);
}

const float* ParametricEQ::readMeter(std::atomic<float>& peak)
{
    meteringEnabled.store(true, std::memory_order_relaxed);
    const float p = peak.load(std::memory_order_relaxed);
    // Halving lowers the next reading by about 6 dB, or 0.06 on the meter, unless process raises
    // the peak in between. The fall rate thus depends on how often the meter is read.
    peak.store(p * 0.5f, std::memory_order_relaxed);
    // The factors make 0.2, so a peak of 5 reads 1 and a peak of 1 reads about 0.86. A zero peak
    // gives minus infinity, which the −100 limit turns into 0. Both channels share meterValue, so
    // the result must be used before the next read.
    meterValue = 1.0f + 0.01f * std::max(-100.0f, 20.0f * std::log10(0.8f * 0.25f * p));
    return &meterValue;
}

const void* ParametricEQ::getProperty(uint32_t code, size_t* size)
{
    size_t ignored = 0;
    // The size pointer may be null; writes then go to a local. It is zeroed first, so a request
    // without data reports 0 bytes.
    size_t& bytes = size != nullptr ? *size : ignored;
    bytes = 0;
    switch (code)
    {
    case codePatchCurve:
        if (!curveChild)
        {
            // Without a patch as parent there are no patch values to draw, and the request returns
            // null without creating a child.
            patch = dynamic_cast<TarnPatchBase*>(parent);
            if (patch == nullptr) return nullptr;
            // The child gets no parent, so it cannot find a patch and create a child of its own.
            curveChild = std::make_unique<ParametricEQ>(nullptr, streamInfo);
            curveChild->prepare(streamInfo);
            int32_t count = curvePointCount;
            curveChild->handleCommand(codeCurvePointCount, sizeof count, &count);
            // Setting each value again on this instance forwards it to the child, which works
            // because curveChild is already in place. Later changes reach the child through the
            // same path.
            for (int64_t i = 0; i < parameterCount; ++i)
                setParameter(i, values[i]);
        }
        return curveChild->getProperty(codeCurve, size);
    case fourCharCode("omtl"):
        bytes = sizeof(float);
        return readMeter(peakLeft);
    case fourCharCode("omtr"):
        bytes = sizeof(float);
        return readMeter(peakRight);
    default:
        return Equalisers::curveProperty(code, codeCurvePointCount, codeCurve, curvePointCount, curve, bytes,
                                         [this] { computeCurve(20.0f, 20000.0f); });
    }
}
} // namespace Duzar::Ruzave

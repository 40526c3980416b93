/*
 * Renders a stereo reverb by splitting the input into a width-adjusted direct path and a
 * pre-delayed path, which feed the early reflections and a four-line feedback tail. Reflections
 * and tail are mixed, pass through a switchable EQ and compressor, and are then blended with the
 * dry input. setParameter() turns stored values into ramp targets and flags, process() picks up
 * changed taps and cuts the host's block into pieces that fit the scratch buffers, and render()
 * runs the stages in order on shared work buffers. prepare() must have run first, since it sizes
 * those buffers and replays the stored parameters at the new rate.
 */
#include "dsp/effects/reverbs/AlgorithmicReverb.h"

#include "dsp/effects/common/PeakMeterProperty.h"
#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/effects/dynamics/Compressor.h"
#include "dsp/effects/eq/FourBandEQ.h"
#include "dsp/effects/modulation/DoubleVibrato.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeSquared preDelayType("%.0f", "ms", 0.0f, 250.0f);
const vqParameterTypeString syncDivisionType("0|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4", -1);
const vqParameterTypeOnOff onOffType;
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypedB inputGainType("%+.1f", "dB", -100.0f, 0.0f);
const vqParameterTypeString erTypeList("Off|Booth|Club|Room|Small Chamber|Medium Chamber|Large Chamber|"
                                       "Small Studio|Large Studio|Scoring Stage|Philharmonic|Concert Hall|"
                                       "Church|Opera House|Vintage 1|Vintage 2",
                                       -1);
// The default position 0.1111 lands on about 0 %, since -50 + 450 * 0.1111 is -0.005;
// setParameter() turns that into a length factor of about 1.
const vqParameterTypeFloat erScaleType("%.2f", "%", -50.0f, 400.0f);
const vqParameterTypeString sizeList("XXXS|XXS|XS|S|M|L|XL|XXL|XXXL", -1);
const vqParameterTypeSquared lowDampingType("%.0f", "Hz", 10.0f, 2000.0f);
const vqParameterTypeSquared highDampingType("%.0f", "Hz", 500.0f, 30000.0f);
const vqParameterTypeCutBoost bandGainType("%+.1f", "dB", -15.0f, 15.0f);
const vqParameterTypeExp lowFrequencyType("Hz", nullptr, 20.0f, 1000.0f);
const vqParameterTypeExp midFrequencyType("Hz", nullptr, 40.0f, 16000.0f);
const vqParameterTypeExp highFrequencyType("Hz", nullptr, 2000.0f, 20000.0f);
const vqParameterTypeExp lowCutType("Hz", nullptr, 10.0f, 1000.0f);
const vqParameterTypeExp highCutType("Hz", nullptr, 200.0f, 20000.0f);
const vqParameterTypeQ qType;
const vqParameterTypeFloat thresholdType("%.1f", "dB", -40.0f, 0.0f);
const vqParameterTypeFloat compGainType("%.2f", nullptr, 0.0f, 30.0f);
// The range and the squared curve are repeated by hand in setParameter(), where a position becomes
// 1 + 499 * u * u metres. Both must change together, because the room presets are converted to
// positions through this type.
const vqParameterTypeSquared lineDelayType("%.1f", "m", 1.0f, 500.0f);
const vqParameterTypeFloat minRatioType("%.4f", nullptr, 0.011737143f, 0.43178779f);

using P = AlgorithmicReverb;
// The rows stand in index order, and the fifth field repeats the index. setParameter() forwards
// twelve consecutive indices to the EQ and reads the line parameters in groups of three, so a row
// inserted within those runs shifts the meaning of the ones behind it.
const vqParameterDescriptor table[P::parameterCount] = {
    {"PreDelay", "Pre-Delay", &preDelayType, nullptr, 0, 0, 0.0f, 0},
    {"Sync", "Sync", &onOffType, nullptr, 1, 0, 0.0f, 0},
    {"InputWidth", "Input Width", &percentType, nullptr, 2, 0, 1.0f, 0},
    {"ERInputDry", "ER Input Direct", &inputGainType, nullptr, 3, 0, 0.0f, 0},
    {"ERInputPreDel", "ER Input Pre-Del", &inputGainType, nullptr, 4, 0, 1.0f, 0},
    {"ERType", "ER Type", &erTypeList, nullptr, 5, 0, 0.5f, 0},
    {"ERScale", "ER Scale", &erScaleType, nullptr, 6, 0, 0.1111f, 0},
    {"InputDry", "Tail Input Direct", &inputGainType, nullptr, 7, 0, 0.0f, 0},
    {"InputPreDel", "Tail Input Pre-Del", &inputGainType, nullptr, 8, 0, 1.0f, 0},
    {"InputER", "Tail Input ER", &inputGainType, nullptr, 9, 0, 0.0f, 0},
    {"Size", "Room Size", &sizeList, nullptr, 10, 0, 0.5f, 0},
    {"GlobalFdbk", "Decay", &percentType, nullptr, 11, 0, 0.3f, 0},
    {"APTap", "Tail Distance", &percentType, nullptr, 12, 0, 0.5f, 0},
    {"APInternalFdbk", "Tail Density", &percentType, nullptr, 13, 0, 1.0f, 0},
    {"APHPFreq", "Tail Low Damping", &lowDampingType, nullptr, 14, 0, 0.1f, 0},
    {"APLPFreq", "Tail Early Damping", &highDampingType, nullptr, 15, 0, 1.0f, 0},
    {"GlobalLP", "Tail Late Damping", &highDampingType, nullptr, 16, 0, 1.0f, 0},
    {"ModOn", "Mod On", &onOffType, nullptr, 17, 0, 0.0f, 0},
    {"ModDepth", "Mod Depth", &percentType, nullptr, 18, 0, 0.5f, 0},
    {"ModRate", "Mod Rate", &percentType, nullptr, 19, 0, 0.5f, 0},
    {"TailMix", "ER/Tail Mix", &percentType, nullptr, 20, 0, 0.7f, 0},
    {"Width", "Width", &percentType, nullptr, 21, 0, 1.0f, 0},
    {"Mix", "Mix", &percentType, nullptr, 22, 0, 0.3f, 0},
    {"EQOn", "EQ On", &onOffType, nullptr, 23, 0, 0.0f, 0},
    {"LowGain", "EQ Low Gain", &bandGainType, nullptr, 24, 0, 0.5f, 0},
    {"LowFreq", "EQ Low Freq", &lowFrequencyType, nullptr, 25, 0, 0.5f, 0},
    {"MidGain", "EQ Mid Gain", &bandGainType, nullptr, 26, 0, 0.5f, 0},
    {"MidFreq", "EQ Mid Freq", &midFrequencyType, nullptr, 27, 0, 0.5f, 0},
    {"MidQ", "EQ Mid Q", &qType, nullptr, 28, 0, 0.5f, 0},
    {"HiMidGain", "EQ High Mid Gain", &bandGainType, nullptr, 29, 0, 0.5f, 0},
    {"HiMidFreq", "EQ High Mid Freq", &midFrequencyType, nullptr, 30, 0, 0.5f, 0},
    {"HiMidQ", "EQ High Mid Q", &qType, nullptr, 31, 0, 0.5f, 0},
    {"HighGain", "EQ High Gain", &bandGainType, nullptr, 32, 0, 0.5f, 0},
    {"HighFreq", "EQ High Freq", &highFrequencyType, nullptr, 33, 0, 0.5f, 0},
    {"LowCut", "EQ Low Cut", &lowCutType, nullptr, 34, 0, 0.0f, 0},
    // Spelled so: hosts and stored automation show this name.
    {"HighCut", "EQ Hig hCut", &highCutType, nullptr, 35, 0, 1.0f, 0},
    {"CompOn", "Comp On", &onOffType, nullptr, 36, 0, 0.0f, 0},
    {"CompThreshold", "Comp Threshold", &thresholdType, nullptr, 37, 0, 0.5f, 0},
    {"CompOutput", "Comp Gain", &compGainType, nullptr, 38, 0, 0.5f, 0},
    {"AP_Delay1", "AP_Delay1", &lineDelayType, nullptr, 39, 0, 0.5f, 0},
    {"AP_DelayMin1", "AP_DelayMin1", &minRatioType, nullptr, 40, 0, 0.5f, 0},
    {"AP_Level1", "AP_Level1", &percentType, nullptr, 41, 0, 1.0f, 0},
    {"AP_Delay2", "AP_Delay2", &lineDelayType, nullptr, 42, 0, 0.5f, 0},
    {"AP_DelayMin2", "AP_DelayMin2", &minRatioType, nullptr, 43, 0, 0.5f, 0},
    {"AP_Level2", "AP_Level2", &percentType, nullptr, 44, 0, 1.0f, 0},
    {"AP_Delay3", "AP_Delay3", &lineDelayType, nullptr, 45, 0, 0.5f, 0},
    {"AP_DelayMin3", "AP_DelayMin3", &minRatioType, nullptr, 46, 0, 0.5f, 0},
    {"AP_Level3", "AP_Level3", &percentType, nullptr, 47, 0, 1.0f, 0},
    {"AP_Delay4", "AP_Delay4", &lineDelayType, nullptr, 48, 0, 0.5f, 0},
    {"AP_DelayMin4", "AP_DelayMin4", &minRatioType, nullptr, 49, 0, 0.5f, 0},
    {"AP_Level4", "AP_Level4", &percentType, nullptr, 50, 0, 1.0f, 0},
};

// Lengths in beats, in the same order as the names in syncDivisionType, with a quarter note as 1.
// At 24000 samples per beat, 1/16 gives 0.25 * 24000 = 6000 samples.
constexpr float syncDivisions[] = {0.0f,   0.125f, 0.16666667f, 0.1875f, 0.25f, 0.33333334f,
                                   0.375f, 0.5f,   0.6666667f,  0.75f,   1.0f};
constexpr int32_t syncDivisionCount = int32_t(sizeof(syncDivisions) / sizeof(syncDivisions[0]));

// One room size: for each of the four tail lines a delay, a minimum ratio and a level, plus one
// factor that scales the four delays. The minimum ratios are relative and are not scaled.
struct RoomPreset
{
    float factor;
    float delays[4]; // metres
    float minRatios[4];
    float levels[4];
};
// In the order of the names in sizeList. Some neighbours differ only in their factor: the first
// three rows share one set of lines, and so do the last four.
const RoomPreset roomPresets[AlgorithmicReverb::sizeCount] = {
    {0.35f, {38.7f, 64.5f, 66.8f, 54.8f}, {0.0327f, 0.0243f, 0.0285f, 0.0243f}, {1, 1, 1, 1}},
    {0.5f, {38.7f, 64.5f, 66.8f, 54.8f}, {0.0327f, 0.0243f, 0.0285f, 0.0243f}, {1, 1, 1, 1}},
    {0.7f, {38.7f, 64.5f, 66.8f, 54.8f}, {0.0327f, 0.0243f, 0.0285f, 0.0243f}, {1, 1, 1, 1}},
    {0.95f, {49.8f, 69.1f, 76.3f, 46.8f}, {0.0789f, 0.0348f, 0.0327f, 0.0768f}, {1, 1, 1, 1}},
    {1.2f, {49.8f, 69.1f, 73.8f, 46.8f}, {0.0873f, 0.0348f, 0.0327f, 0.0768f}, {1, 1, 1, 1}},
    {1.45f, {49.8f, 69.1f, 73.8f, 46.8f}, {0.0747f, 0.0348f, 0.0327f, 0.0768f}, {1, 1, 1, 1}},
    {1.8f, {49.8f, 69.1f, 73.8f, 46.8f}, {0.0747f, 0.0348f, 0.0327f, 0.0768f}, {1, 1, 1, 1}},
    {2.4f, {49.8f, 69.1f, 73.8f, 46.8f}, {0.0747f, 0.0348f, 0.0327f, 0.0768f}, {1, 1, 1, 1}},
    {3.3f, {49.8f, 69.1f, 73.8f, 46.8f}, {0.0747f, 0.0348f, 0.0327f, 0.0768f}, {1, 1, 1, 1}},
};

// Metres per second; it turns a line length into a delay time, so 49.8 m becomes about 0.145 s
// before the size factor.
constexpr float speedOfSound = 343.2f;
} // namespace

const vqParameterDescriptor* AlgorithmicReverb::parameterTable()
{
    return table;
}

// An index outside the list is clamped to the smallest or largest room.
float AlgorithmicReverb::sizeFactorOf(int32_t sizeIndex)
{
    return roomPresets[std::clamp(sizeIndex, 0, sizeCount - 1)].factor;
}

// The child effects are created with this reverb as their parent. The two holders receive plain
// pointers, so the unique_ptr members keep the ownership and must outlive any use of the holders.
AlgorithmicReverb::AlgorithmicReverb(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info), eq(std::make_unique<FourBandEQ>(this, info)),
      compressor(std::make_unique<Compressor>(this, info)),
      vibrato1(std::make_unique<DoubleVibrato>(this, info)),
      vibrato2(std::make_unique<DoubleVibrato>(this, info)),
      preDelayDescriptor(table[preDelay], &preDelayType, &syncDivisionType)
{
    eqHolder.effect = eq.get();
    compressorHolder.effect = compressor.get();
    vibrato1->handleCommand(fourCharCode("exfr"), 0, nullptr);
    vibrato2->handleCommand(fourCharCode("exfr"), 0, nullptr);
    lateDamping[0].setSampleRate(0.0f);
    lateDamping[1].setSampleRate(0.0f);
    setParameterTable(table, visibleParameterCount, parameterCount);
}

// Defined here, where the child effect types are complete, as unique_ptr needs that to delete
// them.
AlgorithmicReverb::~AlgorithmicReverb() = default;

const vqParameterDescriptor* AlgorithmicReverb::getParameterDescriptor(int64_t index) const
{
    // Each instance shows its own Sync state: the shared table is never written.
    if (index == preDelay) return preDelayDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

// Only the EQ curve has a change flag: setParameter() raises it and getProperty() lowers it on
// reading. Any other code is reported as changed on each call.
bool AlgorithmicReverb::isPropertyChanged(uint32_t code)
{
    if (code == fourCharCode("eqcv")) return eqCurveChanged;
    return true;
}

const void* AlgorithmicReverb::getProperty(uint32_t code, size_t* size)
{
    if (code == fourCharCode("eqcv"))
    {
        eqCurveChanged = false;
        return eq->getProperty(code, size);
    }
    if (code == fourCharCode("rmet")) return compressor->getProperty(code, size);
    return readPeakMeter(code, size, inputPeakLeft, inputPeakRight, outputPeakLeft, outputPeakRight,
                         meterValue);
}

// Turns the stored pre-delay position into a whole number of samples, read as a note division
// while sync is on and as squared milliseconds otherwise. render() wraps its read index only once,
// so the result has to stay between 0 and preDelayLength - 1; the last line also catches the -1
// that the clamp yields for a length of 0.
void AlgorithmicReverb::computePreDelayTarget()
{
    int32_t target = 0;
    if (syncOn)
    {
        if (streamInfo != nullptr)
        {
            const int32_t index = std::clamp(syncDivisionType.normalisedToIndex(unitRange(values[preDelay])),
                                             0, syncDivisionCount - 1);
            // A slow tempo can ask for more than the ring holds: at 48 kHz and 72000 samples per
            // beat, 1/4 wants 72000 samples and is cut to 48479.
            const double samples = double(syncDivisions[index]) * streamInfo->samplesPerBeat;
            // A tempo of 0 or a broken description gives no delay rather than an undefined one.
            target = samples >= 0.0 && samples < 2.0e9 ? int32_t(samples) : 0;
            if (target >= preDelayLength) target = preDelayLength - 1;
        }
    }
    else
    {
        const float v = unitRange(values[preDelay]);
        // A position of 0.4 gives 250 * 0.16 = 40 ms, which is 1920 samples at 48 kHz.
        target = int32_t(250.0f * v * v * 0.001f * sampleRate);
        if (target >= preDelayLength) target = preDelayLength - 1;
    }
    preDelayTarget = std::max(target, 0);
}

// Stores the value through the base class, then derives the working state from what was stored.
// Levels only become ramp targets here, and tap changes only raise a flag, so the audio moves when
// process() next runs.
void AlgorithmicReverb::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    if (!isParameterIndex(index)) return;
    const float v = values[index];
    if (index >= eqFirst && index < eqFirst + 12)
    {
        eq->setParameter(index - eqFirst, v);
        eqCurveChanged = true;
        return;
    }
    if (index >= lineFirst)
    {
        const int32_t k = int32_t(index - lineFirst) / 3;
        const float u = unitRange(v);
        switch ((index - lineFirst) % 3)
        {
        case 0:
            lineDelay[k] = (1.0f + 499.0f * u * u) / speedOfSound;
            // Only marks the change. process() refreshes the four lines once before rendering, so
            // the twelve writes of a size change cost a single refresh.
            tapsChanged = true;
            break;
        case 1:
            lineMinRatio[k] = 0.011737143f + (0.43178779f - 0.011737143f) * u;
            tapsChanged = true;
            break;
        default:
            tapLevel[k] = v * v;
            break;
        }
        return;
    }
    switch (index)
    {
    case preDelay:
        computePreDelayTarget();
        break;
    case sync:
        syncOn = v > 0.5f;
        // The same stored position means milliseconds or a note division depending on sync, so the
        // descriptor and the delay both have to follow the switch.
        preDelayDescriptor.choose(syncOn);
        computePreDelayTarget();
        break;
    case inputWidth:
        inputWidthGain.target = v;
        break;
    case erInputDirect:
        erDirect.target = v * v;
        break;
    case erInputPreDelayed:
        erPreDelayed.target = v * v;
        break;
    case erType:
        earlyReflections.setType(erTypeList.normalisedToIndex(unitRange(v)));
        break;
    case erScale:
        earlyReflections.setLength(1.0f + 0.01f * (-50.0f + 450.0f * unitRange(v)));
        break;
    case tailInputDirect:
        tailDirect.target = v * v;
        break;
    case tailInputPreDelayed:
        tailPreDelayed.target = v * v;
        break;
    case tailInputER:
        tailFromER.target = v * v;
        break;
    // Picks a preset and writes its line values through setParameter(), which keeps the stored
    // positions and the derived delays in agreement. Each write of this parameter, the replay in
    // prepare() included, therefore replaces the twelve line parameters.
    case size:
    {
        const RoomPreset& preset =
            roomPresets[std::clamp(sizeList.normalisedToIndex(unitRange(v)), 0, sizeCount - 1)];
        sizeFactor = preset.factor;
        for (int32_t k = 0; k < lineCount; ++k)
        {
            const int64_t first = lineFirst + 3 * k;
            setParameter(first, lineDelayType.valueToNormalised(preset.delays[k]));
            setParameter(first + 1, minRatioType.valueToNormalised(preset.minRatios[k]));
            setParameter(first + 2, preset.levels[k]);
            // These values changed without the host setting them, so the observer, if there is
            // one, is told about each.
            for (int64_t i = first; i < first + 3; ++i)
                if (observer) observer->notify(this, vqObserver::kindValue, i, nullptr, 0, values[i]);
        }
        tapsChanged = true;
        break;
    }
    case decay:
        // Two straight pieces that meet at 0.7: the lower half of the range covers gains from 0 to
        // 0.7 and the upper half only 0.7 to 1, which gives finer control over long decays. A
        // value of 0.3 gives 0.42.
        decayGain = v <= 0.5f ? 1.4f * v : 0.7f + 0.6f * (v - 0.5f);
        break;
    case tailDistance:
        // A position between 2 and 8; renderTail() glides toward it instead of jumping.
        tapTarget = 6.0f * unitRange(v) + 2.0f;
        break;
    case tailDensity:
        for (TailAllpassLine& line : lines)
            line.setGains(0.7f * v, 0.3f * v);
        break;
    case tailLowDamping:
        for (TailAllpassLine& line : lines)
            line.setHighPassFreq(10.0f + 1990.0f * v * v);
        // The loop's peak gain depends on the damping, but the scan that measures it is put off
        // until reset() or prepare() runs.
        dampingChanged = true;
        break;
    case tailEarlyDamping:
        for (TailAllpassLine& line : lines)
            line.setLowPassFreq(500.0f + 29500.0f * v * v);
        dampingChanged = true;
        break;
    case tailLateDamping:
        lateDampingFrequency = 500.0f + 29500.0f * v * v;
        setLateDamping(false);
        dampingChanged = true;
        break;
    case modOn:
        // Acts as a crossfade between the plain and the vibrato feedback, not as a hard switch.
        modulation.target = v > 0.5f ? 1.0f : 0.0f;
        break;
    case modDepth:
        vibrato1->setParameter(DoubleVibrato::depth, v);
        vibrato2->setParameter(DoubleVibrato::depth, v);
        break;
    case modRate:
        // The first vibrato gets nine tenths of the setting, so the two pairs of feedback signals
        // do not move in step unless the value is 0.
        vibrato1->setParameter(DoubleVibrato::fastRate, 0.9f * v);
        vibrato2->setParameter(DoubleVibrato::fastRate, v);
        break;
    case erTailMix:
    {
        // Both levels use one curve, mirrored, that keeps the summed power nearly constant. In the
        // middle each is about 0.706; at 0.7 the reflections get about 0.459 and the tail 0.888,
        // whose squares add up to about 0.999.
        const float w = 1.0f - v;
        erLevel.target = 0.35f * v * v * v + 1.0f - 1.35f * v * v;
        tailLevel.target = 0.35f * w * w * w + 1.0f - 1.35f * w * w;
        break;
    }
    case width:
        outputWidth.target = v;
        break;
    case mix:
        // Reaches pure dry at 0 and pure wet at 1, with both gains at 0.75 in the middle. At 0.3
        // the wet gain is 0.51 and the dry gain 0.91.
        wet.target = 2.0f * v - v * v;
        dry.target = 1.0f - v * v;
        break;
    case eqOn:
        eqHolder.targetOn = v > 0.5f;
        break;
    case compOn:
        compressorHolder.targetOn = v > 0.5f;
        break;
    case compThreshold:
        compressor->setParameter(Compressor::threshold, v);
        break;
    case compGain:
        // The range is 0 to 30 dB, so 0.5 means 15 dB, a factor of about 5.62.
        compressor->setFixedOutputGain(std::pow(10.0f, 0.05f * 30.0f * v));
        break;
    default:
        break;
    }
}

// Gives both sections, one for each pair of feedback signals, the same low-pass. Below 20 kHz the
// corner follows the setting; above it the corner stays put and the filter is faded out.
void AlgorithmicReverb::setLateDamping(bool immediate)
{
    // The first-order design turns unstable at and above the Nyquist limit: low rates keep the
    // corner below it.
    const float limit = 0.49f * sampleRate;
    const float f = lateDampingFrequency;
    for (SmoothedBiquad& section : lateDamping)
    {
        // At a rate of 32000 the limit is 15680 Hz, so a setting of 18000 is designed as 15680.
        if (f < 20000.0f)
            section.setFirstOrderLowPass(immediate, std::min(f, limit), sampleRate);
        else
        {
            section.setFirstOrderLowPass(immediate, std::min(20000.0f, limit), sampleRate);
            // The share grows from 0 at 20 kHz to 1 at 30 kHz, the top of the parameter, so 25 kHz
            // is blended halfway.
            section.blendTowardUnity((f - 20000.0f) / 10000.0f);
        }
    }
}

// A delay set in milliseconds does not depend on the tempo.
void AlgorithmicReverb::tempoChanged(int32_t, float)
{
    if (syncOn) computePreDelayTarget();
}

// Combines room factor and line length into seconds: 0.35 * 38.7 m / 343.2 is about 39 ms. Needed
// after a change of either, and after a new sample rate.
void AlgorithmicReverb::refreshTaps()
{
    for (int32_t k = 0; k < lineCount; ++k)
        lines[k].setTaps(sizeFactor * lineDelay[k], lineMinRatio[k]);
}

// Finds the largest gain of one line followed by the late damping and keeps its reciprocal, so
// that decayGain alone decides how close the feedback loop comes to unity. A peak of 2 gives 0.5.
// The first line and section stand for the others, which receive the same damping settings.
void AlgorithmicReverb::computeCompensation()
{
    float peak = 0.0f;
    const float top = 0.499f * sampleRate;
    // Steps of 10 % from 1 Hz to just under half the rate, about 106 points at 48 kHz. The line
    // takes its frequency in Hz, the damping section as a fraction of the rate.
    for (float f = 1.0f; f < top; f *= 1.1f)
        peak = std::max(peak, lines[0].magnitudeAt(f) * lateDamping[0].magnitudeAt(f / sampleRate));
    // With a rate of 0 the scan has no points and the peak stays 0; that case and an infinite peak
    // fall back to a neutral 1.
    compensation = peak > 0.0f && std::isfinite(peak) ? 1.0f / peak : 1.0f;
}

void AlgorithmicReverb::reset()
{
    if (dampingChanged)
    {
        dampingChanged = false;
        computeCompensation();
    }
    vqDSP::reset();
}

// Rebuilds what depends on rate or block size. The order matters: the pre-delay ring gets its
// length before the parameters are replayed, because the delay is clamped to it, and the ramps
// jump only after the replay has set their targets.
bool AlgorithmicReverb::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    const float sr = rateOrDefault(sampleRate);
    // Fixed settings: the reverb's own table offers only the compressor's switch, threshold and
    // gain.
    compressor->setParameter(Compressor::ratio, 0.9f);
    compressor->setParameter(Compressor::attack, 0.0f);
    compressor->setParameter(Compressor::release, 0.8f);
    vibrato1->setParameter(DoubleVibrato::depth, 0.5f);
    vibrato2->setParameter(DoubleVibrato::depth, 0.5f);

    // At least 1, because process() advances by this capacity and would never finish its loop with
    // 0.
    const int32_t block = std::max(streamInfo != nullptr ? streamInfo->blockSize : 0, 1);
    if (block != blockCapacity)
    {
        blockCapacity = block;
        for (std::vector<float>* b :
             {&widthLeft, &widthRight, &erLeft, &erRight, &preDelayedLeft, &preDelayedRight})
            b->assign(size_t(block) + 1, 0.0f);
        scratchLeft.assign(size_t(block), 0.0f);
        scratchRight.assign(size_t(block), 0.0f);
    }
    // Set again on each call, as assigning the vectors may have moved their storage.
    scratchChannels[0] = scratchLeft.data();
    scratchChannels[1] = scratchRight.data();
    for (FadeSwitchedEffect* holder : {&eqHolder, &compressorHolder})
    {
        holder->scratch = scratchChannels;
        holder->currentOn = holder->targetOn;
        // The switches start fully on or off; later changes fade at 50 / sr per step, which takes
        // 20 ms when stepped once per sample.
        holder->fade = holder->currentOn ? 1.0f : 0.0f;
        holder->fadeStep = 0.0f;
        holder->fadeIncrement = 50.0f / sr;
        holder->effect->prepare(info);
    }
    tailLength = int64_t(100.0 * double(sr));

    // Slightly more than one second. The free setting needs at most 250 ms; the rest serves the
    // note divisions.
    preDelayLength = std::max(int32_t(1.01f * sr), 1);
    preDelayLeft.assign(size_t(preDelayLength), 0.0f);
    preDelayRight.assign(size_t(preDelayLength), 0.0f);
    preDelayWrite = 0;

    vibrato1->prepare(info);
    vibrato2->prepare(info);
    earlyReflections.setSampleRate(true, sr);

    earlyReflections.setLive(false);
    // Derives the working values afresh from the stored positions, since several of them, such as
    // the pre-delay in samples, depend on the rate.
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    earlyReflections.setLive(true);

    // Without this the first block would glide from the levels of the previous run.
    for (BlockRamp* r : {&wet, &dry, &outputWidth, &inputWidthGain, &tailDirect, &tailFromER, &tailPreDelayed,
                         &erDirect, &erPreDelayed, &erLevel, &tailLevel})
        r->jumpToTarget();
    tapPosition = tapTarget;

    for (TailAllpassLine& line : lines)
        line.setSampleRate(sr);
    refreshTaps();
    tapsChanged = false;

    lateDamping[0].setSampleRate(sr);
    lateDamping[1].setSampleRate(sr);
    dampingChanged = false;
    computeCompensation();

    tapCountdown = 1;
    // The tap position moves once in 16 samples, so its 10 Hz smoothing is computed for a
    // sixteenth of the rate. The countdown of 1 makes the first sample do an update.
    tapGlide = onePoleCoefficient(10.0f / (sr / 16.0f));
    std::fill(feedback, feedback + lineCount, 0.0f);

    setLateDamping(true);

    preDelayFade = 0.0f;
    // Both read positions start at the target, so nothing is crossfaded at first. A later fade
    // takes 10 ms, or 480 samples at 48 kHz.
    preDelayA = preDelayB = preDelayTarget;
    preDelayFadeStep = 1.0f / (0.01f * sr);

    modulation.jumpToTarget();
    inputPeakLeft = inputPeakRight = outputPeakLeft = outputPeakRight = 0.0f;
    prepared = true;
    return true;
}

// Renders a host block of any length, or skips it when the silence check says there is nothing to
// do. Before prepare() it returns without touching the outputs.
int64_t AlgorithmicReverb::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                   int64_t* flags, int64_t offset)
{
    int64_t localFlags = 0;
    int64_t& f = flags != nullptr ? *flags : localFlags;
    if (!prepared || frames <= 0) return 0;

    if (tapsChanged)
    {
        tapsChanged = false;
        refreshTaps();
    }
    if (!SilenceProtocol::blockRuns(f, false, frames, tailCountdown, tailLength))
    {
        inputPeakLeft = inputPeakRight = outputPeakLeft = outputPeakRight = 0.0f;
        return 0;
    }

    for (int64_t done = 0; done < frames;)
    {
        // The work buffers hold blockCapacity frames, so a longer host block is rendered in
        // several pieces, each with its own ramp start.
        const int32_t n = int32_t(std::min<int64_t>(frames - done, blockCapacity));
        render(inputs, outputs, n, offset + done);
        done += n;
    }

    f &= ~flagOutputSilent;
    // While the input is silent but the output is not, the countdown is refilled to its full 100
    // seconds, so a tail that still sounds is not cut off.
    if ((f & flagInputSilent) != 0 && !isSilent(outputs, frames, offset, 2)) tailCountdown = tailLength;
    return 0;
}

void AlgorithmicReverb::render(const float* const* inputs, float* const* outputs, int32_t frames,
                               int64_t offset)
{
    // These ramps are advanced once per frame in the loops below and in renderTail(), so they must
    // be started here, before the first stage.
    for (BlockRamp* r : {&inputWidthGain, &erDirect, &erPreDelayed, &tailDirect, &tailFromER, &tailPreDelayed,
                         &erLevel, &tailLevel, &wet, &dry, &outputWidth, &modulation})
        r->startBlock(rampStep);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* wL = widthLeft.data();
    float* wR = widthRight.data();
    float* eL = erLeft.data();
    float* eR = erRight.data();
    float* pL = preDelayedLeft.data();
    float* pR = preDelayedRight.data();

    // Stage 1: input width, with the input meters.
    float peakL = inputPeakLeft, peakR = inputPeakRight;
    for (int32_t i = 0; i < frames; ++i)
    {
        const float l = inL[i], r = inR[i];
        // Continues from the stored peaks, so a maximum builds up over successive blocks.
        peakL = std::max(peakL, std::fabs(l));
        peakR = std::max(peakR, std::fabs(r));
        const float w = inputWidthGain.advance();
        // Scales the difference of the channels and keeps their sum: a width of 1 returns the
        // input and 0 gives mono. With 1 and 0.2 at a width of 0.5 the results are 0.8 and 0.4.
        const float side = (l - r) * w, sum = l + r;
        wL[i] = (side + sum) * 0.5f;
        wR[i] = (sum - side) * 0.5f;
    }
    inputPeakLeft = peakL;
    inputPeakRight = peakR;

    // Stage 2: pre-delay, its length crossfaded every 10 ms toward the target.
    {
        const int32_t n = preDelayLength;
        float* bufL = preDelayLeft.data();
        float* bufR = preDelayRight.data();
        for (int32_t i = 0; i < frames; ++i)
        {
            const int32_t p = preDelayWrite;
            // Written before it is read, so that a delay of 0 returns the current sample.
            bufL[p] = wL[i];
            bufR[p] = wR[i];
            // One added length is enough because the delay is always shorter than the ring:
            // position 100 with a delay of 1920 in 48480 samples reads at 46660.
            int32_t a = p - preDelayA;
            if (a < 0) a += n;
            int32_t b = p - preDelayB;
            if (b < 0) b += n;
            const float x = preDelayFade;
            pL[i] = bufL[a] * x + bufL[b] * (1.0f - x);
            pR[i] = bufR[a] * x + bufR[b] * (1.0f - x);
            preDelayFade += preDelayFadeStep;
            // A is the position being faded in and B the one being left. A new target is taken up
            // only when a fade has ended, at which point A is at full level and can become B
            // without a step.
            if (preDelayFade > 1.0f)
            {
                preDelayB = preDelayA;
                preDelayA = preDelayTarget;
                preDelayFade = 0.0f;
            }
            preDelayWrite = p + 1 < n ? p + 1 : 0;
        }
    }

    // Stage 3: the reflections' input.
    for (int32_t i = 0; i < frames; ++i)
    {
        const float pre = erPreDelayed.advance(), direct = erDirect.advance();
        eL[i] = pL[i] * pre + wL[i] * direct;
        eR[i] = pR[i] * pre + wR[i] * direct;
    }

    // Stage 4: the reflections replace their input.
    earlyReflections.process(eL, eR, eL, eR, frames);

    // Stage 5: the tail.
    renderTail(frames);

    // Stage 6: EQ and compressor on the wet signal.
    float* wetChannels[2] = {eL, eR};
    // Cleared before each child, so that flags left by the EQ do not reach the compressor. The wet
    // buffers start at frame 0, hence the offset of 0.
    int64_t childFlags = 0;
    eqHolder.process(wetChannels, wetChannels, frames, &childFlags, 0);
    childFlags = 0;
    compressorHolder.process(wetChannels, wetChannels, frames, &childFlags, 0);

    // Stage 7: dry/wet mix, with the output meters.
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    peakL = outputPeakLeft;
    peakR = outputPeakRight;
    for (int32_t i = 0; i < frames; ++i)
    {
        const float d = dry.advance(), g = wet.advance();
        // The dry input is still read here, so no earlier stage may write to the outputs. Both
        // results are computed before either is stored, which lets the outputs share the inputs'
        // buffers.
        const float l = inL[i] * d + eL[i] * g;
        const float r = inR[i] * d + eR[i] * g;
        outL[i] = l;
        outR[i] = r;
        peakL = std::max(peakL, std::fabs(l));
        peakR = std::max(peakR, std::fabs(r));
    }
    outputPeakLeft = peakL;
    outputPeakRight = peakR;
}

// Runs the four feedback lines and mixes their taps with the reflections. erLeft and erRight serve
// as input and output: each frame is read for the tail before its place is overwritten with the
// mix.
void AlgorithmicReverb::renderTail(int32_t frames)
{
    const float* wL = widthLeft.data();
    const float* wR = widthRight.data();
    const float* pL = preDelayedLeft.data();
    const float* pR = preDelayedRight.data();
    float* eL = erLeft.data();
    float* eR = erRight.data();
    const float loopGain = compensation * 0.7071f * decayGain;
    float f1 = feedback[0], f2 = feedback[1], f3 = feedback[2], f4 = feedback[3];
    for (int32_t i = 0; i < frames; ++i)
    {
        // The countdown is a member, so the updates stay 16 samples apart across block borders.
        if (--tapCountdown <= 0)
        {
            tapCountdown = 16;
            tapPosition += (tapTarget - tapPosition) * tapGlide;
            for (TailAllpassLine& line : lines)
                line.setTapWindow(tapPosition);
        }
        const float u = outputWidth.advance();
        const float direct = tailDirect.advance(), fromER = tailFromER.advance(),
                    pre = tailPreDelayed.advance();
        const float early = erLevel.advance(), late = tailLevel.advance(), m = modulation.advance();

        const float tL = wL[i] * direct + eL[i] * fromER + pL[i] * pre;
        const float tR = wR[i] * direct + eR[i] * fromER + pR[i] * pre;
        float o1, o2, o3, o4, t1, t2, t3, t4;
        // Each line is fed the input plus the damped feedback of the previous frame. It returns
        // one signal for the feedback mix and one tap for the output; the left input drives the
        // first two lines, the right input the other two.
        lines[0].process(tL + f1, o1, t1);
        lines[1].process(tL + f2, o2, t2);
        lines[2].process(tR + f3, o3, t3);
        lines[3].process(tR + f4, o4, t4);

        // The sum/difference pairs are not normalised: 0.7071 cancels their √2.
        float F1 = loopGain * (o1 - o2), F2 = loopGain * (o3 - o4);
        // The second line is fed from the right pair and the fourth from the left pair, so the
        // tail spreads across both channels. The four combinations are mutually orthogonal, so the
        // mix itself adds no energy once scaled by 0.7071.
        float F3 = loopGain * (-o3 - o4), F4 = loopGain * (o1 + o2);
        float M1 = F1, M2 = F2, M3 = F3, M4 = F4;
        // The vibratos run while the modulation is off too, so switching it on glides in a
        // modulator that is already under way.
        vibrato1->processStereoSampleFastSlow(M1, M2);
        vibrato2->processStereoSampleFastSlow(M3, M4);
        F1 = m * M1 + (1.0f - m) * F1;
        F2 = m * M2 + (1.0f - m) * F2;
        F3 = m * M3 + (1.0f - m) * F3;
        F4 = m * M4 + (1.0f - m) * F4;
        // The results are the feedback that the lines receive in the next frame.
        lateDamping[0].processFirstOrderStereoSmoothed(F1, F2, &f1, &f2);
        lateDamping[1].processFirstOrderStereoSmoothed(F3, F4, &f3, &f4);

        const float l = eL[i] * early + (tapLevel[0] * t1 + tapLevel[1] * t2) * late;
        const float r = eR[i] * early + (tapLevel[2] * t3 + tapLevel[3] * t4) * late;
        // The same width formula as for the input, here on reflections and tail together; the dry
        // signal is not affected.
        const float side = (l - r) * u, sum = l + r;
        eL[i] = (side + sum) * 0.5f;
        eR[i] = (sum - side) * 0.5f;
    }
    // Kept for the first frame of the next block, so the loop runs on without a gap.
    feedback[0] = f1;
    feedback[1] = f2;
    feedback[2] = f3;
    feedback[3] = f4;
}
} // namespace Duzar::Ruzave

#include "dsp/effects/multi/SynthMulti.h"

#include "dsp/effects/delays/DelayDivisions.h"
#include "dsp/effects/drive/ProfiledDistortion.h"
#include "dsp/effects/dynamics/Compressor.h"
#include "dsp/effects/eq/ProfiledEQ.h"
#include "dsp/effects/eq/ThreeBandEQ.h"
#include "dsp/effects/modulation/Chorus.h"
#include "dsp/effects/modulation/DoubleVibrato.h"
#include "dsp/effects/modulation/Flanger.h"
#include "dsp/effects/modulation/MultiChorus.h"
#include "dsp/effects/modulation/Phaser.h"
#include "dsp/effects/modulation/VintageTremolo.h"
#include "dsp/effects/multi/SynthMultiTypes.h"
#include "dsp/effects/pitch/PitchShifter.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
namespace T = SynthMultiTables;

const vqParameterTypeCompAttackSM attackType;
const vqParameterTypeCompReleaseSM releaseType;
const ParameterInfo_SM_DelayTime delayTimeType;
const vqParameterTypeSMLFORate feedbackLfoRateType;
const vqParameterTypeSMQ qType;
const vqParameterTypeLimThresh limiterType;

const vqParameterTypeOnOff onOffType;
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypePan panType("LCR", nullptr, 0.0f, 200.0f);
const vqParameterTypeCutBoost cutBoostType("%+.1f", "dB", -15.0f, 15.0f);
const vqParameterTypedB outGainType("%+.1f", "dB", -100.0f, 6.0f);
const vqParameterTypeLfoRate modRateType("Hz", 0.01f, 10.0f);
const vqParameterTypeFloat flutterRateType("%.2f", "Hz", 0.5f, 20.0f);
const vqParameterTypeFloat wowRateType("%.2f", "Hz", 0.1f, 4.0f);
const vqParameterTypeFloat feedbackType("%.0f", "%", 0.0f, 150.0f);
const vqParameterTypeFloat offsetType("%.0f", "ms", 0.0f, 50.0f);
const vqParameterTypeFloat shelfType("%.1f", "dB", -12.0f, 12.0f);
const vqParameterTypeSquared preDelayType("%.0f", "ms", 0.0f, 250.0f);
const vqParameterTypeExp splitType("Hz", "%.0f", 5.0f, 20000.0f);
const vqParameterTypeExp smoothType("Hz", "%.0f", 1000.0f, 20000.0f);
const vqParameterTypeExp lowCutType("Hz", nullptr, 20.0f, 6000.0f);
const vqParameterTypeExp highCutType("Hz", nullptr, 200.0f, 20000.0f);
const vqParameterTypeExp resoFreqType("Hz", nullptr, 100.0f, 10000.0f);
const vqParameterTypeExp lowFreqType("Hz", nullptr, 20.0f, 1000.0f);
const vqParameterTypeExp midFreqType("Hz", nullptr, 40.0f, 16000.0f);
const vqParameterTypeExp highFreqType("Hz", nullptr, 2000.0f, 20000.0f);

const vqParameterTypeString distModelType(T::distortionModels, -1);
const vqParameterTypeString mod1ModeType(T::mod1Modes, -1);
const vqParameterTypeString mod2ModeType(T::mod2Modes, -1);
const vqParameterTypeString intervalType(T::pitchIntervals, -1);
const vqParameterTypeString pitchModeType(T::pitchModes, -1);
const vqParameterTypeString pitchTargetType(T::pitchTargets, -1);
const vqParameterTypeString tapModeType(T::tapModes, -1);
const vqParameterTypeString divisionType(DelayDivisions::plenumList, -1);
const vqParameterTypeString reverbModeType(T::reverbModes, -1);
const vqParameterTypeString routingType(T::compressorRoutings, -1);
const vqParameterTypeString setupType(T::feedbackSetups, -1);
const vqParameterTypeString eqModeType(T::eqModes, -1);
const vqParameterTypeString placeholderType(T::placeholder, -1);

#define SM_ROW(index, id, name, type, value)                                                                 \
    {                                                                                                        \
        id, name, &type, nullptr, index, 0, value, 0                                                         \
    }

const vqParameterDescriptor table[SynthMulti::parameterCount] = {
    SM_ROW(0, "DriveOn", "Dist On", onOffType, 0.0f),
    SM_ROW(1, "DistModel", "Dist Model", distModelType, 0.0f),
    SM_ROW(2, "DistMasterDrive", "Dist Depth", percentType, 0.5f),
    SM_ROW(3, "DistMix", "Dist Mix", percentType, 1.0f),
    SM_ROW(4, "DistSplitHP", "Dist In HP", splitType, 0.0f),
    SM_ROW(5, "DistSplitLP", "Dist In LP", splitType, 1.0f),
    SM_ROW(6, "DistSmooth", "Dist Smooth", smoothType, 1.0f),
    SM_ROW(7, "Mod1On", "Mod 1 On", onOffType, 0.0f),
    SM_ROW(8, "Mod1Mode", "Mod 1 Mode", mod1ModeType, 0.0f),
    SM_ROW(9, "Mod1Rate", "Mod 1 Rate", flutterRateType, 0.5f),
    SM_ROW(10, "Mod1Drift", "Mod 1 Drift", placeholderType, 0.5f),
    SM_ROW(11, "Mod1Stereo", "Mod 1 Stereo", percentType, 0.0f),
    SM_ROW(12, "Mod1Depth", "Mod 1 Depth", percentType, 0.5f),
    SM_ROW(13, "Mod2On", "Mod 2 On", onOffType, 0.0f),
    SM_ROW(14, "Mod2Mode", "Mod 2 Mode", mod2ModeType, 0.0f),
    SM_ROW(15, "Mod2Rate", "Mod 2 Rate", modRateType, 0.5f),
    SM_ROW(16, "Mod2Mix", "Mod 2 Mix", percentType, 0.5f),
    SM_ROW(17, "Mod2Stereo", "Mod 2 Stereo", percentType, 0.0f),
    SM_ROW(18, "Mod2Fdbk", "Mod 2 Fdbk", percentType, 0.0f),
    SM_ROW(19, "Mod2Depth", "Mod 2 Depth", percentType, 0.5f),
    SM_ROW(20, "PitchOn", "Pitch On", onOffType, 1.0f),
    SM_ROW(21, "PitchInterval", "Pitch Interval", intervalType, 0.0f),
    SM_ROW(22, "PitchMode", "Pitch Mode", pitchModeType, 0.0f),
    SM_ROW(23, "PitchDepth", "Pitch Depth", percentType, 0.15f),
    SM_ROW(24, "PitchPosition", "Pitch Target", pitchTargetType, 0.0f),
    SM_ROW(25, "DelOn", "Delay On", onOffType, 1.0f),
    SM_ROW(26, "TapMode", "Del Tap Mode", tapModeType, 0.0f),
    SM_ROW(27, "Sync", "Del Sync", onOffType, 0.0f),
    SM_ROW(28, "Time", "Del Time", delayTimeType, 0.44f),
    SM_ROW(29, "Time2", "Del Time 2", delayTimeType, 0.0f),
    SM_ROW(30, "TapWidth", "Del Tap Width", percentType, 1.0f),
    SM_ROW(31, "Feedback", "Del Feedback", feedbackType, 0.4f),
    SM_ROW(32, "FdbkSetup", "Fdbk Setup", setupType, 0.0f),
    SM_ROW(33, "FdbkResetOn", "Fdbk Auto-Clear", onOffType, 0.0f),
    SM_ROW(34, "FdbkResetThresh", "Fdbk Clear-Thresh", percentType, 0.5f),
    SM_ROW(35, "RevOn", "Reverb On", onOffType, 1.0f),
    SM_ROW(36, "SpaceMode", "Reverb Mode", reverbModeType, 0.0f),
    SM_ROW(37, "SpaceTime", "Reverb Time", percentType, 0.6f),
    SM_ROW(38, "SpaceDamp", "Reverb Damp", biPercentType, 0.5f),
    SM_ROW(39, "SpacePreDel", "Reverb Pre-Del", preDelayType, 0.0f),
    SM_ROW(40, "EnvFdbkOn", "Env Fdbk On", onOffType, 1.0f),
    SM_ROW(41, "EnvFdbk", "Env Fdbk Depth", biPercentType, 0.5f),
    SM_ROW(42, "EnvMixOn", "Env Mix On", onOffType, 1.0f),
    SM_ROW(43, "EnvMix", "Env Mix Depth", biPercentType, 0.5f),
    SM_ROW(44, "WetEQOn", "Del/Rev EQ On", onOffType, 1.0f),
    SM_ROW(45, "Low", "Del/Rev EQ Low", shelfType, 0.5f),
    SM_ROW(46, "High", "Del/Rev EQ High", shelfType, 0.5f),
    SM_ROW(47, "HP", "Del/Rev High Pass", lowCutType, 0.0f),
    SM_ROW(48, "LP", "Del/Rev Low Pass", highCutType, 1.0f),
    SM_ROW(49, "Balance", "Del/Rev Balance", panType, 0.5f),
    SM_ROW(50, "Width", "Del/Rev Width", percentType, 1.0f),
    SM_ROW(51, "CompOn", "Comp On", onOffType, 1.0f),
    SM_ROW(52, "CompAttack", "Comp Attack", attackType, 0.3f),
    SM_ROW(53, "CompRelease", "Comp Release", releaseType, 0.5f),
    SM_ROW(54, "CompDepth", "Comp Depth", percentType, 0.6f),
    SM_ROW(55, "CompRouting", "Comp Routing", routingType, 0.0f),
    SM_ROW(56, "DelOutMix", "Delay", percentType, 0.3f),
    SM_ROW(57, "RevOutMix", "Reverb", percentType, 0.2f),
    SM_ROW(58, "CombinedMix", "Mix", percentType, 0.5f),
    SM_ROW(59, "EQOn", "EQ On", onOffType, 0.0f),
    SM_ROW(60, "EQMode", "EQ Mode", eqModeType, 0.0f),
    SM_ROW(61, "EQDepth", "EQ Depth", percentType, 1.0f),
    SM_ROW(62, "EQLowGain", "Low Gain", cutBoostType, 0.5f),
    SM_ROW(63, "EQLowFreq", "Low Freq", lowFreqType, 0.5f),
    SM_ROW(64, "EQMidGain", "Mid Gain", cutBoostType, 0.5f),
    SM_ROW(65, "EQMidFreq", "Mid Freq", midFreqType, 0.5f),
    SM_ROW(66, "EQMidQ", "Mid Q", qType, 0.5f),
    SM_ROW(67, "EQHighGain", "High Gain", cutBoostType, 0.5f),
    SM_ROW(68, "EQHighFreq", "High Freq", highFreqType, 0.5f),
    SM_ROW(69, "OutWidth", "Out Width", percentType, 1.0f),
    SM_ROW(70, "OutGain", "Out Gain", outGainType, 0.707f),
    SM_ROW(71, "OutLimit", "Out Limiter", limiterType, 1.0f),
    SM_ROW(72, "FdbkHP", "Fdbk HP", lowCutType, 0.0f),
    SM_ROW(73, "FdbkLP", "Fdbk LP", highCutType, 1.0f),
    SM_ROW(74, "FdbkFilterReso", "Fdbk Reso", percentType, 0.0f),
    SM_ROW(75, "FdbkResoFreq", "Fdbk Reso Freq", resoFreqType, 0.5f),
    SM_ROW(76, "FdbkLFO", "Fdbk LFO", percentType, 0.0f),
    SM_ROW(77, "FdbkLFORate", "Fdbk LFO Rate", feedbackLfoRateType, 0.5f),
    SM_ROW(78, "FdbkDist", "Fdbk Distort", percentType, 0.0f),
    SM_ROW(79, "FdbkComp", "Fdbk Limit", percentType, 0.0f),
};

#undef SM_ROW

/** The manual tone-EQ rows, 62 … 68, with the type each shows under "MANUAL". */
const vqParameterType* const manualEqTypes[7] = {&cutBoostType, &lowFreqType,  &cutBoostType, &midFreqType,
                                                 &qType,        &cutBoostType, &highFreqType};

/** Stored values are unchecked; what becomes an option, a table index or a gain is read
    within 0 … 1 (and a NaN as 0). */
float unit(float x)
{
    return x > 0.0f ? std::min(x, 1.0f) : 0.0f;
}

float on(float x)
{
    return x > 0.5f ? 1.0f : 0.0f;
}
} // namespace

const vqParameterDescriptor* SynthMulti::parameterTable()
{
    return table;
}

SynthMulti::SynthMulti(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info),
      mod1RateRow(table[mod1Rate], {&flutterRateType, &wowRateType, &modRateType}),
      mod1DriftRow(table[mod1Drift], &percentType, &placeholderType),
      mod1StereoRow(table[mod1Stereo], &percentType, &placeholderType),
      mod2FdbkRow(table[mod2Fdbk], &percentType, &placeholderType),
      timeRow(table[time], &delayTimeType, &divisionType),
      time2Row(table[time2], {&offsetType, &delayTimeType, &divisionType, &placeholderType})
{
    for (int32_t i = 0; i < 7; ++i)
        eqRows[i] =
            std::make_unique<SwappableDescriptor>(table[eqLowGain + i], manualEqTypes[i], &placeholderType);
    reverb.setTime(0.5f);
    setParameterTable(table, visibleParameterCount, parameterCount);
    feedbackLimiter = std::make_unique<Compressor>(this, info);
    compressor = std::make_unique<Compressor>(this, info);
    pitchShifter = std::make_unique<PitchShifter>(this, info);
    distortion = std::make_unique<ProfiledDistortion>(this, info);
    vibrato = std::make_unique<DoubleVibrato>(this, info);
    tremolo = std::make_unique<VintageTremolo>(this, info);
    chorus = std::make_unique<Chorus>(this, info);
    multiChorus = std::make_unique<MultiChorus>(this, info);
    phaser = std::make_unique<Phaser>(this, info);
    flanger = std::make_unique<Flanger>(this, info);
    profiledEQ = std::make_unique<ProfiledEQ>(this, info);
    manualEQ = std::make_unique<ThreeBandEQ>(this, info);
    vqDSP* const children[holderCount] = {distortion.get(), vibrato.get(),     tremolo.get(),
                                          chorus.get(),     multiChorus.get(), phaser.get(),
                                          flanger.get(),    profiledEQ.get(),  manualEQ.get()};
    for (int32_t i = 0; i < holderCount; ++i)
        holders[i].effect = children[i];
    chooseModeTypes();
}

SynthMulti::~SynthMulti() = default;

bool SynthMulti::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code != clearCommand) return false;
    clearRequested = true;
    return true;
}

bool SynthMulti::handleMidiMessage(const uint8_t* message, int64_t frameOffset)
{
    if (message != nullptr && message[0] == 0xB0 && message[1] == 120) clearRequested = true;
    return true;
}

const void* SynthMulti::getProperty(uint32_t code, size_t* size)
{
    const auto answer = [&](float v) -> const void*
    {
        propertyValue = v;
        if (size != nullptr) *size = sizeof(propertyValue);
        return &propertyValue;
    };
    const auto meter = [&](float& peak)
    {
        const float p = peak;
        peak *= 0.5f;
        const float db = p > 0.0f ? std::max(20.0f * std::log10(p), -100.0f) : -100.0f;
        return answer(db * 0.01f + 1.0f);
    };
    if (code == fourCharCode("envF")) return answer(envelope);
    if (code == fourCharCode("imtl")) return meter(inputPeakLeft);
    if (code == fourCharCode("imtr")) return meter(inputPeakRight);
    if (code == fourCharCode("omtl")) return meter(outputPeakLeft);
    if (code == fourCharCode("omtr")) return meter(outputPeakRight);
    if (code == fourCharCode("trig"))
    {
        const float value = triggerValue;
        if (triggerReads != 0 && --triggerReads == 0) triggerValue = 0.0f;
        return answer(value);
    }
    if (size != nullptr) *size = 0;
    return nullptr;
}

bool SynthMulti::isParameterDescriptorDynamic(int64_t index) const
{
    return index == mod1Rate || index == mod1Drift || index == mod1Stereo || index == mod2Fdbk ||
           index == time || index == time2 || (index >= eqLowGain && index <= eqHighFreq);
}

const vqParameterDescriptor* SynthMulti::getParameterDescriptor(int64_t index) const
{
    switch (index)
    {
    case mod1Rate:
        return mod1RateRow.get();
    case mod1Drift:
        return mod1DriftRow.get();
    case mod1Stereo:
        return mod1StereoRow.get();
    case mod2Fdbk:
        return mod2FdbkRow.get();
    case time:
        return timeRow.get();
    case time2:
        return time2Row.get();
    default:
        break;
    }
    if (index >= eqLowGain && index <= eqHighFreq) return eqRows[index - eqLowGain]->get();
    return vqDSP::getParameterDescriptor(index);
}

void SynthMulti::chooseModeTypes()
{
    mod1RateRow.choose(mod1ModeIndex < 2 ? mod1ModeIndex : 2);
    mod1DriftRow.choose(mod1ModeIndex > 1);
    mod1StereoRow.choose(mod1ModeIndex > 1);
    mod2FdbkRow.choose(mod2ModeIndex == 1);
    timeRow.choose(syncOn);
    if (tapModeIndex == 0)
        time2Row.choose(0);
    else if (tapModeIndex == 1)
        time2Row.choose(syncOn ? 2 : 1);
    else
        time2Row.choose(3);
    for (auto& row : eqRows)
        row->choose(eqModeIndex > 0);
}

void SynthMulti::applyModulation1()
{
    mod1ModeIndex = mod1ModeType.normalisedToIndex(unit(values[mod1Mode]));
    const bool isOn = values[mod1On] > 0.5f;
    holders[holderVibrato].targetOn = isOn && mod1ModeIndex < 2;
    holders[holderTremolo].targetOn = isOn && mod1ModeIndex > 1;
    vibrato->setParameter(DoubleVibrato::fastSlowBalance, mod1ModeIndex == 1 ? 1.0f : 0.0f);
    tremolo->setParameter(VintageTremolo::mode, mod1ModeIndex == 3 ? 1.0f : 0.0f);
    chooseModeTypes();
    setAgain(mod1Drift);
    setAgain(mod1Rate);
    setAgain(mod1Stereo);
}

void SynthMulti::applyModulation2()
{
    mod2ModeIndex = mod2ModeType.normalisedToIndex(unit(values[mod2Mode]));
    const bool isOn = values[mod2On] > 0.5f;
    for (int32_t m = 0; m < 4; ++m)
        holders[holderChorus + m].targetOn = isOn && mod2ModeIndex == m;
    chooseModeTypes();
    setAgain(mod2Fdbk);
}

void SynthMulti::applyToneEQ(bool reapplyBands)
{
    eqModeIndex = eqModeType.normalisedToIndex(unit(values[eqMode]));
    const bool isOn = values[eqOn] > 0.5f;
    holders[holderProfiledEQ].targetOn = isOn && eqModeIndex > 0;
    holders[holderManualEQ].targetOn = isOn && eqModeIndex == 0;
    profiledEQ->setParameter(ProfiledEQ::profileParameter, 0.032258f * float(eqModeIndex));
    chooseModeTypes();
    if (reapplyBands)
        for (int64_t i = eqLowGain; i <= eqHighFreq; ++i)
            setAgain(i);
}

void SynthMulti::sendShift()
{
    pitchShifter->setParameter(PitchShifter::shift, T::pitchSemitones[intervalIndex] / 48.0f + 0.5f);
}

void SynthMulti::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    vqDSP::setParameter(index, value);
    const float x = unit(value);
    switch (index)
    {
    case driveOn:
        holders[holderDistortion].targetOn = x > 0.5f;
        break;
    case distModel:
        distortion->setParameter(ProfiledDistortion::model, x);
        break;
    case distMasterDrive:
        distortion->setParameter(ProfiledDistortion::masterDrive, x);
        break;
    case distMix:
        distortion->setParameter(ProfiledDistortion::mix, x);
        break;
    case distSplitHP:
        distortion->setParameter(ProfiledDistortion::splitHighPass, x);
        break;
    case distSplitLP:
        distortion->setParameter(ProfiledDistortion::splitLowPass, x);
        break;
    case distSmooth:
        distortion->setParameter(ProfiledDistortion::smooth, x);
        break;
    case mod1On:
    case mod1Mode:
        applyModulation1();
        break;
    case mod1Rate:
        vibrato->setParameter(DoubleVibrato::fastRate, x);
        vibrato->setParameter(DoubleVibrato::slowRate, x);
        tremolo->setParameter(VintageTremolo::rate, x);
        break;
    case mod1Drift:
        vibrato->setParameter(DoubleVibrato::drift, x);
        break;
    case mod1Stereo:
        vibrato->setParameter(DoubleVibrato::stereo, x);
        break;
    case mod1Depth:
        vibrato->setParameter(DoubleVibrato::depth, x);
        tremolo->setParameter(VintageTremolo::depth, x);
        break;
    case mod2On:
    case mod2Mode:
        applyModulation2();
        break;
    case mod2Rate:
        chorus->setParameter(Chorus::rate, x);
        multiChorus->setParameter(MultiChorus::rate, x);
        phaser->setParameter(Phaser::rate, x);
        flanger->setParameter(Flanger::rate, x);
        break;
    case mod2Mix:
        chorus->setParameter(Chorus::mix, x);
        multiChorus->setParameter(MultiChorus::mix, x);
        phaser->setParameter(Phaser::mix, x);
        flanger->setParameter(Flanger::mix, x);
        break;
    case mod2Stereo:
        chorus->setParameter(Chorus::lfoPhase, 0.5f + 0.5f * x);
        multiChorus->setParameter(MultiChorus::width, x);
        phaser->setParameter(Phaser::offsetAngle, 0.5f + 0.5f * x);
        flanger->setParameter(Flanger::lfoPhase, 0.5f + 0.5f * x);
        break;
    case mod2Fdbk:
        chorus->setParameter(Chorus::feedback, x);
        phaser->setParameter(Phaser::feedback, x);
        flanger->setParameter(Flanger::feedback, 0.5f + 0.5f * x);
        break;
    case mod2Depth:
        chorus->setParameter(Chorus::depth, x);
        multiChorus->setParameter(MultiChorus::depth, x);
        phaser->setParameter(Phaser::depth, x);
        flanger->setParameter(Flanger::depth, x);
        break;
    case pitchOn:
        pitchOnValue = on(x);
        setAgain(pitchDepth);
        break;
    case pitchInterval:
        intervalIndex = intervalType.normalisedToIndex(x);
        sendShift();
        break;
    case pitchMode:
        pitchShifter->setParameter(PitchShifter::mode, 0.25f * float(pitchModeType.normalisedToIndex(x)));
        break;
    case pitchDepth:
        pitchAmount = x * pitchOnValue;
        sendShift();
        break;
    case pitchPosition:
        pitchIntoDelay = x > 0.5f;
        break;
    case tapMode:
        tapModeIndex = tapModeType.normalisedToIndex(x);
        chooseModeTypes();
        tapsDirty = true;
        break;
    case sync:
        syncOn = x > 0.5f;
        chooseModeTypes();
        tapsDirty = true;
        break;
    case eqOn:
        applyToneEQ(false);
        break;
    case eqMode:
        applyToneEQ(true);
        break;
    case eqDepth:
        eqDepthValue = x;
        profiledEQ->setParameter(ProfiledEQ::depthParameter, x);
        setAgain(eqLowGain);
        setAgain(eqMidGain);
        setAgain(eqHighGain);
        break;
    case eqLowGain:
        manualEQ->setParameter(ThreeBandEQ::lowGain, (x - 0.5f) * eqDepthValue + 0.5f);
        break;
    case eqLowFreq:
        manualEQ->setParameter(ThreeBandEQ::lowFreq, x);
        break;
    case eqMidGain:
        manualEQ->setParameter(ThreeBandEQ::midGain, (x - 0.5f) * eqDepthValue + 0.5f);
        break;
    case eqMidFreq:
        manualEQ->setParameter(ThreeBandEQ::midFreq, x);
        break;
    case eqMidQ:
        manualEQ->setParameter(ThreeBandEQ::midQ, x);
        break;
    case eqHighGain:
        manualEQ->setParameter(ThreeBandEQ::highGain, (x - 0.5f) * eqDepthValue + 0.5f);
        break;
    case eqHighFreq:
        manualEQ->setParameter(ThreeBandEQ::highFreq, x);
        break;
    default:
        break;
    }
}

void SynthMulti::tempoChanged(int32_t flags, float unused)
{
    if (streamInfo != nullptr && std::isfinite(streamInfo->samplesPerBeat))
        samplesPerBeat = float(streamInfo->samplesPerBeat);
    if (syncOn) tapsDirty = true;
}

void SynthMulti::clearLines()
{
    for (std::vector<float>* line : {&delayLeft, &delayRight, &preDelayLeft, &preDelayRight})
        std::fill(line->begin(), line->end(), 0.0f);
}

bool SynthMulti::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    if (info == nullptr)
    {
        feedbackLimiter->prepare(nullptr);
        compressor->prepare(nullptr);
        pitchShifter->prepare(nullptr);
        distortion->prepare(nullptr);
        clearRequested = true;
    }
    else if (sampleRate > 0.0f)
    {
        const size_t delaySize = size_t(int32_t(4.05f * sampleRate) + 1);
        const size_t preSize = size_t(int32_t(0.25f * sampleRate) + 1);
        if (delayLeft.size() != delaySize)
        {
            delayLeft.assign(delaySize, 0.0f);
            delayRight.assign(delaySize, 0.0f);
        }
        if (preDelayLeft.size() != preSize)
        {
            preDelayLeft.assign(preSize, 0.0f);
            preDelayRight.assign(preSize, 0.0f);
        }
        clearLines();
        const int32_t block = std::clamp(info->blockSize, 1, 1 << 16);
        if (block != blockSize)
        {
            for (std::vector<float>& buffer : blocks)
                buffer.assign(size_t(block), 0.0f);
            blockSize = block;
            chainPair[0] = blocks[0].data();
            chainPair[1] = blocks[1].data();
            pitchPair[0] = blocks[2].data();
            pitchPair[1] = blocks[3].data();
            scratchPair[0] = blocks[4].data();
            scratchPair[1] = blocks[5].data();
        }
        tailLength = int64_t(4.0f * sampleRate);
        feedbackLimiter->prepare(info);
        feedbackLimiter->setParameter(Compressor::threshold, 1.0f);
        feedbackLimiter->setParameter(Compressor::attack, 0.0f);
        feedbackLimiter->setParameter(Compressor::release, 0.4f);
        feedbackLimiter->setParameter(Compressor::ratio, 0.7f);
        pitchShifter->prepare(info);
        compressor->prepare(info);
        compressor->setParameter(Compressor::ratio, 1.0f);
        compressor->setParameter(Compressor::output, 0.5f);
        compressor->setParameter(Compressor::threshold, 1.0f);
        compressor->setParameter(Compressor::attack, 0.3f);
        compressor->setParameter(Compressor::knee, 0.2f);
        if (std::isfinite(info->samplesPerBeat)) samplesPerBeat = float(info->samplesPerBeat);
    }
    for (FadeSwitchedEffect& holder : holders)
    {
        holder.scratch = scratchPair;
        holder.currentOn = holder.targetOn;
        holder.fade = holder.currentOn ? 1.0f : 0.0f;
        holder.fadeStep = 0.0f;
        holder.fadeIncrement = sampleRate > 0.0f ? 50.0f / sampleRate : 0.0f;
        holder.effect->prepare(info);
    }
    distortion->setParameter(ProfiledDistortion::oversampleParameter, 0.0f);
    distortion->setParameter(ProfiledDistortion::vary, 0.0f);
    distortion->setParameter(ProfiledDistortion::depthOffsetParameter, 1.0f);
    tremolo->setParameter(VintageTremolo::shape, 0.0f);
    if (sampleRate > 0.0f) reverb.setSampleRate(sampleRate);
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    reverb.clear();
    inputPeakLeft = inputPeakRight = outputPeakLeft = outputPeakRight = 0.0f;
    return true;
}

int64_t SynthMulti::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset)
{
    if (blockSize < 1 || frames <= 0) return 0;
    // A host may hand over more frames than it prepared for; the block buffers hold one prepared
    // block, so a longer block renders as several.
    for (int64_t done = 0; done < frames; done += blockSize)
    {
        const int32_t count = int32_t(std::min<int64_t>(blockSize, frames - done));
        renderBlock(inputs, outputs, count, flags, offset + done);
    }
    return 0;
}

void SynthMulti::renderBlock(const float* const* inputs, float* const* outputs, int32_t frames,
                             int64_t* flags, int64_t offset)
{
    int64_t flagWord = flags != nullptr ? *flags : 0;
    if (clearRequested)
    {
        clearRequested = false;
        clearLines();
    }
    if ((flagWord & 1) == 0)
    {
        tailCountdown = tailLength;
        flagWord &= ~int64_t(2);
    }
    else if (tailCountdown < 1)
    {
        if (flags != nullptr) *flags = flagWord | 2;
        inputPeakLeft = inputPeakRight = outputPeakLeft = outputPeakRight = 0.0f;
        return;
    }
    else
    {
        tailCountdown -= frames;
        flagWord &= ~int64_t(2);
    }

    for (int32_t c = 0; c < 2; ++c)
        std::memcpy(chainPair[c], inputs[c] + offset, sizeof(float) * size_t(frames));
    for (int32_t h = holderDistortion; h <= holderFlanger; ++h)
    {
        int64_t localFlags = 0;
        holders[h].process(chainPair, chainPair, frames, &localFlags, 0);
    }
    for (int32_t c = 0; c < 2; ++c)
        std::memcpy(pitchPair[c], chainPair[c], sizeof(float) * size_t(frames));
    int64_t pitchFlags = 0;
    pitchShifter->process(pitchPair, pitchPair, frames, &pitchFlags, 0);

    // Until the delay, reverb and wet stages are in, the chain signal is the whole output.
    for (int32_t i = 0; i < frames; ++i)
    {
        const float l = inputs[0][offset + i];
        const float r = inputs[1][offset + i];
        inputPeakLeft = std::max(inputPeakLeft, std::fabs(l));
        inputPeakRight = std::max(inputPeakRight, std::fabs(r));
        outputs[0][offset + i] = chainPair[0][i];
        outputs[1][offset + i] = chainPair[1][i];
    }

    // A fading slot renders into its block-size scratch at the offset it is given, so the tone
    // EQ sees the outputs moved to the block's start rather than the caller's offset.
    float* const toneBlock[2] = {outputs[0] + offset, outputs[1] + offset};
    holders[holderProfiledEQ].process(toneBlock, toneBlock, frames, &flagWord, 0);
    holders[holderManualEQ].process(toneBlock, toneBlock, frames, &flagWord, 0);

    for (int32_t i = 0; i < frames; ++i)
    {
        outputPeakLeft = std::max(outputPeakLeft, std::fabs(outputs[0][offset + i]));
        outputPeakRight = std::max(outputPeakRight, std::fabs(outputs[1][offset + i]));
    }
    flagWord &= ~int64_t(2);
    if ((flagWord & 1) != 0 && !isSilent(outputs, frames, offset, 2)) tailCountdown = tailLength;
    if (flags != nullptr) *flags = flagWord;
}
} // namespace Duzar::Ruzave

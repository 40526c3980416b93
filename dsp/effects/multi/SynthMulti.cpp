/*
 * Configures the shared multi-effect engine for an 80-parameter version and answers its commands
 * and property reads. Three tables do the work: one describes the rows, one names the control
 * behind each row, and one names the three-band EQ parameter behind each manual band.
 * versionLayout bundles them with a factory for the EQ, and the constructor hands it to
 * SynthMultiBase, which does the parameter handling and the rendering. The methods here share only
 * the base's state, namely the clear request, the envelope, the held peaks and the trigger count.
 */
#include "dsp/effects/multi/SynthMulti.h"

#include "dsp/effects/eq/ThreeBandEQ.h"
#include "dsp/effects/multi/SynthMultiTypes.h"
#include "dsp/foundation/FourCharCode.h"

namespace Duzar::Ruzave
{
namespace
{
using namespace SynthMultiTypeObjects;

// Fills one descriptor from the five things that differ between rows and leaves the rest at null
// or 0. The index is written out in the row, so inserting a row means renumbering those after it.
#define SM_ROW(index, id, name, type, value)                                                                 \
    {                                                                                                        \
        id, name, &type, nullptr, index, 0, value, 0                                                         \
    }

// Row n here, entry n of controls and value n of the Parameter enum describe the same parameter,
// so all three must change together. Row 28, for example, is "Time" in the table, Base::time in
// controls and time in the enum. For mode-dependent rows, such as "Mod1Rate" or "Time2", the type
// given here is replaced by the base, which picks one to suit the current mode.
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

using Base = SynthMultiBase;

/** The control each row drives. */
constexpr int8_t controls[SynthMulti::parameterCount] = {
    Base::driveOn,
    Base::distModel,
    Base::distMasterDrive,
    Base::distMix,
    Base::distSplitHP,
    Base::distSplitLP,
    Base::distSmooth,
    Base::mod1On,
    Base::mod1Mode,
    Base::mod1Rate,
    Base::mod1Drift,
    Base::mod1Stereo,
    Base::mod1Depth,
    Base::mod2On,
    Base::mod2Mode,
    Base::mod2Rate,
    Base::mod2Mix,
    Base::mod2Stereo,
    Base::mod2Fdbk,
    Base::mod2Depth,
    Base::pitchOn,
    Base::pitchInterval,
    Base::pitchMode,
    Base::pitchDepth,
    Base::pitchPosition,
    Base::delOn,
    Base::tapMode,
    Base::sync,
    Base::time,
    Base::time2,
    Base::tapWidth,
    Base::feedback,
    Base::fdbkSetup,
    Base::fdbkResetOn,
    Base::fdbkResetThresh,
    Base::revOn,
    Base::spaceMode,
    Base::spaceTime,
    Base::spaceDamp,
    Base::spacePreDel,
    Base::envFdbkOn,
    Base::envFdbk,
    Base::envMixOn,
    Base::envMix,
    Base::wetEQOn,
    Base::low,
    Base::high,
    Base::hp,
    Base::lp,
    Base::balance,
    Base::width,
    Base::compOn,
    Base::compAttack,
    Base::compRelease,
    Base::compDepth,
    Base::compRouting,
    Base::delOutMix,
    Base::revOutMix,
    Base::combinedMix,
    Base::eqOn,
    Base::eqMode,
    Base::eqDepth,
    Base::eqLowGain,
    Base::eqLowFreq,
    Base::eqMidGain,
    Base::eqMidFreq,
    Base::eqMidQ,
    Base::eqHighGain,
    Base::eqHighFreq,
    Base::outWidth,
    Base::outGain,
    Base::outLimit,
    Base::fdbkHP,
    Base::fdbkLP,
    Base::fdbkFilterReso,
    Base::fdbkResoFreq,
    Base::fdbkLFO,
    Base::fdbkLFORate,
    Base::fdbkDist,
    Base::fdbkComp,
};
// Inverts controls at compile time, so the base can find the row of a control as well as the
// control of a row. Controls missing from the list above, such as Base::compMakeUp or
// Base::eqLowCut, have no row in this version; the base checks for a negative row before it builds
// a descriptor for a manual band.
constexpr SynthMultiRowMap<SynthMulti::parameterCount> rows(controls);

/** The three-band EQ's parameter for each manual band; it has no high-mid band and no cuts. */
constexpr int64_t manualBands[Base::manualBandCount] = {ThreeBandEQ::lowGain,
                                                        ThreeBandEQ::lowFreq,
                                                        ThreeBandEQ::midGain,
                                                        ThreeBandEQ::midFreq,
                                                        ThreeBandEQ::midQ,
                                                        -1,
                                                        -1,
                                                        -1,
                                                        ThreeBandEQ::highGain,
                                                        ThreeBandEQ::highFreq,
                                                        -1,
                                                        -1};

// Called once from the base's constructor, which takes ownership of the returned object in a smart
// pointer. The parent passed in is the base object, still under construction at that point.
vqDSP* createThreeBandEQ(vqDSP_Parent* parent, vqStreamInfo* info)
{
    return new ThreeBandEQ(parent, info);
}

// The entries go by position and must follow the order of Layout's members. The struct and the
// arrays it points to have static storage, so they outlive any ordinary instance that refers to
// them. The count and controls must agree with table, since the base indexes both with the same
// row.
const SynthMultiBase::Layout versionLayout = {table,
                                              SynthMulti::parameterCount,
                                              SynthMulti::visibleParameterCount,
                                              controls,
                                              rows.rowOfControl,
                                              &createThreeBandEQ,
                                              manualBands,
                                              true,
                                              false};
} // namespace

const vqParameterDescriptor* SynthMulti::parameterTable()
{
    return table;
}

const SynthMultiBase::Layout& SynthMulti::layoutOfVersion()
{
    return versionLayout;
}

// Everything is set up by the base from versionLayout: it builds the child effects, the swappable
// descriptors and the parameter table. Nothing is left to do in the body.
SynthMulti::SynthMulti(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : SynthMultiBase(parentSide, info, versionLayout)
{
}

SynthMulti::~SynthMulti() = default;

// Only raises a flag, which renderBlock takes down before it reads the delay lines, so the buffers
// are not touched from here. A repeated command before the next block has no further effect.
// argument and data are ignored, and false tells the caller that the code was not handled.
bool SynthMulti::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code != clearCommand) return false;
    clearRequested = true;
    return true;
}

// Each answer goes through the base's single propertyValue, so the returned pointer shows the
// latest value asked for: a caller has to copy the float before reading another property. Reads of
// the meters and of "trig" change state, so two readers of the same property affect each other's
// values.
const void* SynthMulti::getProperty(uint32_t code, size_t* size)
{
    if (code == fourCharCode("envF")) return answer(envelope, size);
    // The peak is passed by reference because the read itself decays it: a held 0.8 is 0.4 for the
    // next read unless a louder sample has arrived.
    if (code == fourCharCode("imtl")) return answerMeter(inputPeakLeft, size);
    if (code == fourCharCode("imtr")) return answerMeter(inputPeakRight, size);
    if (code == fourCharCode("omtl")) return answerMeter(outputPeakLeft, size);
    if (code == fourCharCode("omtr")) return answerMeter(outputPeakRight, size);
    if (code == fourCharCode("trig")) return answerTrigger(size);
    if (size != nullptr) *size = 0;
    return nullptr;
}
} // namespace Duzar::Ruzave

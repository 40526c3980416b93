/*
 * Describes the 96-parameter multi-effect to SynthMultiBase and answers this version's own
 * commands and property codes. The parameter table, the control-to-row maps, the EQ factory and
 * the EQ band order are gathered in one constant layout, which the constructor hands to the base;
 * the base reads its version-specific facts from there. Because a control's number, its row and
 * its position in the table are the same here, inserting or moving a row means renumbering the
 * table, the control list and the EQ band pairing together. At run time this class itself only
 * raises a flag for a clear and reports values that the base holds.
 */
#include "dsp/effects/multi/SynthMultiV2.h"

#include "dsp/effects/eq/FourBandEQ.h"
#include "dsp/effects/multi/SynthMultiTypes.h"
#include "dsp/foundation/FourCharCode.h"

namespace Duzar::Ruzave
{
namespace
{
using namespace SynthMultiTypeObjects;

// The macro puts the & in front of the type itself, so a row names a type object, not a pointer to
// one. Only addresses are stored, so the type objects need not have been constructed yet when the
// table is filled. The index is written out in each row and has to equal the row's position.
#define SM_ROW(index, id, name, type, value)                                                                 \
    {                                                                                                        \
        id, name, &type, nullptr, index, 0, value, 0                                                         \
    }

// Values are normalised defaults, not units: Del Time at 0.44 on a squared law up to 4000 ms is
// roughly 775 ms, and Mid Q at 0.5 is 1/(2 − 0.95), about 0.95. Types agree with the default
// modes: Mod 1 Mode 0 is "Flutter", so its rate row uses the flutter type and its drift row shows
// the placeholder. Rows 78 to 87 are the stored parameters without effect; they keep later rows at
// their numbers. Rows 88 to 95 must stay last, because the visible count of 88 cuts the list just
// before them.
const vqParameterDescriptor table[SynthMultiV2::parameterCount] = {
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
    SM_ROW(20, "PitchOn", "Pitch On", onOffType, 0.0f),
    SM_ROW(21, "PitchInterval", "Pitch Interval", intervalType, 0.0f),
    SM_ROW(22, "PitchMode", "Pitch Mode", pitchModeType, 0.0f),
    SM_ROW(23, "PitchDepth", "Pitch Depth", percentType, 0.15f),
    SM_ROW(24, "PitchPosition", "Pitch Target", pitchTargetType, 0.0f),
    SM_ROW(25, "DelOn", "Delay On", onOffType, 0.0f),
    SM_ROW(26, "TapMode", "Del Tap Mode", tapModeType, 0.0f),
    SM_ROW(27, "Sync", "Del Sync", onOffType, 0.0f),
    SM_ROW(28, "Time", "Del Time", delayTimeType, 0.44f),
    SM_ROW(29, "Time2", "Del Time 2", delayTimeType, 0.0f),
    SM_ROW(30, "TapWidth", "Del Tap Width", percentType, 1.0f),
    SM_ROW(31, "Feedback", "Del Feedback", feedbackType, 0.4f),
    SM_ROW(32, "FdbkSetup", "FdbkSetup", setupType, 0.0f),
    SM_ROW(33, "FdbkResetOn", "Fdbk Auto-Clear", onOffType, 0.0f),
    SM_ROW(34, "FdbkResetThresh", "Fdbk Clear-Thresh", percentType, 0.5f),
    SM_ROW(35, "RevOn", "Reverb On", onOffType, 0.0f),
    SM_ROW(36, "SpaceMode", "Reverb Mode", reverbModeType, 0.0f),
    SM_ROW(37, "SpaceTime", "Reverb Time", percentType, 0.6f),
    SM_ROW(38, "SpaceDamp", "Reverb Damp", biPercentType, 0.5f),
    SM_ROW(39, "SpacePreDel", "Reverb Pre-Del", preDelayType, 0.0f),
    SM_ROW(40, "EnvFdbkOn", "Env Fdbk On", onOffType, 0.0f),
    SM_ROW(41, "EnvFdbk", "Env Fdbk Depth", biPercentType, 0.5f),
    SM_ROW(42, "EnvMixOn", "Env Mix On", onOffType, 1.0f),
    SM_ROW(43, "EnvMix", "Env Mix Depth", biPercentType, 0.5f),
    SM_ROW(44, "WetEQOn", "Del/Rev EQ On", onOffType, 0.0f),
    SM_ROW(45, "Low", "Del/Rev EQ Low", shelfType, 0.5f),
    SM_ROW(46, "High", "Del/Rev EQ High", shelfType, 0.5f),
    SM_ROW(47, "HP", "Del/Rev High Pass", lowCutType, 0.0f),
    SM_ROW(48, "LP", "Del/Rev Low Pass", highCutType, 1.0f),
    SM_ROW(49, "Balance", "Del/Rev Balance", panType, 0.5f),
    SM_ROW(50, "Width", "Del/Rev Width", percentType, 1.0f),
    SM_ROW(51, "CompOn", "Comp On", onOffType, 0.0f),
    SM_ROW(52, "CompAttack", "Comp Attack", attackType, 0.3f),
    SM_ROW(53, "CompRelease", "Comp Release", releaseType, 0.5f),
    SM_ROW(54, "CompDepth", "Comp Depth", percentType, 0.5f),
    SM_ROW(55, "CompMakeUp", "Comp Make-Up", cutBoostType, 0.5f),
    SM_ROW(56, "CompRouting", "Comp Routing", routingType, 0.0f),
    SM_ROW(57, "DelOutMix", "Delay", percentType, 0.3f),
    SM_ROW(58, "RevOutMix", "Reverb", percentType, 0.2f),
    SM_ROW(59, "CombinedMix", "Mix", percentType, 0.5f),
    SM_ROW(60, "EQOn", "EQ On", onOffType, 0.0f),
    SM_ROW(61, "EQMode", "EQ Mode", eqModeType, 0.0f),
    SM_ROW(62, "EQDepth", "EQ Depth", percentType, 1.0f),
    SM_ROW(63, "EQLowGain", "Low Gain", cutBoostType, 0.5f),
    SM_ROW(64, "EQLowFreq", "Low Freq", lowFreqType, 0.5f),
    SM_ROW(65, "EQMidGain", "Mid Gain", cutBoostType, 0.5f),
    SM_ROW(66, "EQMidFreq", "Mid Freq", midFreqType, 0.5f),
    SM_ROW(67, "EQMidQ", "Mid Q", qType, 0.5f),
    SM_ROW(68, "EQHiMidGain", "High Mid Gain", cutBoostType, 0.5f),
    SM_ROW(69, "EQHiMidFreq", "High Mid Freq", midFreqType, 0.5f),
    SM_ROW(70, "EQHiMidQ", "High Mid Q", qType, 0.5f),
    SM_ROW(71, "EQHighGain", "High Gain", cutBoostType, 0.5f),
    SM_ROW(72, "EQHighFreq", "High Freq", highFreqType, 0.5f),
    SM_ROW(73, "EQLowCut", "Low Cut", eqLowCutType, 0.0f),
    SM_ROW(74, "EQHighCut", "High Cut", highCutType, 1.0f),
    SM_ROW(75, "OutWidth", "Out Width", percentType, 1.0f),
    SM_ROW(76, "OutGain", "Out Gain", outGainType, 0.707f),
    SM_ROW(77, "OutLimit", "Out Limiter", limiterType, 1.0f),
    SM_ROW(78, "OTT01", "-", placeholderType, 0.0f),
    SM_ROW(79, "OTT02", "-", placeholderType, 1.0f),
    SM_ROW(80, "OTT03", "-", placeholderType, 0.5f),
    SM_ROW(81, "OTT04", "-", placeholderType, 0.5f),
    SM_ROW(82, "OTT05", "-", placeholderType, 0.5f),
    SM_ROW(83, "OTT06", "-", placeholderType, 0.5f),
    SM_ROW(84, "OTT07", "-", placeholderType, 0.5f),
    SM_ROW(85, "OTT08", "-", placeholderType, 0.5f),
    SM_ROW(86, "OTT09", "-", placeholderType, 0.5f),
    SM_ROW(87, "OTT10", "-", placeholderType, 0.5f),
    SM_ROW(88, "FdbkHP", "Fdbk HP", lowCutType, 0.0f),
    SM_ROW(89, "FdbkLP", "Fdbk LP", highCutType, 1.0f),
    SM_ROW(90, "FdbkFilterReso", "Fdbk Reso", percentType, 0.0f),
    SM_ROW(91, "FdbkResoFreq", "Fdbk Reso Freq", resoFreqType, 0.5f),
    SM_ROW(92, "FdbkLFO", "Fdbk LFO", percentType, 0.0f),
    SM_ROW(93, "FdbkLFORate", "Fdbk LFO Rate", feedbackLfoRateType, 0.5f),
    SM_ROW(94, "FdbkDist", "Fdbk Distort", percentType, 0.0f),
    SM_ROW(95, "FdbkComp", "Fdbk Limit", percentType, 0.0f),
};

#undef SM_ROW

/** The rows are the controls themselves. */
constexpr int8_t controls[SynthMultiV2::parameterCount] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
    24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
    48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71,
    72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95,
};
// Built at compile time from the list above. As that list is the identity, the reverse map is the
// identity too: control 31 sits in row 31 and row 31 holds control 31. The list's int8_t entries
// reach 127, so the present top number of 95 fits, but a table of more than 128 rows would need a
// wider type.
constexpr SynthMultiRowMap<SynthMultiV2::parameterCount> rows(controls);

/** The four-band EQ takes the manual bands in their own order. */
constexpr int64_t manualBands[SynthMultiBase::manualBandCount] = {
    FourBandEQ::lowGain,  FourBandEQ::lowFreq,   FourBandEQ::midGain,   FourBandEQ::midFreq,
    FourBandEQ::midQ,     FourBandEQ::hiMidGain, FourBandEQ::hiMidFreq, FourBandEQ::hiMidQ,
    FourBandEQ::highGain, FourBandEQ::highFreq,  FourBandEQ::lowCut,    FourBandEQ::highCut};

// The layout carries this function's address, so the base can obtain its tone EQ as a plain vqDSP
// without naming the concrete class. Ownership of the new object passes to the caller.
vqDSP* createFourBandEQ(vqDSP_Parent* parent, vqStreamInfo* info)
{
    return new FourBandEQ(parent, info);
}

// Fields are filled by position, so this order must follow the declaration of Layout; swapping the
// two counts or the two closing flags would still compile. The manual bands pair with rows 63 to
// 74 in sequence: row 66, Mid Freq, is the fourth of them and meets the fourth entry, midFreq.
// Everything pointed at has static storage and outlives each effect instance.
const SynthMultiBase::Layout versionLayout = {table,
                                              SynthMultiV2::parameterCount,
                                              SynthMultiV2::visibleParameterCount,
                                              controls,
                                              rows.rowOfControl,
                                              &createFourBandEQ,
                                              manualBands,
                                              false,
                                              true};
} // namespace

const vqParameterDescriptor* SynthMultiV2::parameterTable()
{
    return table;
}

const SynthMultiBase::Layout& SynthMultiV2::layoutOfVersion()
{
    return versionLayout;
}

// The layout goes in as an argument because a virtual call made while the base is being
// constructed would not reach this class. The base can therefore use the table and the factory
// from its own constructor on.
SynthMultiV2::SynthMultiV2(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : SynthMultiBase(parentSide, info, versionLayout)
{
}

SynthMultiV2::~SynthMultiV2() = default;

// Nothing is emptied here; the call only leaves a request for the next block, so several commands
// sent between two blocks amount to one clear. The argument and data are ignored. An unknown code
// returns false and is not passed on to the base.
bool SynthMultiV2::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code != clearCommand) return false;
    clearRequested = true;
    return true;
}

const void* SynthMultiV2::getProperty(uint32_t code, size_t* size)
{
    // This version's displays read the envelope where the first one read the output meter.
    if (code == fourCharCode("omtl")) return answer(envelope, size);
    // All three codes lead to the same call, so it does not matter which of them a display polls.
    // The numeric code cannot clash with the text ones: 1100 leaves the upper bytes zero, while
    // four printable characters fill all four.
    if (code == fourCharCode("omtr") || code == fourCharCode("trig") || code == triggerCode)
        return answerTrigger(size);
    // An unknown code reports a size of zero along with the null pointer, and a caller may pass a
    // null size if it does not want the length.
    if (size != nullptr) *size = 0;
    return nullptr;
}
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/synthengines/voicemanaged/common/SpecialParameterDisplay.h"

#include <cstdint>
#include <string>

namespace Duzar::Ruzave::FM6
{
inline constexpr int32_t modulationSourceCount = 36;
inline constexpr int32_t modulationTypeCount = 4;
inline constexpr int32_t shaperCount = 15;
/** Parameter rows 0 … 221 are the modulation targets. */
inline constexpr int32_t modulationTargetCount = 222;

/** "Sample Decay/Release" while the attack sample is not looped: 10 … 5000 ms squared, "OFF" at
    full scale. */
using SampleDecayOffType = SpecialParameterDisplay<vqParameterTypeSquared, 1ul, float, float, char const*>;

/** The source's name ("None", "Mod Wheel", "Env3", "Macro1", "NoteCount2"); empty above 35. */
std::string modulationSourceName(int32_t index);
/** "Bipolar", "Unipolar", "Bipolar (scaled)", "Unipolar (reverse)"; empty for other indices. */
std::string modulationTypeName(int32_t index);
/** "OFF", "Square" … "Quantize75100"; empty for other indices. */
std::string shaperName(int32_t index);
/** True for sources whose value is known when a note starts: the controllers, pressure and
    pitch bend (1 … 10) and the note values (29 and above); false for "None" and for the
    envelopes, ramps, macros and LFOs (11 … 28). */
inline bool isControllerOrNoteSource(int32_t source)
{
    return (source >= 1 && source <= 10) || source >= 29;
}

/** Every parameter type of the FM6 table, one set per process, shared by every engine and
    constant once built (the sample list excepted, which the engine fills). */
struct ParameterTypes
{
    ParameterTypes();
    ParameterTypes(const ParameterTypes&) = delete;
    ParameterTypes& operator=(const ParameterTypes&) = delete;

    // Option lists and table-driven types.
    vqParameterTypeString polyphonyModesType;
    vqParameterTypeString noteCounterModesType;
    /** Filled once, from the first attack list any engine reads (AttackSampleList). */
    mutable vqParameterTypeString sampleListType;
    vqParameterTypeString allEffectsType;
    vqParameterTypeString globalEffect2Type;
    vqParameterTypeString voiceEffectsType;
    vqParameterInterpolated<vqParameterTypeExp> lfoRateType;
    vqParameterTypeString syncDivisionsType;
    vqParameterTypeString syncDivisionsOrOffType;
    vqParameterTypeString filterTypesType;
    vqParameterTypeString lfoShapesType;
    vqParameterInterpolated<vqParameterTypeExp> cutoffType;
    vqParameterInterpolated<vqParameterTypeExp> resonanceType;
    vqParameterTypeString envelopeModesType;
    SampleDecayOffType sampleDecayOffType;
    /** The joined names the three lists below are made from. */
    std::string modulationSourcesText;
    std::string modulationTypesText;
    std::string shapersText;
    /** The display names of rows 0 … 221 joined by "|". */
    std::string modulationTargetsText;
    vqParameterTypeString modulationSourcesType;
    /** Option i names parameter row i; filled once, while these types are built. */
    vqParameterTypeString modulationTargetsType;
    vqParameterTypeString modulationTypesType;
    vqParameterTypeString shapersType;

    // Plain types of the table.
    vqParameterTypedB levelType;
    vqParameterTypeInt semitonesType;
    vqParameterTypeInt centsType;
    vqParameterTypeInt notesType;
    vqParameterTypePan panType;
    vqParameterTypePercent percentType;
    vqParameterTypePercent fmScalingType;
    vqParameterTypePercent pulseWidthType;
    vqParameterTypePercent modulationAmountType;
    vqParameterTypePercent slotRangeType;
    vqParameterTypeBiPercent biPercentType;
    vqParameterTypeFloat ratioType;
    vqParameterTypeFloat offsetType;
    vqParameterTypeFloat formantType;
    vqParameterTypeFloat timeScaleType;
    vqParameterTypeFloat stretchType;
    vqParameterTypeSquared ms0To15000Type;
    vqParameterTypeSquared ms0_5To10000Type;
    vqParameterTypeSquared ms1To10000Type;
    vqParameterTypeSquared releaseType;
    vqParameterTypeSquared sampleDecayType;
    vqParameterTypeSquared ms10To10000Type;
    vqParameterTypeSquared ms0To2000Type;
    vqParameterTypeOnOff onOffType;
};

/** The process's set, built on first use (thread-safely) and in any case while the program
    loads, before any engine exists. */
const ParameterTypes& parameterTypes();
} // namespace Duzar::Ruzave::FM6

#pragma once

#include "dsp/foundation/vqDSP.h"
#include "dsp/synthengines/voicemanaged/common/ParameterNameList.h"

#include <cstdint>

namespace Duzar::Ruzave::FM6
{
struct ParameterTypes;

/** Row numbers of the FM6 parameter table. Families of rows start at a first row and step by a
    stride per member (operator n, envelope e, LFO m, ramp r, slot s, all counted from 1). */
namespace Row
{
inline constexpr int32_t count = 702;
inline constexpr int32_t globalLevel = 0;
inline constexpr int32_t fmScaling = 7;
inline constexpr int32_t firstMacro = 8;
inline constexpr int32_t firstOperator = 22; ///< stride 14
inline constexpr int32_t operatorStride = 14;
inline constexpr int32_t firstLfo = 78; ///< Speed, Phase, Level, Delay, Fadein; stride 5
inline constexpr int32_t lfoStride = 5;
inline constexpr int32_t firstEnvelope = 99; ///< stride 12
inline constexpr int32_t envelopeStride = 12;
inline constexpr int32_t firstEffectModulation = 171;
inline constexpr int32_t firstModulationAmount = 176;
inline constexpr int32_t firstRamp = 208; ///< Time, Curve, Global; stride 3
inline constexpr int32_t rampStride = 3;
inline constexpr int32_t glideTime = 214;
inline constexpr int32_t sampleTranspose = 217;
inline constexpr int32_t sampleFineTune = 218;
inline constexpr int32_t sampleDecay = 220;
inline constexpr int32_t sampleVelocity = 221;
inline constexpr int32_t firstSlot = 222; ///< Source, Target, Enabled, Min, Max, Type; stride 6
inline constexpr int32_t slotStride = 6;
inline constexpr int32_t firstEnvelopeMode = 414; ///< EnvMode, TempoSync; stride 2
inline constexpr int32_t filter1Type = 426;
inline constexpr int32_t filter2Type = 427;
inline constexpr int32_t firstLfoSettings = 428; ///< Type, Sync, Global; stride 3
inline constexpr int32_t lfoSettingsStride = 3;
inline constexpr int32_t velocityCurve1 = 434;
inline constexpr int32_t sample = 436;
inline constexpr int32_t firstEffect = 438;
inline constexpr int32_t firstEffectParameter = 443; ///< five blocks of 36
inline constexpr int32_t effectParameterCount = 36;
inline constexpr int32_t noteCounterRange1 = 623;
inline constexpr int32_t noteCounterRange2 = 624;
inline constexpr int32_t noteCounterMode1 = 625;
inline constexpr int32_t noteCounterMode2 = 626;
inline constexpr int32_t polyphony = 627;
inline constexpr int32_t firstOperatorEnabled = 628;
inline constexpr int32_t firstShaper = 632;
inline constexpr int32_t firstShapingAmount = 664;
inline constexpr int32_t envelopeTimeStretch = 696;
inline constexpr int32_t firstEffectEnable = 697;
} // namespace Row

/** One engine's parameter table: 702 descriptors and the numbered texts they point to, which
    live exactly as long as the table. Building throws std::bad_alloc when memory runs out, after
    freeing every text it had made. Building does not touch the shared types. */
struct FM6ParameterTable
{
    /** With the process's shared types. */
    FM6ParameterTable();
    explicit FM6ParameterTable(const ParameterTypes& types);
    FM6ParameterTable(const FM6ParameterTable&) = delete;
    FM6ParameterTable& operator=(const FM6ParameterTable&) = delete;

    ParameterNameList names;
    vqParameterDescriptor descriptors[Row::count];
};
} // namespace Duzar::Ruzave::FM6

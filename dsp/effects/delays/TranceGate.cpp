/*
 * Chops a stereo signal into tempo-locked steps whose gate, filter, level and pan come from a bank
 * of byte patterns. process calls clockSample for each frame; when phase passes 1, that calls
 * stepChange, which moves the sounding step to previous and builds the next from the pattern, the
 * song position, the groove, the LFO and the energy process has measured. Both steps sound
 * together, the old one fading while the new one attacks. setParameter supplies the coefficients
 * and handleCommand edits the bank, both felt mainly from the next step on. prepare must run
 * first, as it arms the clock.
 */
#include "dsp/effects/delays/TranceGate.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/common/OptionIndex.h"
#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeInt patternNumberType("%d", nullptr, 1, 31);
const vqParameterTypeString patternNameType(
    "Straight|Pulse|Pumper|Marching|Fader|Offbeats|Off+Pan|L/R Pan|LL/RR Pan|Slow Pan|Rand Pan|Shorter|"
    "Longer|Reverse|Random|Keyed 1|Keyed 2|Half Time|12-Step|Ducked|Trance 1|Trance 2|Trance 3|Trance "
    "4|Trance 5|Trance 6|Tech 1|Tech 2|Tech 3|Tech 4|Tech 5|Tech 6",
    -1);
const vqParameterTypeString rateType("1/2 dotted|1/4 dotted|1/8 dotted|1/16 dotted|1/32 dotted|1/2 note|"
                                     "1/4 note|1/8 note|1/16 note|1/32 note|1/2 triplet|1/4 triplet|1/8 "
                                     "triplet|1/16 triplet|1/32 triplet",
                                     -1);
const vqParameterTypeFloat swingType("%.1f", "%", 50.0f, 66.6667f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeString filterType("Off|LP|BP|HP|Phaser", -1);
const vqParameterTypeString lfoStepsType("Random|2 steps|3 steps|4 steps|5 steps|6 steps|7 steps|8 steps|9 "
                                         "steps|10 steps|11 steps|12 steps|16 steps|24 steps|32 steps|48 "
                                         "steps|64 steps|96 steps|128 steps|192 steps|256 steps",
                                         -1);

// Steps per quarter-note beat in the order of rateType's list: 1/8 dotted lasts 0.75 beat, so 1 /
// 0.75 = 4/3. Reordering one without the other would play the wrong rate.
constexpr float stepsPerBeatTable[15] = {1.0f / 3, 2.0f / 3, 4.0f / 3, 8.0f / 3, 16.0f / 3, 0.5f, 1.0f, 2.0f,
                                         4.0f,     8.0f,     0.75f,    1.5f,     3.0f,      6.0f, 12.0f};
// Runs parallel to lfoStepsType; the 0 for Random makes stepChange draw a random value and keeps
// it from dividing by the count.
constexpr int32_t lfoStepTable[21] = {0,  2,  3,  4,  5,  6,  7,  8,   9,   10, 11,
                                      12, 16, 24, 32, 48, 64, 96, 128, 192, 256};

// The pattern slots have no value type and follow Mix, index 12, so slot 1 lands on 13 and slot 32
// on 44. A row's position must equal its index number.
#define PLUME_PATTERN_SLOT(n)                                                                                \
    {                                                                                                        \
        "Pattern" #n, nullptr, nullptr, nullptr, 12 + n, 0, 0.0f, 0                                          \
    }

const vqParameterDescriptor table[TranceGate::parameterCount] = {
    {"Pattern", "Pattern", &patternNumberType, nullptr, 0, 0, 0.0f, 2},
    {"Rate", "Rate", &rateType, nullptr, 1, 0, 0.58f, 2},
    {"Swing", "Swing", &swingType, nullptr, 2, 0, 0.0f, 0},
    {"Attack", "Attack", &percentType, nullptr, 3, 0, 0.25f, 0},
    {"Gate", "Hold", &percentType, nullptr, 4, 0, 0.5f, 0},
    {"Release", "Release", &percentType, nullptr, 5, 0, 0.25f, 0},
    {"FilterMode", "Filter Mode", &filterType, nullptr, 6, 0, 0.25f, 2},
    {"Cutoff", "Cutoff", &biPercentType, nullptr, 7, 0, 0.5f, 0},
    {"Reso", "Resonance", &biPercentType, nullptr, 8, 0, 0.5f, 0},
    {"EnvMod", "Env Mod", &biPercentType, nullptr, 9, 0, 0.5f, 0},
    {"LfoMod", "LFO Mod", &percentType, nullptr, 10, 0, 0.0f, 0},
    {"LfoSteps", "LFO Wave", &lfoStepsType, nullptr, 11, 0, 0.0f, 2},
    {"Mix", "Mix", &percentType, nullptr, 12, 0, 1.0f, 0},
    PLUME_PATTERN_SLOT(1),
    PLUME_PATTERN_SLOT(2),
    PLUME_PATTERN_SLOT(3),
    PLUME_PATTERN_SLOT(4),
    PLUME_PATTERN_SLOT(5),
    PLUME_PATTERN_SLOT(6),
    PLUME_PATTERN_SLOT(7),
    PLUME_PATTERN_SLOT(8),
    PLUME_PATTERN_SLOT(9),
    PLUME_PATTERN_SLOT(10),
    PLUME_PATTERN_SLOT(11),
    PLUME_PATTERN_SLOT(12),
    PLUME_PATTERN_SLOT(13),
    PLUME_PATTERN_SLOT(14),
    PLUME_PATTERN_SLOT(15),
    PLUME_PATTERN_SLOT(16),
    PLUME_PATTERN_SLOT(17),
    PLUME_PATTERN_SLOT(18),
    PLUME_PATTERN_SLOT(19),
    PLUME_PATTERN_SLOT(20),
    PLUME_PATTERN_SLOT(21),
    PLUME_PATTERN_SLOT(22),
    PLUME_PATTERN_SLOT(23),
    PLUME_PATTERN_SLOT(24),
    PLUME_PATTERN_SLOT(25),
    PLUME_PATTERN_SLOT(26),
    PLUME_PATTERN_SLOT(27),
    PLUME_PATTERN_SLOT(28),
    PLUME_PATTERN_SLOT(29),
    PLUME_PATTERN_SLOT(30),
    PLUME_PATTERN_SLOT(31),
    PLUME_PATTERN_SLOT(32),
};
#undef PLUME_PATTERN_SLOT

const vqParameterDescriptor namedPatternRow = {"Pattern", "Pattern", &patternNameType, nullptr, 0, 0,
                                               0.0f,      2};

// The factory patterns as stored text: step count, then gate, cutoff, resonance, level and pan of
// each of the 32 step slots, two hexadecimal digits a byte.
const char* const factoryRecords[TranceGate::patternCount] = {
    // Straight
    "104B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Pulse
    "10284B4B4B4B284B4B4B4B284B4B4B4B284B4B4B4B284B4B4B4B284B4B4B4B284B4B4B4B284B4B4B4B284B4B4B4B284B4B4B4B28"
    "4B4B4B4B284B4B4B4B284B4B4B4B284B4B4B4B284B4B4B4B284B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Pumper
    "1096324B1E4B96464B3C4B965F4B5A4B96784B784B96324B1E4B96464B3C4B965F4B5A4B96784B784B96324B1E4B96464B3C4B96"
    "5F4B5A4B96784B784B96324B1E4B96464B3C4B965F4B5A4B96784B784B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Marching
    "104B4B4B6E4B4B4B4B004B4B4B4B3C4B4B4B4B004B4B4B4B6E4B4B4B4B004B4B4B4B3C4B4B4B4B004B4B4B4B6E4B4B4B4B004B4B"
    "4B4B3C4B4B4B4B004B4B4B4B6E4B4B4B4B004B4B4B4B3C4B4B4B4B004B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Fader
    "10964B4B964B964B4B8D4B964B4B844B964B4B7B4B964B4B724B964B4B694B964B4B604B964B4B574B964B4B4E4B964B4B454B96"
    "4B4B3C4B964B4B334B964B4B2A4B964B4B214B964B4B184B964B4B0F4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Offbeats
    "104B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B"
    "4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Off+Pan
    "104B4B4B004B4B4B4B4B004B4B4B004B4B4B4B4B964B4B4B004B4B4B4B4B004B4B4B004B4B4B4B4B964B4B4B004B4B4B4B4B004B"
    "4B4B004B4B4B4B4B964B4B4B004B4B4B4B4B004B4B4B004B4B4B4B4B964B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // L/R Pan
    "104B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B"
    "4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B004B4B4B4B964B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // LL/RR Pan
    "044B4B4B4B004B4B4B4B004B4B4B4B964B4B4B4B964B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Slow Pan
    "10964B4B4B00964B4B4B13964B4B4B26964B4B4B38964B4B4B4B964B4B4B5E964B4B4B70964B4B4B83964B4B4B96964B4B4B8396"
    "4B4B4B70964B4B4B5E964B4B4B4B964B4B4B38964B4B4B26964B4B4B134B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Rand Pan
    "104B4B4B4B144B4B4B4B824B4B4B4B3C4B4B4B4B6E4B4B4B4B004B4B4B4B964B4B4B4B5A4B4B4B4B284B4B4B4B8C4B4B4B4B0A4B"
    "4B4B4B464B4B4B4B784B4B4B4B1E4B4B4B4B644B4B4B4B964B4B4B4B324B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Shorter
    "10964B4B4B4B704B4B4B4B4B4B4B4B4B004B4B4B4B964B4B4B4B784B4B4B4B4B4B4B4B4B004B4B4B4B964B4B4B4B704B4B4B4B4B"
    "4B4B4B4B004B4B4B4B964B4B4B4B784B4B4B4B4B4B4B4B4B004B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Longer
    "10004B4B4B4B4B4B4B4B4B704B4B4B4B964B4B4B4B004B4B4B4B4B4B4B4B4B784B4B4B4B964B4B4B4B004B4B4B4B4B4B4B4B4B70"
    "4B4B4B4B964B4B4B4B004B4B4B4B4B4B4B4B4B784B4B4B4B964B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Reverse
    "1096284B0F4B963C4B284B965A4B504B96784B824B96284B0F4B963C4B284B965A4B504B96784B824B96284B0F4B963C4B284B96"
    "5A4B504B96784B824B96284B0F4B963C4B284B965A4B504B96784B824B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Random
    "1C28594738293D4C503B22676C52403F4561613E4C3F36324A224C3C6C33631E5564811E7B80377E6A824648637873446B296538"
    "683F2D6C29546E4A2F324C42514F33433F5F5F433761497841314245367C6D6B3B532A4C596C367748695D75216C59366E3B6B4B"
    "3B673A65642B49585C514167912E514D3C69533D60353E675569458F6A50322643474E34734B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Keyed 1
    "08644B4B4B4B644B4B004B644B4B004B644B4B4B4B644B4B004B644B4B004B644B4B4B4B644B4B004B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Keyed 2
    "10784B4B4B4B784B4B004B784B4B004B784B4B4B4B784B4B004B784B4B004B784B4B4B4B784B4B004B784B4B004B784B4B004B78"
    "4B4B4B4B784B4B004B784B4B4B4B784B4B004B784B4B004B784B4B004B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Half Time
    "10964B4B4B4B964B4B004B964B4B4B4B964B4B004B964B4B4B4B964B4B004B964B4B4B4B964B4B004B964B4B4B4B964B4B004B96"
    "4B4B4B4B964B4B004B964B4B4B4B964B4B004B964B4B4B4B964B4B004B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // 12-Step
    "0C6E644B6E4B6E3C4B284B6E504B4B4B6E644B6E4B6E3C4B284B6E504B4B4B6E644B6E4B6E3C4B284B6E504B4B4B6E644B6E4B6E"
    "3C4B284B6E504B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Ducked
    "10964B4B004B964B4B4B4B964B4B4B4B964B4B4B4B964B4B004B964B4B4B4B964B4B4B4B964B4B4B4B964B4B004B964B4B4B4B96"
    "4B4B4B4B964B4B4B4B964B4B004B964B4B4B4B964B4B4B4B964B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Trance 1
    "106E4B4B4B4B6E4B4B004B6E4B4B4B4B6E4B4B4B4B6E4B4B004B6E4B4B4B4B6E4B4B4B4B6E4B4B004B6E4B4B4B4B6E4B4B004B6E"
    "4B4B4B4B6E4B4B4B4B6E4B4B004B6E4B4B4B4B6E4B4B4B4B6E4B4B004B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Trance 2
    "10643C4B4B4B64644B4B4B643C4B004B64644B4B4B643C4B4B4B64644B004B643C4B4B4B64644B4B4B643C4B004B64644B4B4B64"
    "3C4B4B4B64644B004B643C4B4B4B64644B4B4B643C4B004B64644B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Trance 3
    "105A324B4B4B5A464B4B4B5A5A4B4B4B5A6E4B4B4B5A324B4B4B5A464B4B4B5A5A4B4B4B5A6E4B4B4B5A324B4B4B5A464B4B4B5A"
    "5A4B4B4B5A6E4B4B4B5A324B4B4B5A464B4B4B5A5A4B4B4B5A6E4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Trance 4
    "104B4B4B4B324B4B4B00644B4B4B4B324B4B4B00644B4B4B4B324B4B4B4B644B4B4B00324B4B4B4B644B4B4B4B324B4B4B00644B"
    "4B4B4B324B4B4B00644B4B4B4B324B4B4B4B644B4B4B00324B4B4B4B644B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Trance 5
    "10643C6E4B4B643C6E4B4B643C6E4B4B643C6E004B64506E4B4B64506E4B4B64506E4B4B64506E004B64646E4B4B64646E4B4B64"
    "646E4B4B64646E004B64786E4B4B64786E4B4B64786E4B4B64786E004B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Trance 6
    "10824B4B5A4B824B4B004B824B4B004B824B4B5A4B824B4B004B824B4B004B824B4B5A4B824B4B004B824B4B5A4B824B4B004B82"
    "4B4B004B824B4B5A4B824B4B004B824B4B5A4B824B4B5A4B824B4B5A4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Tech 1
    "101E4B4B6E4B1E4B4B3C4B1E4B4B3C4B1E4B4B3C4B1E4B4B6E4B1E4B4B3C4B1E4B4B3C4B1E4B4B3C4B1E4B4B6E4B1E4B4B3C4B1E"
    "4B4B3C4B1E4B4B3C4B1E4B4B6E4B1E4B4B3C4B1E4B4B3C4B1E4B4B3C4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Tech 2
    "1028644B4B4B28644B004B28324B4B4B28324B004B28644B4B4B28644B004B28324B4B4B28324B004B28644B4B4B28644B004B28"
    "324B4B4B28324B004B28644B4B4B28644B004B28324B4B4B28324B004B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Tech 3
    "10326E4B1E4B326E4B1E4B326E4B4B4B326E4B1E4B326E4B1E4B326E4B1E4B326E4B4B4B326E4B1E4B326E4B1E4B326E4B1E4B32"
    "6E4B4B4B326E4B1E4B326E4B1E4B326E4B1E4B326E4B4B4B326E4B1E4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Tech 4
    "10641E824B4B6426824B4B642E824B4B6436824B4B643E824B4B6446824B4B644E824B4B6456824B4B645E824B4B6466824B4B64"
    "6E824B4B6476824B4B647E824B4B6486824B4B648E824B4B6496824B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Tech 5
    "103C4B4B4B283C4B4B4B6E3C4B4B00283C4B4B4B6E3C4B4B4B283C4B4B006E3C4B4B4B283C4B4B006E3C4B4B4B283C4B4B4B6E3C"
    "4B4B00283C4B4B4B6E3C4B4B00283C4B4B4B6E3C4B4B00283C4B4B4B6E4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
    // Tech 6
    "1096474B684B965E4B3C4B96544B354B96704B4D4B963A4B6E4B966F4B654B96714B6B4B966B4B574B964A4B514B96544B664B96"
    "714B674B965F4B444B966D4B5F4B96644B5B4B96754B624B965D4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B4B"
    "4B4B4B4B4B",
};

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/** A step number from a position in beats, held where the integer arithmetic cannot overflow. */
int64_t stepNumber(double position, double stepsPerBeat)
{
    // The extra 0.05 beat lets a step change that arrives a little early count for the coming
    // step: at 4 steps a beat, position 0.98 gives 1.03 * 4 = 4.12, step 4 and not 3. The
    // conversion cuts towards zero, so a position before 0 has 1 taken off: -0.2 gives -0.6, then
    // 0, then -1. The negated range test sends NaN to 0 too.
    double s = (position + 0.05) * stepsPerBeat;
    if (!(s > -1.0e15 && s < 1.0e15)) s = 0.0;
    return int64_t(s) - (position < 0.0 ? 1 : 0);
}

int64_t floorModulo(int64_t a, int64_t n)
{
    // The % operator keeps the sign of a, so a step before the song start would address a slot
    // ahead of the pattern: -1 % 16 is -1, which becomes 15.
    const int64_t r = a % n;
    return r < 0 ? r + n : r;
}
} // namespace

const vqParameterDescriptor* TranceGate::parameterTable()
{
    return table;
}

const char* TranceGate::factoryRecord(int32_t index)
{
    return factoryRecords[index & 31];
}

float TranceGate::releaseTimeConstant(float x)
{
    // Gives the release time constant in seconds: 1 s at 1, about 0.043 s at 0.5. Below 0.1 the
    // slope is four times as steep, the two pieces meeting at 0.1; at 0 the time is about 0.28 ms.
    // setParameter repeats this mapping for the release factor, so the two must change together.
    const float y = x < 0.1f ? 4.0f * x - 0.3f : x;
    return std::exp(-(6.3f - 6.3f * y));
}

bool TranceGate::decodeRecord(const char* text, uint8_t* record)
{
    if (text == nullptr || std::strlen(text) != size_t(2 * recordSize)) return false;
    // Decodes into a local buffer first, so a bad digit halfway leaves the caller's record
    // untouched. The length check above keeps text[2 * i + 1] inside the string.
    uint8_t bytes[recordSize];
    for (int32_t i = 0; i < recordSize; ++i)
    {
        const int high = hexDigit(text[2 * i]), low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = uint8_t(high * 16 + low);
    }
    std::memcpy(record, bytes, recordSize);
    return true;
}

TranceGate::TranceGate(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    for (int32_t p = 0; p < patternCount; ++p)
        setPatternDefault(p);
    setParameterTable(table, visibleParameterCount, parameterCount);
    loadFactoryPatterns();
}

TranceGate::~TranceGate() = default;

void TranceGate::setPatternDefault(int32_t index)
{
    // 75 of 150 is the middle of the scale, so the 16 steps have half gates, centred pan and unit
    // gain: stepChange makes the level 4 * 0.5 = 2, and the centre pan halves it to 1 per channel.
    std::memset(bank[index], 75, recordSize);
    bank[index][0] = 16;
    modified[index] = false;
}

void TranceGate::loadFactoryPatterns()
{
    for (int32_t p = 0; p < patternCount; ++p)
    {
        // A record that fails to decode falls back to the neutral pattern, so its row still has a
        // usable step count. Setting patternsLoaded below also switches the Pattern entry to its
        // named descriptor.
        if (!decodeRecord(factoryRecords[p], bank[p])) setPatternDefault(p);
        modified[p] = false;
    }
    patternsLoaded = true;
}

const vqParameterDescriptor* TranceGate::getParameterDescriptor(int64_t index) const
{
    if (index == patternParameter && patternsLoaded) return &namedPatternRow;
    return vqDSP::getParameterDescriptor(index);
}

// ---- parameters -------------------------------------------------------------------------------

void TranceGate::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    if (!isParameterIndex(index)) return;
    const float v = values[index];
    const float x = unitRange(v);
    switch (index)
    {
    case patternParameter:
    {
        // Spreads 0 to 1 over 32 patterns, 1 to 32 in k and 0 to 31 in currentPattern: 0.5 gives
        // lround(15.5) = 16, so k is 17 and bank row 16 plays. The counter moves here for a real
        // change alone, so a caller that polls it through getProperty is not alerted by a repeated
        // value.
        const int32_t k = 1 + int32_t(std::lround(31.0f * x));
        if (k != currentPattern + 1)
        {
            currentPattern = k - 1;
            ++changeCounter;
        }
        break;
    }
    case rateParameter:
        stepsPerBeat = stepsPerBeatTable[optionIndex(rateType, v)];
        break;
    case swingParameter:
        swing = x / 6.0f;
        break;
    case attackParameter:
        // Speed of the attack relative to the step: at 1 the factor is 1 and the rise fills the
        // step, at 0.25 it is about 48 and the rise takes 1/48 of the step, at 0 it is about 990.
        attackFactor = std::exp(6.9f * (1.0f - x) * (1.0f - x));
        break;
    case gateParameter:
        hold = 2.0f * x - 1.0f;
        break;
    case releaseParameter:
    {
        const float y = x < 0.1f ? 4.0f * x - 0.3f : x;
        // The per-sample factor exp(-1 / (time * rate)): at 0.5 and 44100 Hz, exp(-23.3 / 44100)
        // is about 0.99947.
        release = std::exp(-std::exp(6.3f - 6.3f * y) / rateOrDefault(sampleRate));
        break;
    }
    case filterModeParameter:
        filterMode = optionIndex(filterType, v);
        break;
    case cutoffParameter:
    {
        const float d = x - 0.5f;
        // Fine near the middle and coarse at the ends: 0.6 gives 0.64, 1 gives 8. stepChange adds
        // this to a natural-log frequency, so 0.64 is nearly a doubling.
        cutoffOffset = (24.0f * std::fabs(d) + 4.0f) * d;
        break;
    }
    case resoParameter:
        resonanceModifier = 1.0f - 2.0f * x;
        break;
    case envModParameter:
        envelopeModulation = 3.0f * (x - 0.5f);
        break;
    case lfoModParameter:
        lfoModulation = 4.0f * x * x;
        break;
    case lfoStepsParameter:
        lfoStepCount = lfoStepTable[optionIndex(lfoStepsType, v)];
        break;
    case mixParameter:
        mixTarget = x;
        break;
    default:
        break;
    }
}

void TranceGate::applyAllParameters()
{
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
}

// ---- commands and properties ------------------------------------------------------------------

bool TranceGate::handleCommand(uint32_t code, int64_t length, void* data)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (code == fourCharCode("PTCC"))
    {
        loadFactoryPatterns();
        return true;
    }
    if (code >= firstPatternCode && code < firstPatternCode + patternCount)
    {
        const int32_t p = int32_t(code - firstPatternCode);
        // Fewer than 2 bytes resets the pattern to neutral. A longer message may stop short of a
        // full record: the bytes given replace the front and the later slots keep what they held.
        // The step count is checked before the copy, so a refused message changes nothing, not
        // even the counter.
        if (length < 2)
            setPatternDefault(p);
        else
        {
            if (length > recordSize || bytes == nullptr || bytes[0] < 1 || bytes[0] > maxSteps) return false;
            std::memcpy(bank[p], bytes, size_t(length));
            modified[p] = true;
        }
    }
    else if (code == stepCountCode)
    {
        // The step count divides the step number and bounds the slot read: only 1 … 32 fits.
        if (length < 1 || bytes == nullptr || bytes[0] < 1 || bytes[0] > maxSteps) return false;
        bank[currentPattern][0] = bytes[0];
        modified[currentPattern] = true;
    }
    else if (code == markModifiedCode)
        modified[currentPattern] = true;
    else
        return false;
    ++changeCounter;
    return true;
}

const void* TranceGate::getProperty(uint32_t code, size_t* size)
{
    const void* answer = nullptr;
    size_t answerSize = 0;
    if (code == currentStepCode)
    {
        answer = &currentStep;
        answerSize = sizeof currentStep;
    }
    else if (code == changeCounterCode)
    {
        answer = &changeCounter;
        answerSize = sizeof changeCounter;
    }
    else if (code == stepCountCode)
    {
        stepCountAnswer = bank[currentPattern][0];
        answer = &stepCountAnswer;
        answerSize = sizeof stepCountAnswer;
    }
    else if (code >= firstPatternCode && code < firstPatternCode + patternCount)
    {
        const int32_t p = int32_t(code - firstPatternCode);
        // An unmodified pattern answers null and size 0, so a caller can tell which patterns were
        // edited; the read codes below return the bank row whether modified or not.
        if (modified[p])
        {
            answer = bank[p];
            answerSize = recordSize;
        }
    }
    else if (code >= firstFactoryReadCode && code < firstFactoryReadCode + patternCount)
    {
        answer = bank[code - firstFactoryReadCode];
        answerSize = recordSize;
    }
    if (size != nullptr) *size = answerSize;
    return answer;
}

// ---- life -------------------------------------------------------------------------------------

bool TranceGate::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    const float sr = rateOrDefault(sampleRate);
    if (streamInfo != nullptr) groove.setLength(streamInfo->beatsPerBar);
    // With phase and increment at 1 the first clockSample reaches 2 and calls stepChange at once,
    // so playback begins with a step taken from the song position.
    phase = increment = attackRamp = 1.0;
    previousInput[0] = previousInput[1] = 0.0f;
    current = Step{};
    previous = Step{};
    // Natural log of 100 Hz as an angle per sample, about -4.25 at 44100 Hz, so stepChange can add
    // its modulation exponent to it.
    logBaseCutoff = std::log(2.0f * std::numbers::pi_v<float> * 100.0f / sr);
    energy = 1e-8f;
    applyAllParameters();
    currentStep = 0;
    mix = mixTarget;
    return true;
}

void TranceGate::tempoChanged(int32_t flags, float)
{
    if ((flags & 0x40) != 0 && streamInfo != nullptr) groove.setLength(streamInfo->beatsPerBar);
}

void TranceGate::reset()
{
    vqDSP::reset();
    // After a read the countdown is 10, and the next read comes ten calls later, when it has come
    // down to 1.
    if (grooveCountdown-- <= 1)
    {
        grooveCountdown = 10;
        groove.readFromParent(parent);
    }
}

// ---- the step clock ---------------------------------------------------------------------------

void TranceGate::Step::clearFilters()
{
    band[0] = band[1] = low[0] = low[1] = 0.0f;
}

void TranceGate::Step::clearPhaser()
{
    phaserInput[0] = phaserInput[1] = 0.0f;
    for (auto& channel : stage)
        for (float& s : channel)
            s = 0.0f;
}

// Starts a new step. The sounding one becomes previous with its filter memory, level and pan, so
// its tail runs on while the new one begins from cleared filters. Settings read here, such as
// hold, cutoff and the LFO, therefore stay fixed until the next step, while attack and release are
// read by clockSample as it runs.
void TranceGate::stepChange(int64_t sampleIndex)
{
    const uint8_t* pattern = bank[currentPattern];
    const float sr = rateOrDefault(sampleRate);

    previous = current;
    current.clearFilters();
    current.clearPhaser();

    // increment still belongs to the ended step, so energy * increment is about its mean power;
    // with the new increment the scale would be wrong. 9.21034 is -ln(0.0001), so the level starts
    // from 0 at that threshold: 0.01 gives -4.605 + 9.210 = 4.605.
    const float e = float(double(energy) * increment);
    float inputLevel = e > 1e-4f ? std::log(e) + 9.21034f : 0.0f;
    if (!std::isfinite(inputLevel)) inputLevel = 0.0f;
    energy = 0.0f;

    double position = 0.0;
    double beatsPerSample = 0.0;
    if (streamInfo != nullptr)
    {
        beatsPerSample = streamInfo->usableBeatsPerSample();
        position = streamInfo->position + double(sampleIndex) * beatsPerSample - streamInfo->phaseOrigin;
        if (!std::isfinite(position)) position = 0.0;
    }
    const double perBeat = double(stepsPerBeat);
    const int64_t s = stepNumber(position, perBeat);
    const double boundary = double(s + 1) / perBeat;
    const double g = groove.offsetAt(boundary);
    phase = 0.0;
    attackRamp = 0.0;
    const double signedSwing = (s & 1) == 0 ? -double(swing) : double(swing);
    const double samplesPerBeat = double(beatClock.samplesPerBeat(streamInfo, sr));
    // Sets the pace so that, without swing, phase reaches 1 at the next boundary, measured from
    // where the step really starts, so lateness is not carried on. At 4 steps a beat and 24000
    // samples a beat, position 0 gives 1 / (0.25 * 24000) = 1/6000. Swing slows even steps and
    // hurries odd ones: at 1/6 that even step runs at 5/6 of the pace and lasts 7200 samples.
    increment = (1.0 + signedSwing) / ((g + boundary - position) * samplesPerBeat);
    // A step that has already ended (late, or closed by the groove) or a clock without a tempo
    // moves on slowly rather than standing still or running backwards.
    if (!(increment > 0.0) || !std::isfinite(increment)) increment = 0.01;

    const int32_t count = std::clamp<int32_t>(pattern[0], 1, maxSteps);
    const int32_t k = int32_t(floorModulo(s, count));
    currentStep = k;
    // Five bytes a slot after the count byte: gate, cutoff, resonance, level and pan, with 150 as
    // 1.0.
    const uint8_t* slot = pattern + 1 + 5 * k;
    const float c = float(slot[1]) / 150.0f;
    const float q = float(slot[2]) / 150.0f;
    const float r = resonanceModifier;
    // Bends the pattern's resonance towards one end: r = 0 keeps q, r = 1 gives 1 and r = -1 gives
    // 0. With q = 0.5 and the parameter at 0.75, r is -0.5 and qm is 0.25. A smaller qm means less
    // damping below, thus more resonance.
    const float qm = r >= 0.0f ? (1.0f - q) * r + q : q * (r + 1.0f);
    const float g0 = float(slot[0]) / 150.0f;
    // Hold works likewise: 0 keeps the pattern's gate, 1 opens it for the whole step, -1 closes
    // it. A gate of 0.5 with hold 0.5 becomes 0.75.
    current.gate = hold >= 0.0f ? g0 + (1.0f - g0) * hold : g0 * (hold + 1.0f);
    const float pan = float(slot[4]) / 150.0f;
    current.pan = pan;
    // Lowers the level by a quarter at the pan ends, where process sends the sound to one channel
    // at full weight.
    current.level = 4.0f * float(slot[3]) / 150.0f * (1.0f - (pan - 0.5f) * (pan - 0.5f));

    // The cosine starts a cycle at -1 and peaks halfway: 4 steps give -1, 0, 1, 0. s is reduced to
    // the cycle before it turns into a float, so a large step number loses no precision. Random
    // draws one value for the whole step.
    float v;
    if (lfoStepCount > 0)
        v = -std::cos(2.0f * std::numbers::pi_v<float> * float(floorModulo(s, lfoStepCount)) /
                      float(lfoStepCount));
    else
        v = randomBipolar();
    // F is a natural-log exponent over a base frequency, so adding 0.69 doubles the frequency. A
    // pattern cutoff from 0 to 1 spans 6.9, a factor of about 990.
    const float F = v * lfoModulation + 6.9f * c + cutoffOffset + envelopeModulation * inputLevel;

    // Coefficient of the phaser's all-pass stages: the exponential is above 0 and the floor is
    // -0.99, so the value stays between -1 and 1, where the stages are stable.
    current.phaserA = std::max(1.0f - std::exp(logBaseCutoff + F - 1.9f), -0.99f);
    const float w = F - 3.9f;
    // Feedback is strongest at F = 3.9 and gone about 3.16 to either side, where 0.1 * w * w
    // reaches 1. With qm from 0 to 1 it lies between -0.9 and 0, and the minus sign in phaser
    // turns it into positive feedback.
    current.phaserK = (qm - 1.0f) * 0.9f * std::max(0.0f, 1.0f - 0.1f * w * w);
    current.phaserM = 0.5f - 0.175f * current.phaserK;

    // Damping runs from 1.4 at qm = 1 to 0.07 at qm = 0. Below E = 1 the frequency stops falling
    // and the damping grows instead.
    float M = 1.4f - 1.33f * (1.0f - qm * qm);
    const float E = std::exp(F);
    if (E < 1.0f) M += 1.0f - E;
    float f = 100.0f * std::max(E, 1.0f) / sr;
    float N = 1.95f - 0.8f * M;
    // A two-integrator filter becomes unstable when f is too large for its damping, so N bounds
    // it. Above N the damping moves towards 0.74, N is worked out again and f is cut to it. With M
    // = 1.4, N is 0.83; f = 1.33 lies 0.5 above, so M becomes 1.07 and both N and f 1.094.
    if (f > N)
    {
        const float x = f - N;
        if (filterMode == filterHighPass) current.level /= x + 1.0f;
        M += (0.74f - M) * std::min(x, 1.0f);
        N = 1.95f - 0.8f * M;
        f = std::min(f, N);
    }
    current.f = f;
    current.damping = M;
}

inline void TranceGate::clockSample(int64_t sampleIndex, float& previousGain, float& currentGain)
{
    phase += increment;
    attackRamp += increment * double(attackFactor);
    float a;
    // A step change resets phase and attackRamp to 0, and the gains below then use the steps it
    // has just swapped; a is 0, so the new step starts silent.
    if (phase > 1.0)
    {
        stepChange(sampleIndex);
        a = 0.0f;
    }
    else
        a = float(std::min(attackRamp, 1.0));
    // The outgoing step fades with its release and also linearly with phase, so it is nearly gone
    // when the next change overwrites it. Release acts on level itself, so a step that has begun
    // to release keeps that progress when it becomes previous. The 1e-8 keeps the decay out of
    // denormals.
    previous.level = previous.level * release + 1e-8f;
    previousGain = float(1.0 - phase) * previous.level;
    if (phase > double(current.gate)) current.level = current.level * release + 1e-8f;
    currentGain = a * current.level;
}

inline float TranceGate::Step::svf(int32_t channel, float x, float previousX, int32_t mode)
{
    float& b = band[channel];
    float& l = low[channel];
    // Adding the previous input doubles the level at low frequencies, which process makes up for
    // with 0.5. l takes in the b just updated, so the order of the next two updates matters. Both
    // steps share previousX, and process replaces it after they have run.
    const float h = x + previousX - damping * b - l;
    b += f * (h + 1e-8f);
    l += f * b;
    return mode == filterLowPass ? l : mode == filterBandPass ? b : h;
}

inline float TranceGate::Step::phaser(int32_t channel, float x)
{
    float* y = stage[channel];
    float in = x - phaserK * y[5];
    float inPrevious = phaserInput[channel];
    phaserInput[channel] = in;
    for (int32_t j = 0; j < 6; ++j)
    {
        // One all-pass stage: y[j] is its last output and also the last input of the next stage,
        // so it is saved to inPrevious before being overwritten.
        const float out = phaserA * (y[j] - in) + inPrevious;
        inPrevious = y[j];
        y[j] = out;
        in = out;
    }
    // Blends the phase-shifted signal with the input at a share of 0.5 to about 0.66; the notches
    // come from the two cancelling.
    return x + phaserM * (y[5] - x);
}

int64_t TranceGate::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset)
{
    int64_t flagWord = flags != nullptr ? *flags : 0;
    float previousGain = 0.0f, currentGain = 0.0f;
    const bool runs = SilenceProtocol::blockRuns(flagWord, false, frames, tailCountdown, tailLength);
    if (flags != nullptr) *flags = flagWord;
    if (!runs)
    {
        mix = mixTarget;
        // The clock also runs through skipped blocks, so the pattern stays in step with the song
        // when sound returns. The filter states are cleared, so no old sound comes back with it.
        for (int64_t i = 0; i < frames; ++i)
            clockSample(i, previousGain, currentGain);
        current.clearFilters();
        current.clearPhaser();
        previous.clearFilters();
        previous.clearPhaser();
        previousInput[0] = previousInput[1] = 0.0f;
        return 0;
    }
    if (inputs == nullptr || outputs == nullptr || inputs[0] == nullptr || inputs[1] == nullptr ||
        outputs[0] == nullptr || outputs[1] == nullptr)
        return 0;

    const float mixStep = blockRampStep(mix, mixTarget, rampStep);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const int32_t mode = filterMode;
    for (int64_t i = 0; i < frames; ++i)
    {
        const float l = inL[i], r = inR[i];
        clockSample(i, previousGain, currentGain);
        // Collected for stepChange, which turns it into the input level of the ended step. It is
        // added after clockSample, so the sample at a step change counts for the new step.
        energy += l * l + r * r;
        mix += mixStep;
        const float pp = previous.pan, pc = current.pan;
        switch (mode)
        {
        case filterOff:
            // A mix of 0 gives the factor 1, the dry signal; at 1 it is the sum of both steps'
            // panned gains.
            outL[i] = l * (((1.0f - pp) * previousGain + (1.0f - pc) * currentGain - 1.0f) * mix + 1.0f);
            outR[i] = r * ((pp * previousGain + pc * currentGain - 1.0f) * mix + 1.0f);
            break;
        case filterLowPass:
        case filterBandPass:
        case filterHighPass:
        {
            // Both steps filter the same input with their own coefficients and states, so a cutoff
            // jump at a step change is crossfaded.
            const float pl = previous.svf(0, l, previousInput[0], mode);
            const float cl = current.svf(0, l, previousInput[0], mode);
            const float pr = previous.svf(1, r, previousInput[1], mode);
            const float cr = current.svf(1, r, previousInput[1], mode);
            outL[i] =
                (((1.0f - pp) * pl * previousGain + (1.0f - pc) * cl * currentGain) * 0.5f - l) * mix + l;
            outR[i] = ((pp * pr * previousGain + pc * cr * currentGain) * 0.5f - r) * mix + r;
            break;
        }
        default:
        {
            const float xl = l + 1e-8f, xr = r + 1e-8f;
            const float pl = previous.phaser(0, xl);
            const float cl = current.phaser(0, xl);
            const float pr = previous.phaser(1, xr);
            const float cr = current.phaser(1, xr);
            outL[i] = ((1.0f - pp) * pl * previousGain + (1.0f - pc) * cl * currentGain - xl) * mix + xl;
            outR[i] = (pp * pr * previousGain + pc * cr * currentGain - xr) * mix + xr;
            break;
        }
        }
        previousInput[0] = l;
        previousInput[1] = r;
    }

    // Clears the states of the filter types this block did not use, so switching type later starts
    // from rest and not from old sound. previousInput matters to the low-pass, band-pass and
    // high-pass modes alone, so the other two reset it.
    if (mode == filterOff || mode == filterPhaser)
    {
        current.clearFilters();
        previous.clearFilters();
        if (mode == filterOff) previousInput[0] = previousInput[1] = 0.0f;
    }
    if (mode != filterPhaser)
    {
        current.clearPhaser();
        previous.clearPhaser();
    }
    if (mode == filterPhaser) previousInput[0] = previousInput[1] = 0.0f;
    return 0;
}
} // namespace Duzar::Ruzave

/*
 * Runs a tempo-synced stereo delay with seventeen modes over one pair of circular lines.
 * setParameter stores the choices, updateModeTiming turns them into beat lengths and delay times,
 * and configureMode turns them into target levels. process ramps towards those targets, starts a
 * pending mode on its beat boundary, and hands each sample to one of five engines, which advances
 * writeIndex once. The wet result passes through the sweep filter and is added to the dry signal.
 * prepare has to run first because it allocates the lines, and a mode chosen while another is
 * running is taken over once that one is idle.
 */
#include "dsp/effects/delays/DJDelay.h"

#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/effects/dynamics/Compressor.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
// The position in this list is the mode number used throughout. Numbers 0 to 11 are switched by
// the On parameter; 12 to 16 are trigger modes, which On merely arms and the fader then fires. The
// tests against 11 in this code depend on that split, so a new name cannot simply be inserted in
// the middle.
const vqParameterTypeString
    modeType("Echo|Time Sweep|Ducking Echo|Echo Out|Fill Out|Spiral|Duck Down|Scale Down|"
             "Scale Ride|Helix|Helix Out|Roll|TR-Echo|TR-HPEcho|TR-DuckDown|TR-TimeSweep|"
             "TR-Helix",
             -1);
const vqParameterTypeOnOff onOffType;
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeFloat lowHighType("%.1f %%", nullptr, -100.0f, 100.0f);
const vqParameterTypeFloat resonanceType("%.1f %%", nullptr, 0.7f, 3.0f);
// Each time list is paired with a beats array further down, and the index chosen here selects the
// entry there. The two must keep the same length and order: entry 4 of this list reads Time 1/3
// and beats12[4] is 1/3.
const vqParameterTypeString
    time12("Time 1/32|Time 1/16|Time 1/8|Time 1/4|Time 1/3|Time 1/2|Time 3/4|Time 1|Time 3/2|"
           "Time 2|Time 3|Time 4",
           -1);
const vqParameterTypeString
    time11("Time 1/16|Time 1/8|Time 1/4|Time 1/3|Time 1/2|Time 3/4|Time 1|Time 3/2|Time 2|Time 3|Time 4", -1);
const vqParameterTypeString time9("Time 1/4|Time 1/3|Time 1/2|Time 3/4|Time 1|Time 3/2|Time 2|Time 3|Time 4",
                                  -1);
const vqParameterTypeString time8("Time 1/16|Time 1/8|Time 1/4|Time 1/3|Time 1/2|Time 3/4|Time 1|Time 2", -1);
const vqParameterTypeString timeTR("Time 1/4|Time 1/3|Time 1/2|Time 3/4|Time 1|Time 3/2|Time 2|Time 4", -1);
const vqParameterTypeString time5("Time 1/4|Time 1/2|Time 3/4|Time 1|Time 2", -1);
const vqParameterTypeString time7("Time 1/32|Time 1/16|Time 1/8|Time 1/4|Time 1/2|Time 1|Time 2", -1);
// The last four patterns, index 9 and up, have steps in thirds and sixths of a beat. The code
// tests for patternChoice >= 9 to give them a loop of two thirds of a beat, so patterns of that
// kind must stay at the end.
const vqParameterTypeString
    patterns("Patt 1|Patt 2|Patt 3|Patt 4|Patt 5|Patt 6|Patt 7|Patt 8|Patt 9|Patt 10(T)|"
             "Patt 11(T)|Patt 12(T)|Patt 13(T)",
             -1);
// The index plus one is compared with the step markers of the pattern table. The third entry gives
// 3, which is the marker of END, so that choice plays a pattern to its last step.
const vqParameterTypeString bars("1 Bar|2 Bars|3/4 Bars", -1);
const vqParameterTypeString
    lengths("Length 1|Length 2|Length 3|Length 4|Length 5|Length 6|Length 7|Length 8|Length 9", -1);
const vqParameterTypeString reso("Reso Low|Reso Mid|Reso High", -1);
const vqParameterTypeString scales4("Scl Maj|Scl Min|Scl Whole|Scl Penta", -1);
const vqParameterTypeString scales5("Scl Maj|Scl Min|Scl Oct1|Scl Oct2|Scl Penta", -1);
const vqParameterTypeString noneType("--", -1);
const vqParameterTypeString digits("1|2|3|4|5|6|7|8|9", -1);
const vqParameterTypeFloat decayFloat("%.1f %%", nullptr, 0.0f, 9.0f);
// An exponential range from 2 to 4000 ms. setParameter inverts it with ln(ms / 2) / 7.6009, where
// 7.6009 is ln(4000 / 2), so a change of these limits must be carried over there.
const vqParameterTypeExp helixTime("", "%.0f ms", 2.0f, 4000.0f);

// Rows 2 to 5 are templates: the constructor copies them for each mode and swaps the type, so the
// types given here for those rows show up just where no mode row is used.
const vqParameterDescriptor table[DJDelay::parameterCount] = {
    {"Mode", "Mode", &modeType, nullptr, 0, 0, 0.0f, 0},
    {"On", "On", &onOffType, nullptr, 1, 0, 0.0f, 0},
    {"Depth", "Depth", &percentType, nullptr, 2, 0, 0.0f, 0},
    {"Param1", "Param1", &time12, nullptr, 3, 0, 0.5f, 0},
    {"Param2", "Param2", &digits, nullptr, 4, 0, 0.0f, 0},
    {"LPHP", "LP/HP", &lowHighType, nullptr, 5, 0, 0.5f, 0},
    {"FilterResonance", "Resonance", &resonanceType, nullptr, 6, 0, 0.0f, 0},
    {"Fader", "Fader", &percentType, nullptr, 7, 0, 1.0f, 0},
};

constexpr float beats12[12] = {0.03125f, 0.0625f, 0.125f, 0.25f, 1.0f / 3.0f, 0.5f, 0.75f, 1, 1.5f, 2, 3, 4};
constexpr float beats11[11] = {0.0625f, 0.125f, 0.25f, 1.0f / 3.0f, 0.5f, 0.75f, 1, 1.5f, 2, 3, 4};
constexpr float beats9[9] = {0.25f, 1.0f / 3.0f, 0.5f, 0.75f, 1, 1.5f, 2, 3, 4};
constexpr float beats8[8] = {0.0625f, 0.125f, 0.25f, 1.0f / 3.0f, 0.5f, 0.75f, 1, 2};
constexpr float beatsTR[8] = {0.25f, 1.0f / 3.0f, 0.5f, 0.75f, 1, 1.5f, 2, 4};
constexpr float beats5[5] = {0.25f, 0.5f, 0.75f, 1, 2};
constexpr float beats7[7] = {0.03125f, 0.0625f, 0.125f, 0.25f, 0.5f, 1, 2};
// Step length times repeats gives back the matching entry of beats8: 1/6 of a beat twice is 1/3,
// 0.25 three times is 0.75, and 0.25 eight times is 2. A pass of the scale engine therefore always
// spans the chosen time, and the three arrays must be edited together.
constexpr float stepBeats8[8] = {0.0625f, 0.125f, 0.25f, 1.0f / 6.0f, 0.25f, 0.25f, 0.25f, 0.25f};
constexpr int32_t repeats8[8] = {1, 1, 1, 2, 2, 3, 4, 8};

// The distance sweepPosition moves through the 96 entries of sweepTable at each eighth of a beat.
// At 4 the whole table takes 24 ticks or 3 beats; at 0.25 it takes 384 ticks or 48 beats, unless
// the target time is reached earlier.
constexpr float sweepRates[9] = {4, 3, 2, 1.5f, 1, 0.75f, 0.5f, 1.0f / 3.0f, 0.25f};
constexpr float repeatDecays[9] = {0.5f, 0.6f, 0.7f, 0.81f, 0.87f, 0.91f, 0.94f, 0.96f, 0.975f};
// The part of the remaining distance to the target speed that each Helix Out slice covers, so
// large values arrive within a few slices and small ones glide slowly.
constexpr float glideShares[9] = {0.7f, 0.59f, 0.49f, 0.4f, 0.32f, 0.25f, 0.19f, 0.14f, 0.1f};

// Delay length in beats at a position of the time sweep. The lengths grow from 1/256 to 1/9 over
// the first 32 entries, then hold at 1/8, 1/4, 1/2, 1, 2, 3 and 4 beats. Positions past the end
// are clamped, so a sweep that runs on stays at 4.
float sweepTable(int32_t i)
{
    static constexpr float head[32] = {
        1.0f / 256, 1.0f / 224, 1.0f / 192, 1.0f / 160, 1.0f / 128, 1.0f / 112, 1.0f / 96, 1.0f / 80,
        1.0f / 64,  1.0f / 60,  1.0f / 56,  1.0f / 52,  1.0f / 48,  1.0f / 44,  1.0f / 40, 1.0f / 36,
        1.0f / 32,  1.0f / 30,  1.0f / 28,  1.0f / 26,  1.0f / 24,  1.0f / 22,  1.0f / 20, 1.0f / 18,
        1.0f / 16,  1.0f / 15,  1.0f / 14,  1.0f / 13,  1.0f / 12,  1.0f / 11,  1.0f / 10, 1.0f / 9};
    i = std::clamp(i, 0, 95);
    if (i < 32) return head[i];
    if (i < 36) return 0.125f;
    if (i < 52) return 0.25f;
    if (i < 64) return 0.5f;
    if (i < 72) return 1.0f;
    if (i < 80) return 2.0f;
    if (i < 88) return 3.0f;
    return 4.0f;
}

// Interval ratios.
constexpr float semitoneDown = 0.9438743f;
// Speed ratio for an interval, 2 to the power of semitones / 12. An interval without a case yields
// 1.0, which means no pitch change, so a scale that uses a new interval needs a case here as well.
float ratioOf(int semitones)
{
    switch (semitones)
    {
    case -12:
        return 0.5f;
    case -7:
        return 0.6674199f;
    case -5:
        return 0.7491536f;
    case -3:
        return 0.8408964f;
    case -2:
        return 0.8908987f;
    case -1:
        return 0.9438743f;
    case 1:
        return 1.0594631f;
    case 2:
        return 1.1224622f;
    case 3:
        return 1.1892073f;
    case 12:
        return 2.0f;
    default:
        return 1.0f;
    }
}

struct Scale
{
    int steps;
    int intervals[7];
};
// The steps of each row add up to -12, so one run through a scale lowers the pitch by exactly an
// octave and the next run continues from there.
constexpr Scale scaleDownScales[4] = {{7, {-1, -2, -2, -2, -1, -2, -2}},
                                      {7, {-2, -2, -1, -2, -2, -1, -2}},
                                      {6, {-2, -2, -2, -2, -2, -2}},
                                      {5, {-2, -3, -2, -2, -3}}};
// The steps of each row add up to 0, so the pitch returns to its starting point after a cycle and
// can go round for as long as the mode is on.
constexpr Scale scaleRideScales[5] = {{6, {-1, -2, -2, 2, 2, 1}},
                                      {6, {-2, -2, -1, 1, 2, 2}},
                                      {2, {-12, 12}},
                                      {3, {-5, -7, 12}},
                                      {4, {-2, -3, 3, 2}}};

// Patterns: steps of (length, gain, end marker). A marker of b ends a pattern of b bars.
struct PatternStep
{
    // In beats, multiplied by engineSamplesPerBeat when the step begins.
    float length;
    float gain;
    // Compared with barsValue before the step is played: the marked step is the first one that is
    // left out, and the closing repeats take its place.
    int marker;
};
struct Pattern
{
    // Entries after END are zero-filled and are not reached, since reading END stops the stepping.
    // A pattern needs an END within the 25 entries.
    PatternStep steps[25];
};

#define S1(l)                                                                                                \
    {                                                                                                        \
        l, 1.0f, 0                                                                                           \
    }
#define SG(l, g)                                                                                             \
    {                                                                                                        \
        l, g, 0                                                                                              \
    }
#define M1(l)                                                                                                \
    {                                                                                                        \
        l, 1.0f, 1                                                                                           \
    }
#define M1G(l, g)                                                                                            \
    {                                                                                                        \
        l, g, 1                                                                                              \
    }
#define M2(l)                                                                                                \
    {                                                                                                        \
        l, 1.0f, 2                                                                                           \
    }
#define M2G(l, g)                                                                                            \
    {                                                                                                        \
        l, g, 2                                                                                              \
    }
#define END                                                                                                  \
    {                                                                                                        \
        0.0f, 1.0f, 3                                                                                        \
    }
// Each step replays the same short loop from its start for the given length; no step selects other
// material. In the first pattern with a bar choice of 1, the steps 0.5, 0.25 and 0.25 sound, then
// the fourth carries marker 1 and the closing repeats begin.
const Pattern patternTable[13] = {
    {{S1(0.5f), S1(0.25f), S1(0.25f), M1(0.5f), S1(0.5f), S1(0.25f), S1(0.25f), M2(0.25f), S1(0.25f),
      S1(0.5f), END}},
    {{S1(0.5f), S1(0.5f), S1(0.25f), S1(0.25f), M1(0.5f), S1(0.5f), M2(0.5f), S1(0.25f), S1(0.25f), S1(0.5f),
      S1(0.5f), S1(0.5f), END}},
    {{S1(0.25f), S1(0.25f), S1(0.5f), S1(0.5f), M1(0.25f), S1(0.25f), S1(0.5f), S1(0.5f), M2(0.25f),
      S1(0.25f), S1(0.25f), S1(0.25f), END}},
    {{S1(0.25f), S1(0.25f), S1(0.375f), SG(0.125f, 0.5f), S1(0.25f),        S1(0.25f), M1(0.25f),
      S1(0.25f), S1(0.25f), S1(0.25f),  M2(0.375f),       SG(0.125f, 0.5f), S1(0.25f), S1(0.25f),
      S1(0.25f), S1(0.25f), S1(0.25f),  S1(0.25f),        S1(0.5f),         END}},
    {{S1(0.25f), SG(0.125f, 0.5f), SG(0.125f, 0.7f), M1(0.25f), S1(0.25f), S1(0.5f), S1(0.5f), S1(0.25f),
      SG(0.125f, 0.5f), SG(0.125f, 0.7f), M2(0.25f), S1(0.25f), S1(0.5f), S1(0.5f), S1(0.5f), S1(0.25f),
      S1(0.25f), S1(0.5f), END}},
    {{SG(0.125f, 0.2f),   SG(0.125f, 0.4f),
      SG(0.125f, 0.6f),   SG(0.125f, 0.8f),
      M1(0.5f),           SG(0.125f, 0.2f),
      SG(0.125f, 0.4f),   SG(0.125f, 0.6f),
      SG(0.125f, 0.8f),   M2(0.5f),
      SG(0.125f, 0.2f),   SG(0.125f, 0.4f),
      SG(0.125f, 0.6f),   SG(0.125f, 0.8f),
      S1(0.5f),           SG(0.0625f, 0.1f),
      SG(0.0625f, 0.15f), SG(0.0625f, 0.2f),
      SG(0.0625f, 0.25f), SG(0.0625f, 0.5f),
      SG(0.0625f, 0.6f),  END}},
    {{S1(0.25f), S1(0.25f), M1(0.25f), SG(0.25f, 0.0f), S1(0.25f), S1(0.25f), M2(0.25f), SG(0.25f, 0.0f),
      S1(0.25f), S1(0.25f), S1(0.25f), S1(0.25f), S1(0.25f), S1(0.25f), END}},
    {{S1(0.25f), S1(0.5f),  S1(0.25f), M1(0.5f),  S1(0.25f), S1(0.5f),  S1(0.25f), S1(0.25f),
      S1(0.25f), S1(0.25f), M2(0.5f),  S1(0.25f), S1(0.5f),  S1(0.25f), S1(0.5f),  S1(0.25f),
      S1(0.25f), S1(0.25f), S1(0.25f), S1(0.25f), S1(0.5f),  END}},
    {{S1(0.5f),
      M1(0.125f),
      SG(0.125f, 0.7f),
      SG(0.125f, 0.6f),
      SG(0.125f, 0.5f),
      SG(0.125f, 0.3f),
      SG(0.125f, 0.2f),
      SG(0.125f, 0.4f),
      SG(0.125f, 0.6f),
      S1(0.5f),
      S1(0.5f),
      M2G(0.25f, 0.25f),
      SG(0.25f, 0.5f),
      SG(0.25f, 0.7f),
      S1(0.25f),
      S1(0.5f),
      S1(0.5f),
      SG(0.125f, 0.2f),
      SG(0.125f, 0.4f),
      SG(0.125f, 0.6f),
      SG(0.125f, 0.8f),
      S1(0.5f),
      END}},
    {{S1(0.333333f), M1(0.5f), S1(0.166667f), S1(0.333333f), S1(0.333333f), S1(0.333333f), M2(0.333333f),
      S1(0.5f), S1(0.166667f), S1(0.333333f), S1(0.333333f), S1(0.333333f), S1(0.333333f), END}},
    {{S1(0.333333f), S1(0.333333f), S1(0.333333f), S1(0.333333f), M1(0.666666f), S1(0.333333f), S1(0.333333f),
      S1(0.333333f), S1(0.333333f), M2(0.666666f), S1(0.166667f), S1(0.166667f), S1(0.333333f), S1(0.333333f),
      S1(0.333333f), S1(0.333333f), END}},
    {{S1(0.333333f), SG(0.333333f, 0.0f), S1(0.333333f), S1(0.333333f), M1(0.666666f), S1(0.333333f),
      SG(0.333333f, 0.0f), M2(0.333333f), S1(0.333333f), S1(0.333333f), S1(0.333333f), S1(0.333333f),
      S1(0.333333f), S1(0.333333f), S1(0.666666f), END}},
    {{SG(0.166667f, 0.5f), SG(0.166667f, 0.6f), SG(0.166667f, 0.7f),  SG(0.166667f, 0.8f),
      M1(0.333333f),       S1(0.333333f),       S1(0.333333f),        S1(0.666666f),
      S1(0.333333f),       S1(0.333333f),       S1(0.333333f),        S1(0.333333f),
      S1(0.333333f),       S1(0.333333f),       M2G(0.166667f, 0.6f), SG(0.166667f, 0.7f),
      S1(0.333333f),       S1(0.333333f),       S1(0.333333f),        END}},
};
#undef S1
#undef SG
#undef M1
#undef M1G
#undef M2
#undef M2G
#undef END

// The list returned here must be the one updateModeTiming reads for the same mode. If they differ,
// the text shown for the parameter and the delay actually used drift apart.
const vqParameterType* param1Type(int32_t mode)
{
    switch (mode)
    {
    case DJDelay::timeSweep:
    case DJDelay::trTimeSweep:
        return &time11;
    case DJDelay::echoOut:
        return &time9;
    case DJDelay::fillOut:
    case DJDelay::trHelix:
        return &patterns;
    case DJDelay::duckDown:
    case DJDelay::scaleDown:
    case DJDelay::scaleRide:
    case DJDelay::trDuckDown:
        return &time8;
    case DJDelay::helixOut:
        return &time5;
    case DJDelay::roll:
        return &time7;
    case DJDelay::trEcho:
        return &timeTR;
    default:
        return &time12;
    }
}

const vqParameterType* param2Type(int32_t mode)
{
    switch (mode)
    {
    case DJDelay::timeSweep:
    case DJDelay::duckDown:
    case DJDelay::helixOut:
    case DJDelay::trHPEcho:
    case DJDelay::trDuckDown:
    case DJDelay::trTimeSweep:
        return &lengths;
    case DJDelay::fillOut:
    case DJDelay::trHelix:
        return &bars;
    case DJDelay::spiral:
        return &reso;
    case DJDelay::scaleDown:
        return &scales4;
    case DJDelay::scaleRide:
        return &scales5;
    case DJDelay::helix:
        return &helixTime;
    case DJDelay::trEcho:
        return &decayFloat;
    default:
        return &noneType;
    }
}

// Together with down this forms the crossfade over the lower half of the depth range: at 0.25 both
// give 0.5, at 0.5 the wet side is at 1 and the dry side at 0, and above that both stay there,
// leaving the upper half for other uses.
float up(float d)
{
    return d <= 0.5f ? 2.0f * d : 1.0f;
}
float down(float d)
{
    return d <= 0.5f ? 2.0f * (0.5f - d) : 0.0f;
}
// Wet level in two joined lines: 0.25 gives 0.35, 0.5 gives 0.7 from either side, and 1 gives 1.0.
float level(float d)
{
    return d < 0.5f ? 1.4f * d : 0.7f + 0.6f * (d - 0.5f);
}
// Feedback stays at 0.7 in the lower half and then rises to 1.0 at full depth, where the echoes no
// longer fade by themselves.
float feedbackOf(float d)
{
    return d < 0.5f ? 0.7f : 0.7f + 0.6f * (d - 0.5f);
}
} // namespace

const vqParameterDescriptor* DJDelay::parameterTable()
{
    return table;
}

// Prepares a descriptor row for parameters 2 to 5 in each mode, so getParameterDescriptor can
// return a pointer to storage that does not change when the mode does. Trigger modes get the empty
// type for depth and filter, the first and last of the four.
DJDelay::DJDelay(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info), compressor(std::make_unique<Compressor>(this, info))
{
    dry.target = 1.0f;
    for (int32_t m = 0; m < modeCount; ++m)
    {
        const bool trigger = m > 11;
        const vqParameterType* types[4] = {
            trigger ? static_cast<const vqParameterType*>(&noneType) : &percentType, param1Type(m),
            param2Type(m), trigger ? static_cast<const vqParameterType*>(&noneType) : &lowHighType};
        for (int k = 0; k < 4; ++k)
        {
            modeRows[m][k] = table[2 + k];
            modeRows[m][k].type = types[k];
        }
    }
    highPass.setSampleRate(0.0f);
    setParameterTable(table, parameterCount, parameterCount);
}

DJDelay::~DJDelay() = default;

// Follows the requested mode, not the running one, so the labels change as soon as a mode is
// chosen. The acquire load pairs with the release store in setParameter, which allows the query to
// come from another thread.
const vqParameterDescriptor* DJDelay::getParameterDescriptor(int64_t index) const
{
    if (index >= 2 && index <= 5)
    {
        const int32_t m = std::clamp(descriptorMode.load(std::memory_order_acquire), 0, modeCount - 1);
        return &modeRows[m][index - 2];
    }
    return vqDSP::getParameterDescriptor(index);
}

// Modes listed here wait in pendingStart until process finds a beat boundary. The others start
// inside setParameter or fireTrigger, and so does a trigger mode missing from this list.
bool DJDelay::hasQuantisedStart(int32_t m) const
{
    switch (m)
    {
    case timeSweep:
    case echoOut:
    case fillOut:
    case duckDown:
    case scaleDown:
    case scaleRide:
    case helixOut:
    case roll:
    case trHPEcho:
    case trTimeSweep:
        return true;
    default:
        return false;
    }
}

// Applies to a start through the On parameter. These modes wait for a boundary of the loop length
// itself and for nearly a full loop to go by; the remaining quantised ones wait for the next
// multiple of quantiseStep. fireTrigger always uses the latter.
bool DJDelay::quantisesToLoop(int32_t m) const
{
    return m == fillOut || m == duckDown || m == scaleDown || m == scaleRide || m == roll;
}

int64_t DJDelay::fit(double frames) const
{
    // Synced lengths that would not fit the line are halved until they do.
    if (!std::isfinite(frames) || frames < 0.0) return 0;
    const double limit = double(std::max<int64_t>(lineLength, 2));
    // A length equal to the limit is halved too, because reading a whole line back would land on
    // the write position. With a 4 second line, 4 beats at 60 BPM is exactly 4 seconds and becomes
    // 2. The halving keeps the result in step with the beat, which clamping would not.
    while (frames >= limit)
        frames *= 0.5;
    return int64_t(frames);
}

void DJDelay::takeTempo(const vqStreamInfo* info)
{
    // Only a finite tempo above 0 counts: at 0 or NaN the last good one stays.
    if (info == nullptr) return;
    const double spb = info->samplesPerBeat;
    if (std::isfinite(info->tempo) && info->tempo > 0.0 && std::isfinite(spb) && spb > 0.0)
    {
        samplesPerBeat = float(spb);
        beatsPerSampleValue = float(1.0 / spb);
        tempo = float(info->tempo);
    }
}

// The last phase of -1 keeps the first sample from counting as a tick, since a tick needs the
// previous phase to lie in the upper half of its interval.
void DJDelay::resetSweep()
{
    sweepPosition = 0.0f;
    sweepTime = 0.0f;
    sweepDone = false;
    sweepLastPhase = -1.0;
}

// Sets targets and a few flags from mode, depth, fader and active state; apart from that nothing
// jumps, because process ramps the current values. It is called again at each depth or fader move,
// so every branch has to give the right result when repeated in the middle of a run.
void DJDelay::configureMode()
{
    const int32_t m = currentMode;
    // Trigger modes ignore the depth parameter. At 0.5 the helpers give wet 1, dry 0, level 0.7
    // and feedback 0.7.
    const float d = isTriggerMode(m) ? 0.5f : depth;
    const bool a = active;
    const float F = inputGain.target;
    send.target = a ? 1.0f : 0.0f;
    wet.target = level(d);
    dry.target = 1.0f;
    float base = feedbackOf(d);
    if (m == trEcho || m == trHPEcho) base = triggerDecay;
    dryDecay = false;
    switch (m)
    {
    case echo:
        feedback.target = base;
        break;
    case timeSweep:
    case trTimeSweep:
        if (a)
        {
            wet.target = up(d) * F;
            dry.target = down(d);
            // While the delay is still growing, input keeps entering the line. Once it has reached
            // the target the send closes and the line repeats what it holds, fading by
            // sweepFeedback.
            if (!sweepDone)
            {
                feedback.target = 0.7f;
                send.target = 1.0f;
            }
            else
            {
                send.target = 0.0f;
                feedback.target = sweepFeedback;
            }
        }
        else
        {
            feedback.target = 0.5f;
            send.target = 1.0f;
            wet.target = 0.0f;
            sweepDone = false;
        }
        break;
    case duckingEcho:
        // Echoes are heard with the fader almost closed. Above 0.05 both wet and feedback go to 0,
        // so the line keeps only the latest input, ready for the next time the fader drops.
        if (rawFader > 0.05f)
        {
            wet.target = 0.0f;
            feedback.target = 0.0f;
        }
        else
            feedback.target = base;
        break;
    case echoOut:
        if (a)
        {
            feedback.target = d < 0.5f ? 0.7f : 0.7f + 0.3000000715f * (d - 0.5f);
            // Above half depth the input is cut from both the line and the dry path, leaving the
            // echoes alone to ring out.
            send.target = dry.target = d > 0.5f ? 0.0f : 1.0f;
        }
        else
        {
            send.target = 1.0f;
            feedback.target = 0.0f;
            wet.target = 0.0f;
        }
        break;
    case fillOut:
    case trHelix:
        if (a)
        {
            // From half depth upwards each slice is gated shorter: 0.75 keeps three quarters of
            // it, 1.0 keeps half.
            gateLength = d > 0.5f ? 1.5f - d : 1.0f;
            // The short recording tail opens once per activation. On later calls the send is held
            // where it is, since opening it again would overwrite the captured loop whenever depth
            // or fader moved.
            if (firstActivation)
                openSendTail();
            else
                send.target = send.current;
            dry.target = down(d);
            wet.target = up(d);
        }
        else
            releaseGatedSend();
        break;
    case spiral:
        if (d < 0.02f)
        {
            wet.target = 0.0f;
            feedback.target = 0.0f;
            extraTarget = 0.0f;
        }
        else if (d < 0.8f)
        {
            // The two ranges meet at 0.8, where this gives 0.15 + 0.85 = 1.0 and the wet level is
            // 0.7. Above that only the extra feedback grows, up to 0.15 at full depth; the total
            // then exceeds 1 and is held by the clipper in echoEngine.
            feedback.target = 0.15f + 1.0625f * d;
            wet.target = 0.875f * d;
            extraTarget = 0.05f;
        }
        else
        {
            feedback.target = 1.0f;
            wet.target = 0.7f;
            extraTarget = 0.05f + 0.5f * (d - 0.8f);
        }
        break;
    case duckDown:
    case scaleDown:
    case scaleRide:
    case trDuckDown:
        if (a)
        {
            gateLength = 1.0f;
            send.target = 0.0f;
            dry.target = down(d);
            wet.target = up(d);
        }
        else
        {
            send.target = 1.0f;
            wet.target = 0.0f;
        }
        break;
    case helix:
        if (a)
        {
            helixRelease = false;
            send.target = dry.target = d > 0.5f ? 2.0f - 2.0f * d : 1.0f;
            wet.target = level(d) * F;
            feedback.target = base;
        }
        else
        {
            // Switching off does not cut the sound. Dry and wet are held at their present values,
            // and if either is away from rest helixRelease makes process move them back slowly.
            // The send stays shut until that is done.
            send.target = helixRelease ? 0.0f : 1.0f;
            dry.target = dry.current;
            wet.target = wet.current * F;
            feedback.target = base;
            if (dry.target < 1.0f || wet.target > 0.0f)
            {
                send.target = 0.0f;
                helixRelease = true;
            }
        }
        break;
    case helixOut:
        if (a)
        {
            // A time factor is the reciprocal of playback speed: 0.25 means four times as fast,
            // and full depth gives 0.0625, sixteen times as fast.
            timeFactorTarget = d > 0.5f ? 0.25f - 0.375f * (d - 0.5f) : 0.25f;
            send.target = 0.0f;
            dry.target = down(d);
            dryDecay = d > 0.01f;
            wet.target = up(d);
        }
        else
        {
            send.target = 1.0f;
            wet.target = 0.0f;
        }
        break;
    case roll:
        if (a)
        {
            gateLength = 1.0f;
            if (firstActivation) openSendTail();
            // Until rollEngine has captured its loop the levels are left alone, so switching on
            // does not dip the dry signal before there is a roll to replace it.
            if (rollRunning)
            {
                send.target = 0.0f;
                dry.target = 1.0f - d;
                wet.target = d * F;
            }
        }
        else
            releaseGatedSend();
        break;
    case trEcho:
    case trHPEcho:
        // The send closes at the trigger, so the line repeats what was recorded up to that moment,
        // fading by triggerDecay at each pass. The wet target stays at the 0.7 set above the
        // switch.
        if (a)
        {
            feedback.target = triggerDecay;
            send.target = 0.0f;
            dry.target = down(d);
        }
        else
        {
            send.target = 1.0f;
            feedback.target = 0.0f;
            wet.target = 0.0f;
        }
        break;
    default:
        feedback.target = base;
        break;
    }
}

// Lets recording run on for about 5 ms after the start. A head that is being faded out reads past
// the end of the loop for that long, and needs material there that continues the loop. The count
// is in samples and is worked down by the engines.
void DJDelay::openSendTail()
{
    send.target = 1.0f;
    sendTail = int32_t(0.005f * sampleRate) + 1;
    firstActivation = false;
}

void DJDelay::releaseGatedSend()
{
    send.target = 1.0f;
    wet.target = 0.0f;
    sendTail = -1;
    firstActivation = true;
}

// Derives the loop, the delay and the start grid from param1 for the current mode. It leaves
// currentDelay alone: echoEngine takes up targetDelay at the end of a crossfade, so a change does
// not click.
void DJDelay::updateModeTiming()
{
    const int32_t m = currentMode;
    const float spb = samplesPerBeat;
    // Defaults for the modes that do not set these below: a delay of half a beat and a start on
    // whole beats.
    targetDelay = fit(0.5 * double(spb));
    quantiseStep = 1.0f;
    // The list and the array must be a matching pair, as nothing checks the index against the
    // array length.
    const auto pick = [&](const vqParameterTypeString& list, const float* beats)
    { return beats[list.normalisedToIndex(param1Value)]; };
    switch (m)
    {
    case timeSweep:
    case trTimeSweep:
    {
        quantiseStep = sweepTarget = pick(time11, beats11);
        sweepTime = std::min(sweepTable(int32_t(sweepPosition)), sweepTarget);
        loopBeats = sweepTime;
        targetDelay = fit(double(spb) * loopBeats);
        // The exact comparison is intended: std::min returns sweepTarget itself once the table has
        // caught up, so the two are then bit for bit equal.
        if (sweepTime == sweepTarget && active)
        {
            send.target = 0.0f;
            feedback.target = sweepFeedback;
            sweepDone = true;
        }
        break;
    }
    case echoOut:
        quantiseStep = loopBeats = delayBeats = pick(time9, beats9);
        targetDelay = fit(double(spb) * loopBeats);
        break;
    case fillOut:
    case trHelix:
        loopBeats = patternChoice >= 9 ? 0.66667f : 0.5f;
        break;
    case duckDown:
    case scaleDown:
    case scaleRide:
    case trDuckDown:
        loopBeats = pick(time8, beats8);
        break;
    case helix:
        targetDelay = fit(double(helixMs) * double(sampleRate) / 1000.0);
        break;
    case helixOut:
        loopBeats = quantiseStep = pick(time5, beats5);
        break;
    case roll:
        loopBeats = pick(time7, beats7);
        break;
    case trEcho:
        loopBeats = delayBeats = pick(timeTR, beatsTR);
        targetDelay = fit(double(spb) * loopBeats);
        break;
    default:
        quantiseStep = pick(time11, beats11);
        loopBeats = delayBeats = pick(time12, beats12);
        targetDelay = fit(double(spb) * loopBeats);
        break;
    }
    // The exponent makes the fading the same per beat whatever the loop length. With depth 0.8, a
    // loop of 1 beat repeats at 0.8 and a loop of 2 beats at 0.64. Depth counts as at least 0.5.
    sweepFeedback = std::pow(std::max(depth, 0.5f), sweepTarget);
    if (m == trEcho || m == trHPEcho)
    {
        const float seconds = delayBeats * 60.0f / tempo;
        // Chosen so the echoes reach 2.5 % (5 % for the other mode) after a time set by param2,
        // whatever the delay. With a delay of 0.5 s and param2 at 0 that time is 1 s, so the
        // factor is the square root of 0.025, about 0.158, and two passes give 0.025.
        triggerDecay = m == trEcho ? std::pow(0.025f, seconds / (1.3f * float09 + 1.0f))
                                   : std::pow(0.05f, seconds / (1.8f * float(nineIndex) + 1.0f));
        // Needed because configureMode copies triggerDecay into the feedback target; without it a
        // new delay time would go on with the old decay.
        configureMode();
    }
}

void DJDelay::updateModeFilters(bool immediate)
{
    const float sr = rateOrDefault(sampleRate);
    if (currentMode == spiral)
    {
        highPass.setHighPass(immediate, 250.0f, 0.7f, 1.0f, sr);
        spiralHighPass.setHighPass(immediate, 200.0f + 100.0f * float(resoChoice), sr);
        spiralLowPass.setLowPass(immediate, 10000.0f + 2000.0f * float(resoChoice), sr);
    }
    else if (currentMode == trHPEcho && hpSweepPosition - hpSweepLast > 0.1f)
    {
        static constexpr float points[9] = {40, 80, 140, 244, 427, 748, 1308, 2287, 4000};
        hpSweepLast = hpSweepPosition;
        const int32_t i = int32_t(std::max(hpSweepPosition, 0.0f));
        float f = 4000.0f;
        if (i < 8)
        {
            // Linear between neighbouring table points: a position of 3.5 lies halfway between 244
            // and 427 and gives 335.5 Hz. From position 8 on it stays at 4000 Hz.
            const float t = hpSweepPosition - float(i);
            f = points[i] + (points[i + 1] - points[i]) * t;
        }
        highPass.setHighPass(immediate, std::min(f, 0.45f * sr), 0.7f, 1.0f, sr);
    }
}

void DJDelay::clearLines()
{
    if (lineL) std::fill(lineL.get(), lineL.get() + lineLength, 0.0f);
    if (lineR) std::fill(lineR.get(), lineR.get() + lineLength, 0.0f);
}

void DJDelay::deactivate()
{
    active = false;
    pendingStart = false;
    triggered = false;
    configureMode();
}

// Values that are not finite count as 0 and the rest are clamped to 0 to 1. The method calls
// itself for dependent parameters, so a change here can run several branches in one call.
void DJDelay::setParameter(int64_t index, float x)
{
    if (!isParameterIndex(index)) return;
    if (!std::isfinite(x)) x = 0.0f;
    x = std::clamp(x, 0.0f, 1.0f);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case modeParameter:
    {
        requestedMode = modeType.normalisedToIndex(x);
        descriptorMode.store(requestedMode, std::memory_order_release);
        triggerModeFlag = requestedMode > 11;
        if (triggerModeFlag) inputGain.target = 1.0f;
        // During prepare the new mode is taken over on the spot. Otherwise the running mode is
        // switched off and process changes over once nothing is active, pending or triggered, so
        // no engine has its state replaced in mid-slice.
        if (requestedMode != currentMode)
        {
            if (preparing)
            {
                currentMode = requestedMode;
                active = pendingStart = armed = triggered = false;
                configureMode();
                updateModeTiming();
                updateModeFilters(true);
            }
            else
                setParameter(onParameter, 0.0f);
        }
        // The same stored value means something else in another mode, so these four are decoded
        // again after each mode change.
        setParameter(param1, values[param1]);
        setParameter(param2, values[param2]);
        setParameter(lowHighPass, values[lowHighPass]);
        setParameter(depthParameter, values[depthParameter]);
        if (observer) observer->notify(this, vqObserver::kindDescriptor, 2, 0, 0, 0.0f);
        return;
    }
    case onParameter:
    {
        // A mode change is still waiting for process, so an On request is turned into Off. It
        // would otherwise start the old mode.
        if (x > 0.0f && requestedMode != currentMode && !preparing)
        {
            values[onParameter] = 0.0f;
            x = 0.0f;
        }
        const int32_t m = currentMode;
        // On arms a trigger mode without making a sound; the fader dropping below 0.01 fires it.
        // Off disarms and stops it.
        if (isTriggerMode(m))
        {
            if (x > 0.5f)
            {
                armed = true;
                hpSweepPosition = 3.0f;
                hpSweepLast = -1.0f;
                return;
            }
            armed = false;
            deactivate();
            return;
        }
        if (hasQuantisedStart(m))
        {
            if (x > 0.5f)
            {
                if (!active)
                {
                    // Just notes the request. process starts the mode at the boundary, and
                    // clearing accumulatorStarted makes it measure the waiting time from the next
                    // sample.
                    pendingStart = true;
                    pendingToLoop = quantisesToLoop(m);
                    accumulatorStarted = false;
                    beatAccumulator = 0.0;
                }
                return;
            }
            active = pendingStart = false;
            if (!isTriggerMode(m)) inputGain.target = rawFader * rawFader;
        }
        else
        {
            // Modes without a quantised start follow the switch at once in both directions.
            active = x > 0.5f;
            resetSweep();
            helixRelease = false;
        }
        configureMode();
        return;
    }
    case depthParameter:
        depth = x;
        configureMode();
        return;
    case param1:
        param1Value = x;
        patternChoice = patterns.normalisedToIndex(x);
        if (currentMode == helix)
        {
            const float beats = beats12[time12.normalisedToIndex(x)];
            const float sr = rateOrDefault(sampleRate);
            const float ms = beats * 1000.0f * samplesPerBeat / sr;
            // Turns the beat time into the matching position of param2, which holds the delay in
            // ms. A quarter of a beat at 120 BPM is 125 ms, and ln(62.5) / 7.6009 is about 0.544.
            setParameter(param2, std::clamp(std::log(ms * 0.5f) / 7.6009026f, 0.0f, 1.0f));
            // Has to follow the call above, since the param2 branch sets this flag. It records
            // which of the two parameters last set the time.
            helixFromParam2 = false;
        }
        else
            updateModeTiming();
        return;
    // Decodes the value in every way any mode may want it, so the choices are ready whichever mode
    // reads them next.
    case param2:
    {
        nineIndex = lengths.normalisedToIndex(x);
        resoChoice = reso.normalisedToIndex(x);
        barsValue = bars.normalisedToIndex(x) + 1;
        float09 = 9.0f * x;
        scale4Choice = scales4.normalisedToIndex(x);
        scale5Choice = scales5.normalisedToIndex(x);
        helixMs = helixTime.normalisedToValue(x);
        sweepRate = sweepRates[nineIndex];
        if (currentMode == helix) helixFromParam2 = true;
        updateModeTiming();
        const float sr = rateOrDefault(sampleRate);
        // Sweep units per sample: 10 units take 2 * nineIndex + 1 seconds. The audible part from
        // position 3 to 8 therefore lasts 0.5 s at the first length and 8.5 s at the ninth.
        hpSweepStep = 10.0f / ((2.0f * float(nineIndex) + 1.0f) * sr);
        updateModeFilters(preparing);
        return;
    }
    case lowHighPass:
        sweepFilter.setPosition(x);
        return;
    case resonance:
        sweepFilter.setResonance(x);
        return;
    case fader:
        rawFader = x;
        if (isTriggerMode(currentMode))
        {
            // Falling below 0.01 fires once, because armed is cleared. Moving back up stops the
            // effect and arms it again, so each closing of the fader gives one trigger. The input
            // gain is not touched here, as in these modes the fader is a switch and not a volume.
            if (armed && x < 0.01f)
            {
                armed = false;
                triggered = true;
                fireTrigger();
            }
            else if (triggered && x >= 0.01f)
            {
                deactivate();
                armed = true;
                hpSweepPosition = 3.0f;
                hpSweepLast = -1.0f;
            }
        }
        else
            inputGain.target = x * x;
        // Runs for both kinds of mode, because several branches read rawFader or the input gain
        // target just set.
        configureMode();
        return;
    default:
        return;
    }
}

// Quantised modes are only marked as pending. The others start here, and configureMode must come
// before startEngine because it sets the gateLength that the first slice uses.
void DJDelay::fireTrigger()
{
    hpSweepPosition = 3.0f;
    hpSweepLast = -1.0f;
    if (hasQuantisedStart(currentMode))
    {
        pendingStart = true;
        pendingToLoop = false;
        accumulatorStarted = false;
        beatAccumulator = 0.0;
        return;
    }
    active = true;
    resetSweep();
    triggerWrite = writeIndex;
    latchedSamplesPerBeat = samplesPerBeat;
    configureMode();
    loopStart = wrap(writeIndex - fit(double(samplesPerBeat) * loopBeats));
    startEngine();
}

bool DJDelay::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    const float sr = rateOrDefault(sampleRate);
    compressor->prepare(info);
    compressor->setParameter(2, 1.0f);
    compressor->setParameter(4, 0.0f);
    compressor->setParameter(5, 0.4f);
    compressor->setParameter(3, 0.7f);
    sweepFilter.setSampleRate(sr);
    sweepFilter.setResonance(0.0f);
    sweepFilter.setBypassed(false);
    sweepFilter.setMode(0);

    takeTempo(info != nullptr ? info : streamInfo);
    writeIndex = 0;
    // Four seconds of history, and at least 2 samples so that wrapping and fit have something to
    // work with. Longer synced times are halved by fit.
    lineLength = std::max<int64_t>(2, int64_t(4.0f * sr));
    if (lineLength != lineAllocated)
    {
        lineL = std::make_unique<float[]>(size_t(lineLength));
        lineR = std::make_unique<float[]>(size_t(lineLength));
        lineAllocated = lineLength;
    }
    clearLines();
    const int32_t block = std::max<int32_t>(
        1, info != nullptr ? info->blockSize : (streamInfo != nullptr ? streamInfo->blockSize : 4096));
    if (block != blockAllocated)
    {
        wetL = std::make_unique<float[]>(size_t(block));
        wetR = std::make_unique<float[]>(size_t(block));
        dryL = std::make_unique<float[]>(size_t(block));
        dryR = std::make_unique<float[]>(size_t(block));
        blockAllocated = block;
    }
    for (float* a : {wetL.get(), wetR.get(), dryL.get(), dryR.get()})
        std::fill(a, a + blockAllocated, 0.0f);

    step5 = 1.0f / (0.005f * sr);
    step10 = 1.0f / (0.01f * sr);
    step20 = 1.0f / (0.02f * sr);
    // A per-sample factor that multiplies to 0.1 over one second, a fall of 20 dB per second at
    // any sample rate.
    decayPerSecond = std::pow(0.1f, 1.0f / sr);
    helixSlew = 0.35f * sr / 48000.0f;
    extraSmoothing = onePoleCoefficient(4.0f / sr);
    quietLimit = int32_t(0.02f * sr);
    tenMs = std::max(1, int32_t(0.01f * sr));
    patternFadeStep = 1.0f / float(tenMs);

    // Replays all stored values so that derived fields match the new sample rate and tempo. The
    // mode comes first by index, and with preparing set it applies immediately; the following
    // parameters are then decoded for the right mode.
    preparing = true;
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    preparing = false;
    // Snaps each ramp to its target, so the first block does not fade in from stale levels.
    for (BlockRamp* r : {&inputGain, &send, &feedback, &wet, &dry})
    {
        r->current = r->target;
        r->step = 0.0f;
    }

    currentDelay = previousDelay = targetDelay;
    delayCrossfade = 0.0f;
    helixLength = float(targetDelay);
    resetSweep();
    lastPhase = -1.0;
    highPass.setSampleRate(sr);
    spiralHighPass = SmoothedOnePole();
    spiralLowPass = SmoothedOnePole();
    if (currentMode == spiral)
        updateModeFilters(true);
    else
        highPass.setHighPass(true, 40.0f, 0.7f, 1.0f, sr);
    extraFeedback = 0.0f;
    quietCount = 99999999;
    hpSweepPosition = 0.0f;
    hpSweepLast = -1.0f;
    // The pattern engine's fade start is set at every engine start; until then no position
    // matches it.
    fadeStart = none;
    gateEnd = none;
    // Makes enginePlays false until an engine is started, whatever the wet level is.
    sliceEnd = stopped;
    gate = 1.0f;
    gateStep = 0.0f;
    return true;
}

// The flags are ignored and all timing is derived again. A slice engine already running goes on
// measuring its slices with engineSamplesPerBeat, latched at its start, so its loop points stay on
// the recorded material.
void DJDelay::tempoChanged(int32_t, float)
{
    takeTempo(streamInfo);
    updateModeTiming();
}

// startNow and rollEngine change targets in the middle of a block, after the block's steps have
// been worked out. Without this, dry and wet would keep their old slopes until the next block.
void DJDelay::recomputeMainIncrements()
{
    dry.startBlock(rampStep);
    wet.startBlock(rampStep);
}

// Opens the gate for a new slice, over 5 ms if it was closed and at once if it was practically
// open. The closing point is set only for gate lengths below 1: at 0.75, a step of 0.5 beats with
// 24000 samples per beat closes 9000 samples in.
void DJDelay::reopenGate(int64_t from, float beats)
{
    if (gate < 0.9f)
        gateStep = step5;
    else
    {
        gate = 1.0f;
        gateStep = 0.0f;
    }
    gateEnd = gateLength < 1.0f ? wrap(from + int64_t(beats * gateLength * samplesPerBeat)) : none;
}

// The head in use becomes the outgoing one and keeps moving while the new one fades in over 5 ms,
// which hides the jump. Callers compute slice ends after this call, since they count from the new
// play.
void DJDelay::restart(int64_t position)
{
    ++restartCount;
    outgoing = play;
    headCrossfade = 0.0f;
    headStep = step5;
    play = wrap(position);
}

// Fixes the loop that ends at the present write position and sets up the first slice. Tempo and
// trigger position are latched here, so later slices refer to the same stretch of the line
// although writeIndex keeps moving.
void DJDelay::startEngine()
{
    const int32_t m = currentMode;
    triggerWrite = writeIndex;
    engineSamplesPerBeat = samplesPerBeat;
    loopStart = wrap(writeIndex - fit(double(engineSamplesPerBeat) * loopBeats));
    repeatPoint = writeIndex;
    // These patterns use a loop of two thirds of a beat, and the closing repeats turn round
    // halfway, after one third. Wrapping the difference gives the loop length even when the loop
    // crosses the end of the line.
    if ((m == fillOut || m == trHelix) && patternChoice >= 9)
        repeatPoint = wrap(loopStart + wrap(writeIndex - loopStart) / 2);
    decayGain.target = decayGain.current = 1.0f;
    stepGain.target = stepGain.current = 1.0f;
    stepCount = -1;
    fadeStart = none;
    // Equal values make the update functions below believe a slice has just ended, which is how
    // the first one gets set up. The stepCount of -1 tells them it is the first.
    sliceEnd = play = 0;
    outgoing = 0;
    switch (m)
    {
    case fillOut:
    case trHelix:
        updatePatternSlice();
        break;
    case duckDown:
    case scaleDown:
    case scaleRide:
    case trDuckDown:
        updateScaleSlice();
        break;
    case helixOut:
        updateHelixOutSlice();
        break;
    default:
        break;
    }
    // The first slice holds the loop alone: the outgoing head reads the same place.
    outgoing = play;
}

// Called from inside the sample loop at the boundary. The order matters: active and rollRunning
// have to be set before configureMode reads them, and configureMode has to set gateLength before
// startEngine opens the first gate.
void DJDelay::startNow()
{
    latchedSamplesPerBeat = samplesPerBeat;
    active = true;
    pendingStart = false;
    resetSweep();
    rollRunning = false;
    loopAtStart = loopBeats;
    headCrossfade = 1.0f;
    headStep = 0.0f;
    gate = 1.0f;
    gateStep = 0.0f;
    triggerWrite = writeIndex;
    configureMode();
    const int32_t m = currentMode;
    // Recording runs on for 80 ms: a head fading out reads past the loop end for 5 ms, at up to 16
    // times normal speed.
    if (m == helixOut) sendTail = int32_t(sampleRate * 0.005f * 16.0f);
    if (m == fillOut || m == duckDown || m == scaleDown || m == scaleRide || m == helixOut ||
        m == trDuckDown || m == trHelix)
    {
        startEngine();
        recomputeMainIncrements();
    }
    if (m == timeSweep || m == trTimeSweep)
    {
        // The sweep starts from the first entry of its table.
        updateModeTiming();
        recomputeMainIncrements();
    }
    if (m == roll)
    {
        gate = 1.0f;
        gateStep = 0.0f;
    }
}

// Playback continues after switching off until the wet ramp has reached zero, so the mode fades
// instead of breaking off.
bool DJDelay::enginePlays() const
{
    return (active || wet.current > 0.0f) && sliceEnd != stopped;
}

void DJDelay::advanceGate()
{
    gate += gateStep;
    if (gate >= 1.0f)
    {
        gate = 1.0f;
        gateStep = 0.0f;
    }
    else if (gate <= 0.0f)
    {
        gate = 0.0f;
        gateStep = 0.0f;
    }
}

// Both heads move during a crossfade; afterwards the outgoing one is left standing until restart
// sets it again.
void DJDelay::twoHeadRead(float& l, float& r)
{
    if (headCrossfade < 1.0f)
    {
        const float c = headCrossfade;
        l = readLine(lineL.get(), play) * c + readLine(lineL.get(), outgoing) * (1.0f - c);
        r = readLine(lineR.get(), play) * c + readLine(lineR.get(), outgoing) * (1.0f - c);
        play = wrap(play + 1);
        outgoing = wrap(outgoing + 1);
        headCrossfade += headStep;
        if (headCrossfade > 1.0f)
        {
            headCrossfade = 1.0f;
            headStep = 0.0f;
        }
    }
    else
    {
        l = readLine(lineL.get(), play);
        r = readLine(lineR.get(), play);
        play = wrap(play + 1);
    }
}

void DJDelay::echoEngine(float xl, float xr, float& wl, float& wr)
{
    const int64_t w = writeIndex;
    float dl, dr;
    if (currentMode == helix)
    {
        const float target = float(targetDelay);
        // While the echo is audible the length glides at a limited rate, which bends the pitch.
        // With the wet level at zero nobody hears it, so the length jumps straight to the target.
        if (wet.current > 0.0f)
            helixLength += std::clamp(target - helixLength, -helixSlew, helixSlew);
        else
            helixLength = target;
        const int64_t n = int64_t(helixLength);
        // The fractional part blends in the next older sample: a length of 100.25 takes 0.75 of
        // the sample 100 back and 0.25 of the one 101 back.
        const float f = helixLength - float(n);
        dl = readLine(lineL.get(), w - n) * (1.0f - f) + readLine(lineL.get(), w - n - 1) * f;
        dr = readLine(lineR.get(), w - n) * (1.0f - f) + readLine(lineR.get(), w - n - 1) * f;
    }
    else
    {
        // The crossfade runs round every 20 ms even when nothing changes. A new targetDelay is
        // taken up at the end of a round, when the current delay has full weight; it then becomes
        // the previous one, so the output stays continuous and a change arriving mid-fade waits
        // its turn.
        delayCrossfade += step20;
        if (delayCrossfade > 1.0f)
        {
            delayCrossfade = 0.0f;
            previousDelay = currentDelay;
            currentDelay = targetDelay;
        }
        const float pc = delayCrossfade;
        dl = readLine(lineL.get(), w - currentDelay) * pc +
             readLine(lineL.get(), w - previousDelay) * (1.0f - pc);
        dr = readLine(lineR.get(), w - currentDelay) * pc +
             readLine(lineR.get(), w - previousDelay) * (1.0f - pc);
    }
    float vl, vr;
    const float s = send.current, fb = feedback.current;
    switch (currentMode)
    {
    case trHPEcho:
    {
        float hl, hr;
        // The filter sits in the feedback path, so each repeat passes it once more and gets
        // thinner as the cutoff rises.
        highPass.processStereoSmoothed(dl, dr, &hl, &hr);
        vl = s * xl + fb * hl;
        vr = s * xr + fb * hr;
        break;
    }
    case spiral:
    {
        float hl, hr;
        highPass.processStereoSmoothed(xl, xr, &hl, &hr);
        vl = s * hl + (fb + extraFeedback) * dl;
        vr = s * hr + (fb + extraFeedback) * dr;
        spiralLowPass.processStereo(vl, vr, &vl, &vr);
        float ul, ur;
        spiralHighPass.processStereo(vl, vr, &ul, &ur);
        vl = 0.5f * vl + 0.5f * ul;
        vr = 0.5f * vr + 0.5f * ur;
        const auto clip = [](float v)
        {
            // A soft limiter: y = a - a * a / 4 flattens out at 1 when a is 2, which keeps the
            // output within 0.9. An input of 0.9 gives 0.75 * 0.9 = 0.675. It is what bounds the
            // loop when the total feedback is above 1.
            const float z = v / 0.9f;
            const float a = std::fabs(z);
            float y;
            if (a > 2.0f)
                y = 1.0f;
            else if (a > 0.0f)
                y = a - 0.25f * a * a; // the knee of width 1 spans 0 … 2
            else
                y = 0.0f;
            return 0.9f * (z >= 0.0f ? y : -y);
        };
        vl = clip(vl);
        vr = clip(vr);
        // The extra feedback builds up while the left channel of the loop is louder than 0.05.
        // After 20 ms below that it falls back to 0, so the loop does not feed on near silence.
        // The counter stops at its cap and cannot overflow.
        if (std::fabs(vl) > 0.05f)
        {
            quietCount = 0;
            extraFeedback += (extraTarget - extraFeedback) * extraSmoothing;
        }
        else
        {
            if (quietCount >= quietLimit) extraFeedback += (0.0f - extraFeedback) * extraSmoothing;
            if (quietCount < 99999999) ++quietCount;
        }
        break;
    }
    case echo:
        vl = s * xl + fb * dl;
        vr = s * xr + fb * dr;
        compressor->processSamplePair(vl, vr);
        break;
    default:
        vl = s * xl + fb * dl;
        vr = s * xr + fb * dr;
        break;
    }
    lineL[size_t(w)] = vl;
    lineR[size_t(w)] = vr;
    writeIndex = wrap(w + 1);
    // The delayed signal goes out, not the new line content, so the input is first heard as an
    // echo one delay later.
    wl = dl;
    wr = dr;
}

// Plays the captured loop in rhythmic slices. The level is the product of gate, pattern fade, step
// gain and decay, each smoothed on its own so that none of them clicks.
void DJDelay::patternEngine(float xl, float xr, float& wl, float& wr)
{
    patternFade += patternFadeDelta;
    if (patternFade >= 1.0f)
    {
        patternFade = 1.0f;
        patternFadeDelta = 0.0f;
    }
    else if (patternFade <= 0.0f)
    {
        patternFade = 0.0f;
        patternFadeDelta = 0.0f;
    }
    advanceGate();
    wl = wr = 0.0f;
    if (enginePlays())
    {
        decayGain.current += (decayGain.target - decayGain.current) * 0.05f;
        stepGain.current += (stepGain.target - stepGain.current) * 0.05f;
        const float lv = gate * patternFade * stepGain.current * decayGain.current;
        float l, r;
        twoHeadRead(l, r);
        wl = l * lv;
        wr = r * lv;
        // Comes after the heads have moved by one sample. The slice logic tests play for equality,
        // so it must see each position exactly once.
        updatePatternSlice();
    }
    const int64_t w = writeIndex;
    if (!active)
    {
        lineL[size_t(w)] = xl * send.current;
        lineR[size_t(w)] = xr * send.current;
    }
    else if (sendTail > 0)
    {
        lineL[size_t(w)] = xl * send.current;
        lineR[size_t(w)] = xr * send.current;
        if (--sendTail == 0) send.target = 0.0f;
    }
    writeIndex = wrap(w + 1);
}

void DJDelay::updatePatternSlice()
{
    if (fadeStart != none && play == fadeStart) patternFadeDelta = -patternFadeStep;
    if (gateEnd != none && play == gateEnd) gateStep = -step5;
    // Closing phase: the loop repeats up to repeatPoint, each pass at 0.6 of the one before. The
    // first factor is applied on entry; the fifteenth takes the gain below 0.0005 and stops the
    // engine.
    if (sliceEnd == patternEnded)
    {
        if (play != repeatPoint) return;
        patternFade = 1.0f;
        patternFadeDelta = 0.0f;
        fadeStart = none;
        decayGain.target *= 0.6f;
        if (gate < 0.1f)
            gateStep = step5;
        else
        {
            gate = 1.0f;
            gateStep = 0.0f;
        }
        if (decayGain.target < 0.0005f)
        {
            play = 0;
            sliceEnd = stopped;
        }
        else
            restart(loopStart);
        return;
    }
    if (sliceEnd == stopped || play != sliceEnd) return;
    ++stepCount;
    restart(loopStart);
    const Pattern& pattern = patternTable[std::clamp(patternChoice, 0, 12)];
    const int32_t k = std::clamp(stepCount, 0, 24);
    const PatternStep& st = pattern.steps[k];
    // The bar choice of 3 and END share the value 3, but the second test is needed so that shorter
    // choices also stop at END.
    if (st.marker == barsValue || st.marker == 3)
    {
        sliceEnd = patternEnded;
        decayGain.target *= 0.6f;
        patternFade = 1.0f;
        patternFadeDelta = 0.0f;
        stepGain.target = 1.0f;
        fadeStart = none;
        reopenGate(loopStart, 0.5f);
        return;
    }
    stepGain.target = st.gain;
    sliceEnd = wrap(play + int64_t(engineSamplesPerBeat * st.length));
    const PatternStep& next = pattern.steps[std::min(k + 1, 24)];
    // When the next step is quieter than full level, this one fades out over its last 10 ms so the
    // gain change falls in silence. Steps that start a closing phase are excepted, as their own
    // gain is not used.
    fadeStart =
        (next.marker != barsValue && next.marker != 3 && next.gain < 1.0f) ? wrap(sliceEnd - tenMs) : none;
    if (patternFade < 0.1f)
        patternFadeDelta = patternFadeStep;
    else
    {
        patternFade = 1.0f;
        patternFadeDelta = 0.0f;
    }
    reopenGate(loopStart, st.length);
}

// Changes pitch without changing rhythm: play advances one sample at a time and counts the slice,
// while the offset adds the extra movement, so the real reading speed is 1 + increment. An
// increment of -0.056 reads about a semitone lower.
void DJDelay::scaleEngine(float xl, float xr, float& wl, float& wr)
{
    wl = wr = 0.0f;
    if (enginePlays())
    {
        headFade += headFadeStep;
        if (headFade > 1.0f)
        {
            headFade = 1.0f;
            headFadeStep = 0.0f;
        }
        advanceGate();
        const int64_t i1 = int64_t(std::floor(double(play) + double(offset1)));
        const int64_t i2 = int64_t(std::floor(double(outgoing) + double(offset2)));
        const float f1 = headFade * amplitude1, f2 = (1.0f - headFade) * amplitude2;
        wl = (readLine(lineL.get(), i1) * f1 + readLine(lineL.get(), i2) * f2) * gate;
        wr = (readLine(lineR.get(), i1) * f1 + readLine(lineR.get(), i2) * f2) * gate;
        play = wrap(play + 1);
        outgoing = wrap(outgoing + 1);
        updateScaleSlice();
        offset1 += increment1;
        offset2 += increment2;
    }
    else
    {
        gate = 1.0f;
        gateStep = 0.0f;
    }
    const int64_t w = writeIndex;
    if (!active)
    {
        lineL[size_t(w)] = xl * send.current;
        lineR[size_t(w)] = xr * send.current;
    }
    writeIndex = wrap(w + 1);
}

void DJDelay::updateScaleSlice()
{
    if (sliceEnd == stopped || play != sliceEnd) return;
    const int32_t m = currentMode;
    const bool duck = m == duckDown || m == trDuckDown;
    const float spb = engineSamplesPerBeat;
    // Taken at the start of a pass, so a turn of param1 cannot change step length or repeat count
    // halfway through one.
    const auto latch = [&]
    {
        const int32_t choice = time8.normalisedToIndex(param1Value);
        passLoop = beats8[choice];
        passStep = stepBeats8[choice];
        passRepeats = repeats8[choice];
    };
    const auto scaleRatio = [&](int32_t index)
    {
        if (m == scaleDown)
        {
            const Scale& s = scaleDownScales[std::clamp(scale4Choice, 0, 3)];
            return ratioOf(s.intervals[index % s.steps]);
        }
        const Scale& s = scaleRideScales[std::clamp(scale5Choice, 0, 4)];
        return ratioOf(s.intervals[index % s.steps]);
    };
    const auto scaleSteps = [&]
    {
        return m == scaleDown ? scaleDownScales[std::clamp(scale4Choice, 0, 3)].steps
                              : scaleRideScales[std::clamp(scale5Choice, 0, 4)].steps;
    };
    if (stepCount < 0)
    {
        ++restartCount;
        stepCount = 0;
        scaleIndex = 0;
        const float r = duck ? semitoneDown : scaleRatio(0);
        increment1 = increment2 = r - 1.0f;
        offset1 = offset2 = 0.0f;
        headFade = 1.0f;
        headFadeStep = 0.0f;
        amplitude1 = amplitude2 = 1.0f;
        latch();
        loopStart = wrap(triggerWrite - fit(double(spb) * passLoop));
        play = loopStart;
        outgoing = play;
        // The first slice ends 10 ms early. Later slices start that much ahead of their beat, so
        // their 10 ms fade-in is finished when the beat arrives.
        sliceEnd = wrap(play + int64_t(passStep * spb) - tenMs);
        reopenGate(play, passStep);
        return;
    }
    ++stepCount;
    if (stepCount >= passRepeats)
    {
        stepCount = 0;
        // Speeds multiply, so the conversion goes through 1 + increment. Each pass is a semitone
        // lower: 0.944, then 0.891, and so on.
        if (duck)
            increment1 = (1.0f + increment1) * semitoneDown - 1.0f;
        else
        {
            scaleIndex = (scaleIndex + 1) % scaleSteps();
            increment1 = (1.0f + increment1) * scaleRatio(scaleIndex) - 1.0f;
        }
    }
    // Hands speed, offset and level of the current head to the outgoing one before they are
    // replaced, so the old slice fades out unchanged.
    offset2 = offset1;
    increment2 = increment1;
    amplitude2 = amplitude1;
    offset1 = 0.0f;
    headFade = 0.0f;
    headFadeStep = step10;
    outgoing = play;
    // The ducking modes fade at the rate chosen by param2 and scaleDown loses 6 % per slice,
    // falling below the limit after about 123. scaleRide keeps full level and therefore runs until
    // it is switched off.
    amplitude1 *= duck ? repeatDecays[nineIndex] : (m == scaleDown ? 0.94f : 1.0f);
    if (amplitude1 < 0.0005f)
    {
        play = 0;
        sliceEnd = stopped;
        return;
    }
    ++restartCount;
    if (stepCount == 0)
    {
        latch();
        loopStart = wrap(triggerWrite - fit(double(spb) * passLoop));
    }
    const float sr = rateOrDefault(sampleRate);
    // Starts before the step position by the distance the head covers in 10 ms at its new speed,
    // so it arrives at the step exactly when the crossfade ends.
    play = wrap(loopStart - int64_t((1.0f + increment1) * 0.01f * sr) +
                int64_t(float(stepCount) * passStep * spb));
    sliceEnd = wrap(play + int64_t(passStep * spb));
    if (stepCount == 0) reopenGate(play, passStep);
}

// With passing false, only the remaining tail is recorded. The write position moves on in any
// case.
inline void DJDelay::writeInput(bool passing, float xl, float xr)
{
    const int64_t w = writeIndex;
    if (passing)
    {
        lineL[size_t(w)] = xl;
        lineR[size_t(w)] = xr;
    }
    else if (sendTail > 0)
    {
        lineL[size_t(w)] = xl;
        lineR[size_t(w)] = xr;
        --sendTail;
    }
    writeIndex = wrap(w + 1);
}

void DJDelay::helixOutEngine(float xl, float xr, float& wl, float& wr)
{
    wl = wr = 0.0f;
    if (enginePlays())
    {
        // The factor is 1 while the speed is still climbing and changes to a fall of 20 dB per
        // second afterwards, which reaches the limit of 0.0005 after about 3.3 seconds.
        repeatAmplitude *= repeatDecay;
        if (repeatAmplitude < 0.0005f)
        {
            repeatAmplitude = 0.0f;
            repeatDecay = 0.0f;
            sliceEnd = stopped;
        }
        else
        {
            const int64_t i1 = int64_t(std::floor(double(play) + double(offset1)));
            const int64_t i2 = int64_t(std::floor(double(outgoing) + double(offset2)));
            const float c = headCrossfade;
            wl = (readLine(lineL.get(), i1) * c + readLine(lineL.get(), i2) * (1.0f - c)) * repeatAmplitude;
            wr = (readLine(lineR.get(), i1) * c + readLine(lineR.get(), i2) * (1.0f - c)) * repeatAmplitude;
            play = wrap(play + 1);
            outgoing = wrap(outgoing + 1);
            updateHelixOutSlice();
            offset1 += increment1;
            offset2 += increment2;
            headCrossfade += headStep;
            if (headCrossfade > 1.0f)
            {
                headCrossfade = 1.0f;
                headStep = 0.0f;
            }
        }
    }
    writeInput(!active, xl, xr);
}

void DJDelay::updateHelixOutSlice()
{
    if (sliceEnd == stopped || play != sliceEnd) return;
    const float share = glideShares[nineIndex];
    const bool first = stepCount < 0;
    if (first)
    {
        stepCount = 0;
        timeFactor = (timeFactorTarget - 1.0f) * share + 1.0f;
        increment1 = increment2 = 1.0f / timeFactor - 1.0f;
        offset1 = offset2 = 0.0f;
        repeatAmplitude = 1.0f;
        repeatDecay = 1.0f;
    }
    else
    {
        ++stepCount;
        // With target 0.25 and share 0.7 the factor runs 0.475, 0.3175, 0.270, 0.256. The last is
        // within 5 % of the target (below 0.2625), so the fade-out begins with the fourth slice.
        timeFactor += (timeFactorTarget - timeFactor) * share;
        increment2 = increment1;
        offset2 = offset1;
        increment1 = 1.0f / timeFactor - 1.0f;
        offset1 = 0.0f;
        if (timeFactorTarget * 1.05f > timeFactor) repeatDecay = decayPerSecond;
    }
    const float spb = engineSamplesPerBeat;
    loopStart = wrap(triggerWrite - fit(double(spb) * loopBeats));
    restart(loopStart);
    if (first) outgoing = loopStart;
    // play counts output samples, so the loop length is divided by the speed: each slice covers
    // the whole loop in less time. At a factor of 0.475 a loop of 24000 samples lasts about 11400.
    sliceEnd = wrap(play + int64_t(spb * loopBeats / (1.0f + increment1)) - 1);
}

void DJDelay::rollEngine(float xl, float xr, float& wl, float& wr, float& dryFactor, double blockPosition)
{
    wl = wr = 0.0f;
    if (active && !rollRunning)
    {
        gate = 1.0f;
        // Waits until the stream position has passed one loop length, as a loop could otherwise
        // reach back before the start of the recording. Input is recorded as usual until then. The
        // test uses the position at the start of the block.
        if (blockPosition > double(loopBeats))
        {
            engineSamplesPerBeat = samplesPerBeat;
            send.target = send.current = 0.0f;
            send.step = 0.0f;
            dry.target = down(depth);
            wet.target = up(depth) * inputGain.target;
            recomputeMainIncrements();
            rollRunning = true;
            triggerWrite = writeIndex;
            loopStart = wrap(writeIndex - fit(double(loopBeats) * engineSamplesPerBeat));
            // Equal values make updateRollSlice set up its first slice; the outgoing head is then
            // put on the same place, so the first crossfade is inaudible.
            play = sliceEnd = 0;
            gate = 1.0f;
            gateStep = 0.0f;
            headCrossfade = 1.0f;
            headStep = 0.0f;
            updateRollSlice();
            outgoing = play;
        }
    }
    if (rollRunning)
    {
        if (enginePlays())
        {
            advanceGate();
            float l, r;
            twoHeadRead(l, r);
            wl = l * gate;
            wr = r * gate;
            updateRollSlice();
        }
        else
        {
            gate = 1.0f;
            gateStep = 0.0f;
        }
    }
    writeInput(!active || !rollRunning, xl, xr);
    advanceGate();
    dryFactor = gate + (1.0f - gate) * dry.current;
}

void DJDelay::updateRollSlice()
{
    if (gateEnd != none && play == gateEnd) gateStep = -step5;
    if (play != sliceEnd) return;
    const float spb = engineSamplesPerBeat;
    // The loop start stays at the longer of the initial and the present length before the trigger.
    // A roll begun at 1 beat and shortened to 1/4 repeats the first quarter of that beat, not the
    // last. A new length takes effect when the running slice ends.
    const float longest = std::max(loopBeats, loopAtStart);
    loopStart = wrap(triggerWrite - fit(double(spb) * longest));
    restart(loopStart);
    sliceEnd = wrap(loopStart + fit(double(spb) * loopBeats));
    reopenGate(loopStart, loopBeats);
}

// Takes over a waiting mode, prepares the ramps, runs the engine per sample into scratch buffers
// and then filters and mixes. Outputs are written after all input has been read, so both may share
// the same buffers. Without prepared lines or with a null channel it returns with the outputs
// untouched.
int64_t DJDelay::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                         int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    if (inputs == nullptr || outputs == nullptr || inputs[0] == nullptr || inputs[1] == nullptr ||
        outputs[0] == nullptr || outputs[1] == nullptr || !lineL || lineLength <= 0)
        return 0;
    // The scratch buffers hold blockAllocated samples, so a longer request is cut to that size.
    frames = std::clamp<int64_t>(frames, 0, int64_t(blockAllocated));
    const float sr = rateOrDefault(sampleRate);

    // The new mode is set first because the three calls after it read currentMode. Clearing the
    // lines keeps echoes of the old mode from being replayed by the new one.
    if (requestedMode != currentMode && !active && !pendingStart && !triggered)
    {
        currentMode = requestedMode;
        armed = false;
        configureMode();
        updateModeTiming();
        updateModeFilters(false);
        clearLines();
        if (currentMode != helix) helixLength = float(targetDelay);
    }

    inputGain.startBlock(rampStep);
    send.startBlock(rampStep);
    // Lets the dry remainder of Helix Out fade along with its repeats, one step per block.
    if (dryDecay) dry.target *= repeatAmplitude;
    dry.startBlock(rampStep);
    wet.startBlock(rampStep);
    feedback.startBlock(rampStep);

    const double blockPosition =
        streamInfo != nullptr && std::isfinite(streamInfo->position) ? streamInfo->position : 0.0;
    const double beatPerFrame = double(beatsPerSampleValue);
    const int32_t m = currentMode;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    for (int64_t i = 0; i < frames; ++i)
    {
        const double b = blockPosition + double(i) * beatPerFrame;
        inputGain.current += inputGain.step;
        send.current += send.step;
        feedback.current += feedback.step;
        wet.current += wet.step;
        dry.current += dry.step;

        if (m == helix && helixRelease)
        {
            // Moves the targets by a full unit per second; the ramps pick them up at the next
            // block. When the wet signal is gone the send opens again.
            dry.target = std::min(1.0f, dry.target + 1.0f / sr);
            wet.target = std::max(0.0f, wet.target - 1.0f / sr);
            if (wet.current <= 0.0f)
            {
                wet.current = 0.0f;
                helixRelease = false;
                send.target = 1.0f;
                feedback.target = 0.0f;
                // If param2 had set the time, param1 is applied again, which brings the delay back
                // to a beat length.
                if (helixFromParam2) setParameter(param1, values[param1]);
            }
        }
        if ((m == timeSweep || m == trTimeSweep) && active && sweepTime < sweepTarget)
        {
            const double phase = std::fmod(b, 0.125);
            // A tick is the jump from the upper to the lower half of an eighth of a beat.
            // Comparing halves finds it even though no sample falls exactly on the boundary.
            if (phase < 0.0625 && sweepLastPhase > 0.0625)
            {
                sweepPosition += sweepRate;
                const int32_t pos = int32_t(sweepPosition);
                if (pos >= 52 && pos <= 95)
                {
                    const float t = std::max(sweepTable(pos), 1e-6f);
                    // Lets in less input as the delay grows, since longer loops need less to stay
                    // full: a length of 0.5 gives 0.75, 1 gives 0.4375 and 4 gives about 0.12.
                    const float u = 1.0f - 0.25f / t;
                    send.target = 1.0f - u * u;
                }
                updateModeTiming();
            }
            sweepLastPhase = phase;
        }
        if (m == trHPEcho && triggered)
        {
            hpSweepPosition += hpSweepStep;
            updateModeFilters(false);
        }
        if (pendingStart)
        {
            bool start = false;
            if (pendingToLoop)
            {
                const double loop = std::max(double(loopBeats), 1e-6);
                const double phase = std::fmod(b, loop);
                if (!accumulatorStarted)
                {
                    // Demands nearly a whole loop before starting, with credit for a press early
                    // in one. For a loop of 1 beat, a press at phase 0.3 starts at the next
                    // boundary (0.3 + 0.7), while one at 0.7 counts from 0, has just 0.3 there and
                    // waits for the boundary after it.
                    beatAccumulator = phase < loop / 2 ? phase : 0.0;
                    accumulatorStarted = true;
                }
                beatAccumulator += beatPerFrame;
                start = phase < loop / 2 && beatAccumulator >= 0.99 * loop && lastPhase > loop / 2;
                lastPhase = phase;
            }
            else
            {
                const double stepBeats = std::max(double(quantiseStep), 1e-6);
                const double phase = std::fmod(b, stepBeats);
                start = phase < stepBeats / 2 && lastPhase > stepBeats / 2;
                lastPhase = phase;
            }
            if (start)
            {
                // Invalidates the phase so the next pending start cannot mistake an old value for
                // a boundary crossing.
                lastPhase = -1.0;
                startNow();
            }
        }

        const float xl = inL[i] * inputGain.current;
        const float xr = inR[i] * inputGain.current;
        float wl = 0.0f, wr = 0.0f, dryFactor = 1.0f;
        switch (m)
        {
        case fillOut:
        case trHelix:
            patternEngine(xl, xr, wl, wr);
            break;
        case duckDown:
        case scaleDown:
        case scaleRide:
        case trDuckDown:
            scaleEngine(xl, xr, wl, wr);
            break;
        case helixOut:
            helixOutEngine(xl, xr, wl, wr);
            break;
        case roll:
            rollEngine(xl, xr, wl, wr, dryFactor, blockPosition);
            break;
        default:
            echoEngine(xl, xr, wl, wr);
            break;
        }
        wetL[size_t(i)] = wl * wet.current;
        wetR[size_t(i)] = wr * wet.current;
        dryL[size_t(i)] = xl * dryFactor * dry.current;
        dryR[size_t(i)] = xr * dryFactor * dry.current;
    }

    float* wets[2] = {wetL.get(), wetR.get()};
    // Only the wet signal is filtered, in place; the dry signal is added afterwards and keeps its
    // full range.
    sweepFilter.process(wets, wets, frames);
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int64_t i = 0; i < frames; ++i)
    {
        outL[i] = wetL[size_t(i)] + dryL[size_t(i)];
        outR[i] = wetR[size_t(i)] + dryR[size_t(i)];
    }

    // A NaN or an infinity that reached the line would repeat for good: clear it.
    if (frames > 0 && !(std::isfinite(outL[frames - 1]) && std::isfinite(outR[frames - 1]) &&
                        std::isfinite(lineL[size_t(wrap(writeIndex - 1))]) &&
                        std::isfinite(lineR[size_t(wrap(writeIndex - 1))])))
    {
        clearLines();
        highPass.reset();
        spiralHighPass = SmoothedOnePole();
        spiralLowPass = SmoothedOnePole();
        // The two one-pole filters have just been replaced by fresh ones without coefficients, and
        // spiral needs them set before the next sample.
        if (currentMode == spiral) updateModeFilters(true);
        compressor->prepare(nullptr);
        extraFeedback = 0.0f;
        std::fill(outL, outL + frames, 0.0f);
        std::fill(outR, outR + frames, 0.0f);
    }

    word &= ~flagOutputSilent;
    // While the input is silent but the output still sounds, the countdown is set back to the full
    // tail, so it starts running only after the echoes have died away.
    if ((word & flagInputSilent) != 0 && !isSilent(outputs, frames, offset, 2)) tailCountdown = tailLength;
    return 0;
}
} // namespace Duzar::Ruzave

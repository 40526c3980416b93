/*
 * Turns normalised 0 to 1 parameter values into the pitches, rates, levels and routings the synth
 * works with, and describes each parameter for display. A change enters setParameter, is clamped
 * and stored in values, then goes to applyParameter, whose switch writes the derived members. Some
 * results depend on several rows, so a case may send another row through setParameter again. The
 * display types have to follow the same curves as that switch. Where a row's meaning depends on a
 * mode, typeFor picks the fitting type and getParameterDescriptor hands it out in the engine's own
 * copy of the row.
 */
#include "dsp/foundation/PitchConstants.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/synthengines/voicemanaged/analoguepoly/AnaloguePoly.h"
#include "dsp/synthengines/voicemanaged/analoguepoly/AnaloguePolyTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Duzar::Ruzave
{
// ---- own types --------------------------------------------------------------------------------

float AnaloguePolyWarpedExp::normalisedToValue(float x) const
{
    // Bends the knob before the exponential law so that it moves slowly around the middle. The
    // points 0, 0.5 and 1 stay put, while x = 0.25 gives u = -0.5 and w = 0.375. envelopeRate
    // applies the same bend through bipolarSquare, so the two must change together.
    const float u = 2.0f * x - 1.0f;
    const float w = (u * std::fabs(u) + 1.0f) * 0.5f;
    return vqParameterTypeExp::normalisedToValue(w);
}

float AnaloguePolyWarpedExp::textToNormalised(const char* text, float current) const
{
    const float y = vqParameterTypeExp::textToNormalised(text, current);
    // When the base parse yields the current position, that position is already in knob terms.
    // Unbending it as well would move the knob although the text asked for no change.
    if (y == current) return current;
    // Inverse of the bend in normalisedToValue: the square root undoes the square and the sign is
    // put back by hand. A parsed y of 0.375 gives u = -0.25, root 0.5 and a knob position of 0.25.
    const float u = 2.0f * y - 1.0f;
    const float root = std::sqrt(std::fabs(u));
    return ((u < 0.0f ? -root : root) + 1.0f) * 0.5f;
}

// The base name travels in the slot where other float types pass a printf format. valueToText
// prints it through "%s", as plain text, for the lowest position.
AnaloguePolyPlenumWave::AnaloguePolyPlenumWave(const char* baseName)
    : vqParameterTypeFloat(baseName, "", 0.0f, 300.0f)
{
    setFlag(true);
}

void AnaloguePolyPlenumWave::valueToText(char* text, size_t size, float x) const
{
    if (text == nullptr || size == 0) return;
    // Rounds to one of 301 steps, where 0, 100, 200 and 300 are the pure waves and the steps
    // between are blends. A value of 0.334 gives 100.7 before the cast, so it reads "Saw".
    const int32_t b = int32_t(300.0f * x + 0.5f);
    if (b <= 0)
        std::snprintf(text, size, "%s", format);
    else if (b == 100)
        std::snprintf(text, size, "Saw");
    else if (b == 200)
        std::snprintf(text, size, "Square");
    else if (b >= 300)
        std::snprintf(text, size, "1%% Pulse");
    else
    {
        // The hundreds tell which wave is being approached and the remainder how far. Step 150
        // reads "50% Square". In the last third the remainder is shown as a pulse width shrinking
        // from 50: step 250 reads "25% Pulse" and step 299 reads "1% Pulse".
        const int32_t q = b / 100;
        const int32_t r = b % 100;
        if (q == 0)
            std::snprintf(text, size, "%d%% Saw", r);
        else if (q == 1)
            std::snprintf(text, size, "%d%% Square", r);
        else
            std::snprintf(text, size, "%d%% Pulse", 50 - r / 2);
    }
}

namespace
{
// The position in this list is also the voice count, except that the first two entries both mean
// one voice. applyParameter relies on that order, so an entry inserted in the middle would shift
// the counts.
const vqParameterTypeString voiceList4("Legato|Retrigger|2 Voices|3 Voices|4 Voices", -1);
const vqParameterTypeString voiceList10(
    "Legato|Retrigger|2 Voices|3 Voices|4 Voices|5 Voices|6 Voices|7 Voices|8 Voices|9 Voices|10 Voices", -1);
const vqParameterTypeOnOff onOffType;
const vqParameterTypeString quadOnOffList("Off|On", -1);
const vqParameterTypeString syncOnOffList("Off|On", -1);
const vqParameterTypeInt bendRangeType("%d", nullptr, 0, 12);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeBiPercent wheelBiPercentType("%+.0f", "%", -100.0f, 100.0f);
const AnaloguePolyWarpedExp envelopeTimeType;
const vqParameterTypeString osc1OctaveList("Wide|32'|16'|8'|4'|2'", -1);
const vqParameterTypeString osc2OctaveList("LFO|32'|16'|8'|4'|2'", -1);
// Range and squared curve have to agree with AnaloguePoly::cents, which computes the pitch the
// engine really uses.
const vqParameterTypeBiSquared fineType("%.2f", "", -12.0f, 12.0f);
// Linear over 70 semitones each way, matching the formula applied to oscillator 1 while its octave
// is on "Wide".
const vqParameterTypeFloat wideFineType("%.2f", "semi", -70.0f, 70.0f);
// Matches the 19.99 * v * v + 0.01 law that oscillator 2 uses while its octave is on "LFO".
const vqParameterTypeSquared lfoFineType("%.2f", "Hz", 0.01f, 20.0f);
const AnaloguePolyPlenumWave triangleWaveType("Tri");
const AnaloguePolyPlenumWave noiseWaveType("Noise");
const vqParameterTypeInt phaseType("%d", "degrees", 0, 360);
const vqParameterTypeFloat eqGainType("%.f", "dB", -48.0f, 48.0f);
const vqParameterTypeSquared startTimeType("%.0f", "ms", 0.0f, 5000.0f);
const vqParameterTypeFloat slopeType("%.0f", "dB/oct", 0.0f, 24.0f);
const vqParameterTypedB ampLevelType("%+.1f", "dB", -100.0f, 12.0f);
const vqParameterTypePlenumLFOFade fadeType;
const vqParameterTypeString syncRateList(
    "8/4|6/4|5/4|4/4|7/8|3/4|5/8|2/4|1/4D|1/2T|1/4|1/8D|1/4T|1/8|1/16D|1/8T|1/16|1/32D|1/16T|1/32", -1);
const vqParameterTypeSquared freeRateType("%.2f", "Hz", 0.01f, 20.0f);
const vqParameterTypeString env3DestinationList("Off|Pitch|Osc 2 Pitch|LFO 1 Rate|LFO 2 Rate|Quad Detune|Osc "
                                                "1 Shape|Osc 2 Shape|Osc 1 Level|Osc 2 Level|Ring Level",
                                                -1);
const vqParameterTypeString lfo1DestinationList("Off|Pitch|Filter|Level|Pan", -1);
const vqParameterTypeString modSourceList("Filter Env|Amp Env|Osc 1|Osc 2", -1);
// The mod slots store the position in this list plus one, and modulationScale switches on that
// number, so reordering entries changes the scaling as well as the target.
const vqParameterTypeString modDestinationList("Pitch|Osc 1 Shape|Osc 2 Shape|Osc 1 Pitch|Osc 2 "
                                               "Pitch|LPF|Quad Detune|Osc 2 EQ Freq|Osc 2 EQ Gain|Ring Level",
                                               -1);
const vqParameterTypeString lfoShapeList("Sine|Square|Saw Up|Saw Down|Pump|S & H|Drift", -1);
// Entries from position 2 on are shape targets with a signed depth. typeFor and applyRouting both
// depend on that split, and the controller list below keeps the same positions for its shape
// entries.
const vqParameterTypeString velocityDestinationList("Amp|Cutoff|Osc 1 Shape|Osc 2 Shape|Osc 1 & 2 Shape", -1);
const vqParameterTypeString
    controllerDestinationList("LFO 1 Depth|Cutoff|Osc 1 Shape|Osc 2 Shape|Osc 1 & 2 Shape", -1);

using P = AnaloguePoly::Parameter;
// Rows are looked up by position with the Parameter value as index, so their order must equal the
// enum's order. The type given here is the starting one; for the rows listed in typeFor, each
// engine substitutes its own choice.
const vqParameterDescriptor analoguePolyParameters[AnaloguePoly::parameterCount] = {
    {"Polyphony", "Polyphony", &voiceList4, nullptr, P::pPolyphony, 0, 1.0f, 0},
    {"GlideAll", "Glide All", &onOffType, nullptr, P::pGlideAll, 0, 0.0f, 0},
    {"PitchBendRange", "Bend Range", &bendRangeType, nullptr, P::pPitchBendRange, 0, 0.2f, 0},
    {"Doubling", "Doubling", &onOffType, nullptr, P::pDoubling, 0, 1.0f, 0},
    {"DoublingDetune", "Doubling Detune", &percentType, nullptr, P::pDoublingDetune, 0, 0.25f, 0},
    {"GlideTime", "Glide Time", &envelopeTimeType, nullptr, P::pGlideTime, 0, 0.1f, 0},
    {"Osc1Range", "Osc 1 Octave", &osc1OctaveList, nullptr, P::pOsc1Range, 1, 0.6f, 0},
    {"Osc1Fine", "Osc 1 Fine", &fineType, nullptr, P::pOsc1Fine, 1, 0.5f, 0},
    {"Osc1Shape", "Osc 1 Shape", &triangleWaveType, nullptr, P::pOsc1Shape, 1, 0.334f, 0},
    {"Osc1EnvShape", "Osc 1 F-Env to Shape", &biPercentType, nullptr, P::pOsc1EnvShape, 1, 0.5f, 0},
    {"Osc1Quad", "Osc 1 Quad", &quadOnOffList, nullptr, P::pOsc1Quad, 1, 0.0f, 0},
    {"Osc1QuadDetune", "Quad Detune", &percentType, nullptr, P::pOsc1QuadDetune, 1, 0.25f, 0},
    {"SubOscShape", "Sub Osc Shape", &triangleWaveType, nullptr, P::pSubOscShape, 1, 0.334f, 0},
    {"Osc2Range", "Osc 2 Octave", &osc2OctaveList, nullptr, P::pOsc2Range, 1, 0.6f, 0},
    {"Osc2Fine", "Osc 2 Fine", &fineType, nullptr, P::pOsc2Fine, 1, 0.5f, 0},
    {"Osc2MicroDetune", "Osc 2 Micro Detune", &percentType, nullptr, P::pOsc2MicroDetune, 1, 0.25f, 0},
    {"Osc2Shape", "Osc 2 Shape", &noiseWaveType, nullptr, P::pOsc2Shape, 1, 0.334f, 0},
    {"Osc2EnvShape", "Osc 2 F-Env to Shape", &biPercentType, nullptr, P::pOsc2EnvShape, 1, 0.5f, 0},
    {"Osc2Sync", "Osc 2 Sync", &onOffType, nullptr, P::pOsc2Sync, 1, 0.0f, 0},
    {"Osc2Phase", "Osc 2 Phase", &phaseType, nullptr, P::pOsc2Phase, 1, 0.0f, 0},
    {"VoiceEQGain", "Osc 2 EQ Gain", &eqGainType, nullptr, P::pVoiceEQGain, 1, 0.5f, 0},
    {"VoiceEQFreq", "Osc 2 EQ Freq", &analoguePolyEqFrequencyType, nullptr, P::pVoiceEQFreq, 1, 0.6f, 0},
    {"VoiceEQKeytrack", "Osc 2 EQ Keytrack", &percentType, nullptr, P::pVoiceEQKeytrack, 1, 0.0f, 0},
    {"VoiceEQDrive", "Osc 2 EQ Drive", &percentType, nullptr, P::pVoiceEQDrive, 1, 0.0f, 0},
    {"MixOsc1", "Osc 1 Level", &percentType, nullptr, P::pMixOsc1, 1, 1.0f, 0},
    {"MixOsc2", "Osc 2 Level", &percentType, nullptr, P::pMixOsc2, 1, 1.0f, 0},
    {"MixSubOsc", "Sub Osc Level", &percentType, nullptr, P::pMixSubOsc, 1, 0.0f, 0},
    {"MixRing", "Ring Mod Level", &percentType, nullptr, P::pMixRing, 1, 0.0f, 0},
    {"MixDrive", "Mixer Drive", &percentType, nullptr, P::pMixDrive, 1, 0.0f, 0},
    {"LpfCutoff", "LPF Cutoff", &percentType, nullptr, P::pLpfCutoff, 2, 1.0f, 0},
    {"LpfReso", "LPF Reso", &percentType, nullptr, P::pLpfReso, 2, 0.0f, 0},
    {"LpfSlope", "LPF Slope", &slopeType, nullptr, P::pLpfSlope, 2, 1.0f, 0},
    {"LpfDrive", "LPF Saturation", &percentType, nullptr, P::pLpfDrive, 2, 0.0f, 0},
    {"LpfEnv", "LPF Env", &biPercentType, nullptr, P::pLpfEnv, 2, 0.5f, 0},
    {"LpfKey", "LPF Keytrack", &percentType, nullptr, P::pLpfKey, 2, 1.0f, 0},
    {"Env1Att", "Filter Attack", &envelopeTimeType, nullptr, P::pEnv1Att, 3, 0.0f, 0},
    {"Env1Dec", "Filter Decay", &envelopeTimeType, nullptr, P::pEnv1Dec, 3, 0.5f, 0},
    {"Env1Sus", "Filter Sustain", &percentType, nullptr, P::pEnv1Sus, 3, 0.0f, 0},
    {"Env1Rel", "Filter Release", &envelopeTimeType, nullptr, P::pEnv1Rel, 3, 0.25f, 0},
    {"Env2Att", "Amp Attack", &envelopeTimeType, nullptr, P::pEnv2Att, 3, 0.0f, 0},
    {"Env2Dec", "Amp Decay", &envelopeTimeType, nullptr, P::pEnv2Dec, 3, 0.5f, 0},
    {"Env2Sus", "Amp Sustain", &percentType, nullptr, P::pEnv2Sus, 3, 1.0f, 0},
    {"Env2Rel", "Amp Release", &envelopeTimeType, nullptr, P::pEnv2Rel, 3, 0.0f, 0},
    {"Env3StartLevel", "Env 3 Start Level", &biPercentType, nullptr, P::pEnv3StartLevel, 3, 0.5f, 0},
    {"Env3AttackTime", "Env 3 Start Time", &startTimeType, nullptr, P::pEnv3AttackTime, 3, 0.0f, 0},
    {"Env3Slope1", "Env 3 Slope Hold", &biPercentType, nullptr, P::pEnv3Slope1, 3, 0.5f, 0},
    {"Env3Slope2", "Env 3 Slope Release", &biPercentType, nullptr, P::pEnv3Slope2, 3, 0.5f, 0},
    {"Env3Dest", "Env 3 Destination", &env3DestinationList, nullptr, P::pEnv3Dest, 3, 0.0f, 0},
    {"LFO1Dest", "LFO 1 Dest", &lfo1DestinationList, nullptr, P::pLFO1Dest, 4, 0.333f, 0},
    {"LFO1Depth", "LFO 1 Depth", &percentType, nullptr, P::pLFO1Depth, 4, 0.0f, 0},
    {"LFO1DepthFade", "LFO 1 Depth Fade", &fadeType, nullptr, P::pLFO1DepthFade, 4, 0.5f, 0},
    {"ModLfoMode", "LFO 1 Sync", &syncOnOffList, nullptr, P::pModLfoMode, 4, 0.0f, 0},
    {"ModLfoRate", "LFO 1 Rate", &freeRateType, nullptr, P::pModLfoRate, 4, 0.524f, 0},
    {"ModLfoShape", "LFO 1 Shape", &lfoShapeList, nullptr, P::pModLfoShape, 4, 0.0f, 0},
    {"Mod1Dest", "Mod Dest", &modDestinationList, nullptr, P::pMod1Dest, 4, 0.0f, 0},
    {"Mod1Source", "Mod Source", &modSourceList, nullptr, P::pMod1Source, 4, 0.0f, 0},
    {"Mod1Depth", "Mod Depth", &biPercentType, nullptr, P::pMod1Depth, 4, 0.5f, 0},
    {"Mod2Dest", "LFO 2 Dest", &modDestinationList, nullptr, P::pMod2Dest, 4, 1.0f, 0},
    {"Mod2Depth", "LFO 2 Depth", &percentType, nullptr, P::pMod2Depth, 4, 0.0f, 0},
    {"LFO2DepthFade", "LFO 2 Depth Fade", &fadeType, nullptr, P::pLFO2DepthFade, 4, 0.5f, 0},
    {"ModLfo2Mode", "LFO 2 Sync", &syncOnOffList, nullptr, P::pModLfo2Mode, 4, 0.0f, 0},
    {"ModLfo2Rate", "LFO  2 Rate", &freeRateType, nullptr, P::pModLfo2Rate, 4, 0.524f, 0},
    {"ModLfo2Shape", "LFO 2 Shape", &lfoShapeList, nullptr, P::pModLfo2Shape, 4, 0.0f, 0},
    {"AmpShape", "Amp Shape", &percentType, nullptr, P::pAmpShape, 5, 0.0f, 0},
    {"AmpLevel", "Amp Level", &ampLevelType, nullptr, P::pAmpLevel, 5, 0.5f, 0},
    {"Width", "Stereo Width", &percentType, nullptr, P::pWidth, 5, 0.7f, 0},
    {"VeloDest", "Velo 1 Dest", &velocityDestinationList, nullptr, P::pVeloDest, 6, 0.0f, 0},
    {"VeloDepth", "Velo 1 Depth", &percentType, nullptr, P::pVeloDepth, 6, 0.5f, 0},
    {"VeloDest2", "Velo 2 Dest", &velocityDestinationList, nullptr, P::pVeloDest2, 6, 0.0f, 0},
    {"VeloDepth2", "Velo 2 Depth", &percentType, nullptr, P::pVeloDepth2, 6, 0.0f, 0},
    {"MWDest", "MW Dest", &controllerDestinationList, nullptr, P::pMWDest, 6, 0.0f, 0},
    {"MWDepth", "MW Depth", &wheelBiPercentType, nullptr, P::pMWDepth, 6, 0.5f, 0},
    {"ATDest", "AT Dest", &controllerDestinationList, nullptr, P::pATDest, 6, 0.0f, 0},
    {"ATDepth", "AT Depth", &wheelBiPercentType, nullptr, P::pATDepth, 6, 0.5f, 0},
};

/** The patch's bend-range rows, in semitones / 24. */
constexpr int64_t patchBendRangeUp = 26;
constexpr int64_t patchBendRangeDown = 27;

// Pitches and cutoffs are kept as natural logarithms, so adding one of these constants multiplies
// a frequency by 1000, 2000 or 2π.
constexpr float ln1000 = 6.9077553f;
constexpr float ln2000 = 7.6009025f;
constexpr float lnTwoPi = 1.8378771f;
constexpr float twoPi = 6.2831855f;

// Maps 0 to 1 onto -1 to 1 with a squared curve that keeps its sign, giving fine control near the
// centre: 0.5 gives 0, 0.75 gives 0.25 and 0.25 gives -0.25.
float bipolarSquare(float v)
{
    const float u = 2.0f * v - 1.0f;
    return u * std::fabs(u);
}

/** A one-pole coefficient from a time: exp(5.7564626·(1 − K)) is 100 / the shown time, and the
    envelopes run at 44.1 kHz ticks whatever the rate. */
float envelopeRate(float v)
{
    // The coefficient falls as the knob rises: v = 0 gives about 0.896 per tick, v = 0.5 about
    // 0.0071 and v = 1 about 0.0000227. The outer exponential form keeps it below 1 even for the
    // shortest time, so a one-pole step cannot overshoot.
    return 1.0f - std::exp(-std::exp(5.7564626f * (1.0f - bipolarSquare(v))) / 44100.0f);
}

// Splits a centred knob into a magnitude and a direction. The magnitude is greatest at the centre,
// range + floor, and shrinks with the square of the distance to floor at either end. With range
// 30000 and floor 100, both 0.75 and 0.25 give 0.25 * 30000 + 100 = 7600, and only the direction
// differs.
void slopeOf(float v, float range, float floor, float& rate, bool& down)
{
    // Values within 0.01 of the centre snap to it, so a knob resting at 0.495 counts as centred
    // and takes the upward branch instead of flipping the direction.
    const float g = std::fabs(v - 0.5f) < 0.01f ? 0.5f : v;
    if (g >= 0.5f)
    {
        const float s = 1.0f - 2.0f * (g - 0.5f);
        rate = s * s * range + floor;
        down = false;
    }
    else
    {
        const float s = 1.0f - 2.0f * (0.5f - g);
        rate = s * s * range + floor;
        down = true;
    }
}

// Gives the size of full modulation depth in the target's own units. The argument is the list
// position plus one, so 1 is Pitch and 6 is LPF. Those targets are logarithmic: ln1000 lets full
// depth multiply a pitch by 1000, and the filter gets twice that exponent.
float modulationScale(int32_t destination)
{
    switch (destination)
    {
    case 1:
    case 4:
    case 5:
        return ln1000;
    case 2:
        return 3.0f;
    case 6:
        return 2.0f * ln1000;
    default:
        return 1.0f;
    }
}
} // namespace

const vqParameterTypeExp analoguePolyEqFrequencyType("Hz", "%.0f", 25.0f, 10000.0f);

// Rounds to whole cents with halves going away from zero. The cast cuts towards zero, so negative
// input needs -0.5: -0.126 semitones becomes -13.1 and then -13, where adding 0.5 would give -12.
int32_t AnaloguePoly::roundCents(double semitones)
{
    return semitones >= 0.0 ? int32_t(100.0 * semitones + 0.5) : int32_t(100.0 * semitones - 0.5);
}

// Converts a fine knob to a pitch offset in log units, in which an octave is logOctave. A knob at
// 0.75 gives u = 0.5, then 3 semitones, 300 cents and finally a quarter of logOctave. Rounding to
// cents happens before scaling, so the result always sits on a whole cent.
float AnaloguePoly::cents(float fine) const
{
    const double u = 2.0 * double(fine) - 1.0;
    const double s = 12.0 * u * std::fabs(u);
    return float(roundCents(s)) * 0.01f * logOctave / 12.0f;
}

// ---- construction -----------------------------------------------------------------------------

const vqParameterDescriptor* AnaloguePoly::sharedTable()
{
    return analoguePolyParameters;
}

// Chooses the display type that fits the engine's present mode. The default branch indexes the
// shared table directly, so the caller must have checked the range, as getParameterDescriptor
// does.
const vqParameterType* AnaloguePoly::typeFor(int32_t index) const
{
    switch (index)
    {
    case pPolyphony:
        return moreVoices ? &voiceList10 : &voiceList4;
    case pOsc1Fine:
        // An octave pitch of exactly 0 is the marker for "Wide", and for "LFO" on oscillator 2.
        // The exact comparison works because applyParameter stores a literal 0.0f in those modes.
        return osc1OctavePitch == 0.0f ? static_cast<const vqParameterType*>(&wideFineType) : &fineType;
    case pOsc2Fine:
        return osc2OctavePitch == 0.0f ? static_cast<const vqParameterType*>(&lfoFineType) : &fineType;
    case pModLfoRate:
        return values[pModLfoMode] > 0.5f ? static_cast<const vqParameterType*>(&syncRateList)
                                          : &freeRateType;
    case pModLfo2Rate:
        return values[pModLfo2Mode] > 0.5f ? static_cast<const vqParameterType*>(&syncRateList)
                                           : &freeRateType;
    case pVeloDepth:
        // Shape destinations take a signed depth centred on 0.5, while Amp and Cutoff take it as
        // it stands. The percentage shown has to switch at the same position as applyRouting does.
        return velocityDestinationList.normalisedToIndex(values[pVeloDest]) >= 2
                   ? static_cast<const vqParameterType*>(&biPercentType)
                   : &percentType;
    case pVeloDepth2:
        return velocityDestinationList.normalisedToIndex(values[pVeloDest2]) >= 2
                   ? static_cast<const vqParameterType*>(&biPercentType)
                   : &percentType;
    default:
        return analoguePolyParameters[index].type;
    }
}

// Names the rows whose type depends on another parameter's value. Polyphony is absent although
// typeFor handles it, because its type changes through handleCommand and not through a parameter.
bool AnaloguePoly::isParameterDescriptorDynamic(int64_t index) const
{
    return index == pOsc1Fine || index == pOsc2Fine || index == pModLfoRate || index == pModLfo2Rate ||
           index == pVeloDepth || index == pVeloDepth2;
}

const vqParameterDescriptor* AnaloguePoly::getParameterDescriptor(int64_t index) const
{
    // This engine's own copy of the rows: another instance's state never shows here, and a query
    // on one thread never changes what another engine reads.
    if (index < 0 || index >= parameterCount) return nullptr;
    // Refreshes the type on each query, even in this const method. The returned pointer refers to
    // the engine's own row, so a later query for the same index can change the type seen through
    // it.
    descriptors[index].type = typeFor(int32_t(index));
    return &descriptors[index];
}

bool AnaloguePoly::handleCommand(uint32_t code, int64_t, void*)
{
    if (code != commandMoreVoices) return false;
    moreVoices = true;
    // The longer list must be in the row before setParameter runs, since applyParameter derives
    // the voice count from descriptors[index].type. The stored value is then applied again because
    // the same fraction picks a different entry in a longer list: 1.0 moves from 4 voices to 10.
    descriptors[pPolyphony].type = &voiceList10;
    setParameter(pPolyphony, values[pPolyphony]);
    return true;
}

// ---- parameter laws ---------------------------------------------------------------------------

void AnaloguePoly::setParameter(int64_t index, float value)
{
    // Values outside 0 … 1 would pick options past the lists' ends; NaN would reach every law.
    if (std::isnan(value)) return;
    value = std::clamp(value, 0.0f, 1.0f);
    if (!isParameterIndex(index)) return;
    // Has to be read before the new value is stored. applyParameter compares the two to notice a
    // switch into or out of a mode.
    const float previous = values[index];
    GROVOVoiceManagedDSP::setParameter(index, value);
    // Stored before the law runs, because applyRouting and applyLfoRate read their inputs from
    // values and not from an argument.
    values[index] = value;
    // An index the base accepts beyond this engine's own rows is stored but has no law here; going
    // on would read past the descriptor rows.
    if (index >= parameterCount) return;
    applyParameter(int32_t(index), value, previous);
}

// Derives one LFO's speed from its rate row and lfoSync. The sync flag must be up to date first,
// which is why the mode cases set it before they reapply the rate.
void AnaloguePoly::applyLfoRate(int32_t lfo)
{
    const float r = values[lfo == 0 ? pModLfoRate : pModLfo2Rate];
    lfoRate[lfo] = r;
    if (lfoSync[lfo])
    {
        lfoBeats[lfo] = syncBeatsAt(r);
        lfoIncrement[lfo] = tempoFactor / lfoBeats[lfo] * 0.001f;
    }
    else
    {
        lfoBeats[lfo] = 1.0f;
        // In free mode the knob is squared onto 0.01 to 20 Hz, the same curve freeRateType shows;
        // 0.524 gives about 5.5 Hz.
        lfoIncrement[lfo] = (19.99f * r * r + 0.01f) * 2.0f * inverseSampleRate;
    }
    // Bends the rate in two straight pieces that meet at 0.69 when r = 0.6 and end at 1 when r =
    // 1, so the drift length has no jump at the join.
    const float rr = r < 0.6f ? 1.15f * r : (r - 0.6f) * 0.775f + 0.69f;
    const float k = 1.0f - rr;
    // Faster rates give shorter drift segments. At 44.1 kHz r = 0 gives 520 ticks, r = 0.6 gives
    // 34 and r = 1 about 20. The added 20 keeps the length well away from zero, and the
    // sample-rate factor keeps the variable part's duration alike at other rates.
    lfoDriftTicks[lfo] = int32_t(sampleRate * 500.0f / 44100.0f * k * k * k + 20.0f);
    // Drops whatever count was left from the old rate, so the new length does not have to wait for
    // a long segment to run out.
    clocks[lfo].segmentCountdown = 1;
}

// Rebuilds one modulation routing from its destination and depth rows. Sets 0 and 1 are the two
// velocity routings, 2 is the wheel and 3 is pressure. Each set owns four targets, ordered like
// the first four entries of its destination list.
void AnaloguePoly::applyRouting(int32_t set)
{
    static constexpr int32_t destinationRows[4] = {pVeloDest, pVeloDest2, pMWDest, pATDest};
    static constexpr int32_t depthRows[4] = {pVeloDepth, pVeloDepth2, pMWDepth, pATDepth};
    float* targets[4][4] = {
        {&velo1ToAmp, &velo1ToCutoff, &velo1ToOsc1Shape, &velo1ToOsc2Shape},
        {&velo2ToAmp, &velo2ToCutoff, &velo2ToOsc1Shape, &velo2ToOsc2Shape},
        {&wheelToLfo1Depth, &wheelToCutoff, &wheelToOsc1Shape, &wheelToOsc2Shape},
        {&pressureToLfo1Depth, &pressureToCutoff, &pressureToOsc1Shape, &pressureToOsc2Shape},
    };
    // Clearing all four first removes the depth from the previous destination; otherwise changing
    // the destination would leave both active.
    for (float* t : targets[set])
        *t = 0.0f;
    const vqParameterType* list =
        set < 2 ? static_cast<const vqParameterType*>(&velocityDestinationList) : &controllerDestinationList;
    const int32_t c = list->normalisedToIndex(values[destinationRows[set]]);
    const float y = values[depthRows[set]];
    // Shape depth is signed and spans -3 to 3, so 0.5 means none and 0.75 gives 1.5. It is the
    // same for velocity and controllers.
    const float shape = 3.0f * (2.0f * y - 1.0f);
    switch (c)
    {
    // For the first two targets velocity uses the depth directly, while wheel and pressure are
    // centred. A stored 0.5 is therefore half depth for velocity but none for the wheel.
    case 0:
    case 1:
        *targets[set][c] = set < 2 ? y : 2.0f * y - 1.0f;
        break;
    case 2:
        *targets[set][2] = shape;
        break;
    case 3:
        *targets[set][3] = shape;
        break;
    case 4:
        *targets[set][2] = shape;
        *targets[set][3] = shape;
        break;
    default:
        break;
    }
}

// Holds the law for each row. It expects v to be clamped and already stored, and previous to be
// the value before the change. It is reached through setParameter, which ensures both.
void AnaloguePoly::applyParameter(int32_t index, float v, float previous)
{
    const vqParameterType* type = descriptors[index].type;
    // The option index for stepped types, and 0 for continuous ones. It comes from the type now
    // held in the engine's row, so that type must be current for cases that use c.
    const int32_t c = type != nullptr && type->getStepCount() != 0 ? type->normalisedToIndex(v) : 0;
    const float k = bipolarSquare(v);
    // Wave position on a scale where the pure waves fall close to whole numbers: 0 gives about -1,
    // 0.334 about 0 (saw), 0.667 about 1 (square) and 1 about 2.
    const float d = 2.99f * v - 0.9986f;
    // Runs another row again with its stored value. Since previous then equals the value, the
    // cases that react only to a change do not set off further rows, which keeps these chains
    // finite.
    auto reapply = [this](int32_t i) { setParameter(i, values[i]); };
    auto updateCost = [this]
    { voiceCostValue = baseVoiceCost + (osc1Quad ? quadVoiceCost : 0) + (doubling ? doublingVoiceCost : 0); };
    switch (index)
    {
    case pPolyphony:
    {
        // Entries 0 (Legato) and 1 (Retrigger) both mean one voice, and retriggerMono tells them
        // apart. Moving between those two does not raise polyphonyChanged, because the count stays
        // at 1.
        const int32_t count = std::max(1, c);
        if (count != voiceCount) polyphonyChanged = true;
        voiceCount = count;
        retriggerMono = c == 1;
        break;
    }
    case pGlideAll:
        glideAll = v > 0.5f;
        break;
    case pPitchBendRange:
        // The range lives in the owning patch, so without one there is nothing to update. c is in
        // semitones: 2 is written to both rows as 2 / 24.
        if (ownerPatch != nullptr)
        {
            ownerPatch->setParameter(patchBendRangeUp, float(c) / 24.0f);
            ownerPatch->setParameter(patchBendRangeDown, float(c) / 24.0f);
        }
        break;
    case pDoubling:
        doubling = v > 0.5f;
        updateCost();
        break;
    case pDoublingDetune:
        // A frequency ratio going downwards: 0 leaves the pitch alone and 1 lowers it by half a
        // semitone, a factor of about 0.9715.
        doublingRate = std::exp2(-v / 24.0f);
        break;
    case pGlideTime:
        glideCoefficient = envelopeRate(v);
        break;
    case pOsc1Range:
    {
        const bool wide = c == 0;
        const bool wasWide = osc1OctaveList.normalisedToIndex(previous) == 0;
        // Entry 3 (8') sits at middleCPitch and each entry is an octave from the next, so 32' is
        // two octaves below and 2' two above. This has to be set before the fine row is reapplied,
        // because the fine law tests it to choose its formula.
        osc1OctavePitch = wide ? 0.0f : float(std::min(c, 5) - 3) * logOctave + middleCPitch;
        // Crossing into or out of "Wide" gives the fine value another meaning, so its whole row is
        // run again. Within the same mode only the pitch sum is recomputed.
        if (wide != wasWide)
            reapply(pOsc1Fine);
        else if (wide)
            osc1Pitch = (2.0f * values[pOsc1Fine] - 1.0f) * 70.0f * logOctave / 12.0f + middleCPitch;
        else
            osc1Pitch = osc1OctavePitch + cents(values[pOsc1Fine]);
        break;
    }
    case pOsc1Fine:
        if (osc1OctavePitch == 0.0f)
            osc1Pitch = (2.0f * v - 1.0f) * 70.0f * logOctave / 12.0f + middleCPitch;
        else
            osc1Pitch = osc1OctavePitch + cents(v);
        break;
    case pOsc1Shape:
        osc1Shape = d;
        break;
    case pOsc1EnvShape:
        osc1EnvToShape = 3.0f * k;
        break;
    case pOsc1Quad:
        osc1Quad = v > 0.5f;
        updateCost();
        break;
    case pOsc1QuadDetune:
        quadDetune = v;
        break;
    case pSubOscShape:
        subOscShape = d;
        break;
    case pOsc2Range:
    {
        const bool lfo = c == 0;
        const bool wasLfo = osc2OctaveList.normalisedToIndex(previous) == 0;
        // Micro detune adds up to 0.0051 octave, about 6 cents, and is left out in LFO mode, where
        // 0 must remain the exact marker.
        osc2OctavePitch =
            lfo ? 0.0f : (float(std::min(c, 5) - 3) + 0.0051f * osc2MicroDetune) * logOctave + middleCPitch;
        if (lfo != wasLfo)
            reapply(pOsc2Fine);
        else if (lfo)
        {
            const float f = values[pOsc2Fine];
            // The fine knob is now a rate from 0.01 to 20 Hz. Multiplying by 0.05 makes 20 Hz
            // equal 1, whose logarithm is 0, so the top of the knob lands on lfoRateFloor and
            // lower settings fall below it. The 0.01 keeps the logarithm finite at zero.
            osc2Pitch = std::log((19.99f * f * f + 0.01f) * 0.05f) + lfoRateFloor;
        }
        else
            osc2Pitch = osc2OctavePitch + cents(values[pOsc2Fine]);
        break;
    }
    case pOsc2Fine:
        if (osc2OctavePitch == 0.0f)
            osc2Pitch = std::log((19.99f * v * v + 0.01f) * 0.05f) + lfoRateFloor;
        else
            osc2Pitch = osc2OctavePitch + cents(v);
        break;
    case pOsc2MicroDetune:
        osc2MicroDetune = v;
        // The octave pitch contains the micro detune, so it is rebuilt here. The range row then
        // sees no mode change and refreshes osc2Pitch directly.
        reapply(pOsc2Range);
        break;
    case pOsc2Shape:
        osc2Shape = d;
        break;
    case pOsc2EnvShape:
        osc2EnvToShape = 3.0f * k;
        break;
    case pOsc2Sync:
        osc2Sync = v > 0.5f;
        break;
    case pOsc2Phase:
        osc2Phase = v;
        break;
    case pVoiceEQGain:
        eqGain = v;
        break;
    case pVoiceEQFreq:
        eqFreq = v;
        break;
    case pVoiceEQKeytrack:
        eqKeytrack = v;
        break;
    case pVoiceEQDrive:
        eqDrive = 6.5f * v * v + 1.5f;
        break;
    case pMixOsc1:
        // The square gives a finer taper at low settings, and the tiny offset keeps the level
        // above zero even when the knob is fully down.
        osc1Level = v * v + 1e-8f;
        break;
    case pMixOsc2:
        osc2Level = v * v + 1e-8f;
        break;
    case pMixSubOsc:
        subOscLevel = v * v + 1e-8f;
        break;
    case pMixRing:
        ringLevel = 2.0f * v * v;
        break;
    case pMixDrive:
        mixerDrive = 4.0f * v * v;
        // The bias joins in only above half drive and starts from 0 there, so the curve has no
        // step; full drive gives 0.4.
        mixerDriveBias = v > 0.5f ? 0.8f * (v - 0.5f) : 0.0f;
        break;
    case pLpfCutoff:
        // A logarithmic cutoff: the knob covers a factor of 2000 above cutoffFloor, and lnTwoPi
        // turns the frequency into an angular one.
        cutoff = v * ln2000 + cutoffFloor + lnTwoPi;
        break;
    case pLpfReso:
        // Runs backwards: 1 with no resonance and 0 with the knob full.
        resonance = (1.0f - v) * (1.0f - v);
        break;
    case pLpfSlope:
        // Stays just under 4, so the integer part is at most 3 even at full slope.
        slope = 3.999999f * v;
        break;
    case pLpfDrive:
        filterDrive = 5.0f * v + 1.021f;
        filterDriveScale = (2.0f * v + 4.0f) / twoPi;
        // Saturation is zero up to the middle and then grows with the square, reaching 2 at 0.75
        // and 8 at 1.
        filterSaturation = v > 0.5f ? 32.0f * (v - 0.5f) * (v - 0.5f) : 0.0f;
        break;
    case pLpfEnv:
        filterEnvDepth = k * ln1000;
        if (v != previous) reapply(pLpfCutoff);
        break;
    case pLpfKey:
        keytrack = v;
        break;
    case pEnv1Att:
    case pEnv2Att:
        // Attack takes half the coefficient, so at the same knob position it moves about half as
        // fast as decay or release.
        envAttackRate[index == pEnv1Att ? 0 : 1] = envelopeRate(v) * 0.5f;
        break;
    case pEnv1Dec:
    case pEnv2Dec:
        envDecayRate[index == pEnv1Dec ? 0 : 1] = envelopeRate(v);
        break;
    case pEnv1Sus:
    case pEnv2Sus:
        envSustain[index == pEnv1Sus ? 0 : 1] = v * v + 1e-8f;
        if (index == pEnv1Sus && v != previous) reapply(pLpfCutoff);
        break;
    case pEnv1Rel:
    case pEnv2Rel:
        envReleaseRate[index == pEnv1Rel ? 0 : 1] = envelopeRate(v);
        break;
    case pEnv3StartLevel:
        env3StartLevel = 2.0f * v - 1.0f;
        break;
    case pEnv3AttackTime:
        env3StartTicks = 5000.0f * v * v;
        break;
    case pEnv3Slope1:
        slopeOf(v, 30000.0f, 100.0f, env3HoldSlope, env3HoldDown);
        break;
    case pEnv3Slope2:
        slopeOf(v, 10000.0f, 20.0f, env3ReleaseSlope, env3ReleaseDown);
        break;
    case pEnv3Dest:
        env3Destination = c;
        break;
    case pLFO1Dest:
    {
        // Translates the five list entries into slot numbers. Pitch and Filter share the numbers 1
        // and 6 with modulationScale, while Level and Pan use 11 and 12, beyond the ten mod
        // destinations. The scales below are parallel to the slots, so both arrays must be edited
        // together.
        static constexpr int32_t slots[5] = {0, 1, 6, 11, 12};
        static constexpr float scales[5] = {0.0f, logOctave, ln1000, 1.0f, 1.0f};
        const int32_t i = std::clamp(c, 0, 4);
        lfo1Slot = slots[i];
        lfo1Scale = scales[i];
        break;
    }
    case pLFO1Depth:
        lfo1Depth = v * v + 1e-8f;
        break;
    case pLFO1DepthFade:
        lfoFade[0] = v;
        break;
    case pLFO2DepthFade:
        lfoFade[1] = v;
        break;
    case pModLfoMode:
    case pModLfo2Mode:
    {
        const int32_t lfo = index == pModLfoMode ? 0 : 1;
        const bool sync = v > 0.5f;
        const bool changed = sync != lfoSync[lfo];
        lfoSync[lfo] = sync;
        // A flip between free and synced changes what the stored rate means, so it is derived
        // again. Without a flip the drift countdown is left undisturbed.
        if (changed) reapply(lfo == 0 ? pModLfoRate : pModLfo2Rate);
        break;
    }
    case pModLfoRate:
        applyLfoRate(0);
        break;
    case pModLfo2Rate:
        applyLfoRate(1);
        break;
    case pModLfoShape:
        // Rounds to the seven shapes, 0 to 6: 0.25 gives 2, Saw Up.
        lfoShape[0] = std::min(int32_t(6.0f * v + 0.5f), 6);
        break;
    case pModLfo2Shape:
        lfoShape[1] = std::min(int32_t(6.0f * v + 0.5f), 6);
        break;
    case pMod1Dest:
        modDestination = c + 1;
        // modDepth already includes the destination's scale, so it must be worked out again after
        // modDestination is set, or the old target's scale would remain.
        reapply(pMod1Depth);
        break;
    case pMod1Source:
        modSource = c + 1;
        break;
    case pMod1Depth:
        modDepth = k * modulationScale(modDestination);
        break;
    case pMod2Dest:
        lfo2Destination = c + 1;
        reapply(pMod2Depth);
        break;
    case pMod2Depth:
        // LFO 2 depth is squared without a sign, unlike modDepth, whose knob is centred and can
        // invert the modulation.
        lfo2Depth = v * v * modulationScale(lfo2Destination);
        break;
    case pAmpShape:
        ampShape = v;
        break;
    case pAmpLevel:
        ampLevel = v * v;
        // outputGain caches the product with volume, so a change to either factor requires it to
        // be recomputed. A knob at 0.5 gives an ampLevel of 0.25.
        outputGain = ampLevel * volume;
        break;
    case pWidth:
        width = v;
        break;
    case pVeloDest:
    case pVeloDepth:
        // Destination and depth rows share one rebuild, since the depth's scaling depends on the
        // destination.
        applyRouting(0);
        break;
    case pVeloDest2:
    case pVeloDepth2:
        applyRouting(1);
        break;
    case pMWDest:
    case pMWDepth:
        applyRouting(2);
        break;
    case pATDest:
    case pATDepth:
        applyRouting(3);
        break;
    default:
        break;
    }
}
} // namespace Duzar::Ruzave

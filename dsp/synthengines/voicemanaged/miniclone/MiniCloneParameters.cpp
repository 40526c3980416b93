/*
 * Turns normalised 0 to 1 parameters into the ratios, levels, times and indices the synth runs on.
 * A table of descriptors ties each parameter to a display type, and the constructor gives every
 * engine its own copy of it. A change enters through setParameter, which cleans the value, passes
 * it to the base class and calls applyParameter; that stores derived settings and, for envelope
 * and detune changes, also updates the voices already sounding. Several results depend on more
 * than one parameter, so their helpers read the whole group from values[]. Results that depend on
 * the sample rate go stale when it changes, which is why prepare runs every parameter through
 * again.
 */
#include "dsp/foundation/ParameterText.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/synthengines/voicemanaged/miniclone/MiniClone.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Duzar::Ruzave::MiniClone
{
namespace
{
// A knob position x and the seconds it stands for. Both members must rise strictly from row to
// row, because the two conversions below divide by the difference between neighbours, and equal
// neighbours would make that zero.
struct Breakpoint
{
    float x, value;
};

/** A piecewise-linear curve through (normalised, seconds) breakpoints. */
class BreakpointType : public vqParameterTypeFloat
{
public:
    // Keeps a pointer to the array, not a copy, so the array must outlive the type; the tables
    // below have static storage. N is deduced from the array, so a row can be added without
    // touching a count.
    template <size_t N>
    explicit BreakpointType(const Breakpoint (&points)[N])
        : vqParameterTypeFloat("%.2f", "s", points[0].value, points[N - 1].value), points(points), count(N)
    {
    }
    float normalisedToValue(float x) const override
    {
        // Dealing with the first point here lets the loop start at 1, where points[i - 1] exists.
        if (x <= points[0].x) return points[0].value;
        // Finds the first point at or beyond x and blends from the one before it. In
        // ampAttackPoints x = 0.75 lies between (0.7, 3) and (0.8, 6), giving 3 + 3 · 0.05 / 0.1 =
        // 4.5 s.
        for (size_t i = 1; i < count; ++i)
            if (x <= points[i].x)
            {
                const Breakpoint& a = points[i - 1];
                const Breakpoint& b = points[i];
                return a.value + (b.value - a.value) * (x - a.x) / (b.x - a.x);
            }
        // Reached for x beyond the last point, so the curve stays flat there instead of
        // extrapolating.
        return points[count - 1].value;
    }
    /** The curve rises throughout, so typed seconds find their one place on it. */
    float textToNormalised(const char* text, float current) const override
    {
        float v = normalisedToValue(current);
        // Text that does not parse as a number leaves the parameter where it was.
        if (!ParameterText::readFloat(text, v)) return current;
        if (v <= points[0].value) return 0.0f;
        // The same search with the axes swapped: a typed 4.5 s falls between 3 and 6 in
        // ampAttackPoints and comes back as 0.75. Seconds outside the curve end at 0 or 1.
        for (size_t i = 1; i < count; ++i)
            if (v <= points[i].value)
            {
                const Breakpoint& a = points[i - 1];
                const Breakpoint& b = points[i];
                return a.x + (b.x - a.x) * (v - a.value) / (b.value - a.value);
            }
        return 1.0f;
    }

private:
    const Breakpoint* points;
    size_t count;
};

// From 0.2 to 0.6 the position equals the seconds; beyond that the curve climbs steeply, covering
// 0.6 to 25 s in the last 40 % of the travel.
constexpr Breakpoint ampAttackPoints[] = {{0, 0.001f},  {0.1f, 0.01f}, {0.15f, 0.1f}, {0.2f, 0.2f},
                                          {0.3f, 0.3f}, {0.4f, 0.4f},  {0.5f, 0.5f},  {0.6f, 0.6f},
                                          {0.7f, 3},    {0.8f, 6},     {0.9f, 8},     {1, 25}};
constexpr Breakpoint ampDecayPoints[] = {{0, 0.001f}, {0.05f, 0.1f}, {0.1f, 0.2f}, {0.2f, 0.6f},
                                         {0.3f, 1},   {0.4f, 1.5f},  {0.5f, 2},    {0.6f, 2.5f},
                                         {0.7f, 10},  {0.8f, 20},    {0.9f, 25},   {1, 30}};
// The last hundredth of travel runs from 30 s to 3600 s, so only a knob at its very end gives a
// practically endless release. The default of 0.25 lies halfway between 0.6 and 1, which is 0.8 s.
constexpr Breakpoint ampReleasePoints[] = {
    {0, 0.001f},  {0.05f, 0.1f}, {0.1f, 0.2f}, {0.2f, 0.6f}, {0.3f, 1},   {0.4f, 1.5f}, {0.5f, 2},
    {0.6f, 2.5f}, {0.7f, 10},    {0.8f, 20},   {0.9f, 25},   {0.99f, 30}, {1, 3600}};
// Matches the amp attack point for point except at the end, which stops at 10 s instead of 25 s.
constexpr Breakpoint filterAttackPoints[] = {{0, 0.001f},  {0.1f, 0.01f}, {0.15f, 0.1f}, {0.2f, 0.2f},
                                             {0.3f, 0.3f}, {0.4f, 0.4f},  {0.5f, 0.5f},  {0.6f, 0.6f},
                                             {0.7f, 3},    {0.8f, 6},     {0.9f, 8},     {1, 10}};
// Serves both the filter's decay and its release.
constexpr Breakpoint filterTimePoints[] = {{0, 0.001f},  {0.05f, 0.01f}, {0.1f, 0.1f}, {0.2f, 0.2f},
                                           {0.3f, 0.3f}, {0.4f, 0.4f},   {0.5f, 0.5f}, {0.6f, 0.6f},
                                           {0.7f, 3},    {0.8f, 5},      {0.9f, 7},    {1, 10}};

// The descriptors store the addresses of these type objects, and all engines share them. They are
// const and have static storage, so no engine can alter or outlive them.
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeOnOff onOffType;
const vqParameterTypeBiSquared sevenSemitonesType("%+.2f", "semi", -7.0f, 7.0f);
const vqParameterTypeBiSquared twelveSemitonesType("%+.2f", "semi", -12.0f, 12.0f);
const vqParameterTypeInt bendRangeType("%d", nullptr, 0, 12);
const vqParameterInterpolated<vqParameterTypeExp> cutoffType("Hz", "%.2f", 40.0f, 20000.0f);
const vqParameterInterpolated<vqParameterTypeExp> lfoRateType("Hz", "%.2f", 0.1f, 50.0f);
const vqParameterInterpolated<BreakpointType> ampAttackType(ampAttackPoints);
const vqParameterInterpolated<BreakpointType> ampDecayType(ampDecayPoints);
const vqParameterInterpolated<BreakpointType> ampReleaseType(ampReleasePoints);
const vqParameterInterpolated<BreakpointType> filterAttackType(filterAttackPoints);
const vqParameterInterpolated<BreakpointType> filterTimeType(filterTimePoints);
// The order of the options is a contract with applyParameter: index 1 turns on retriggering, index
// 5 unison, and the voice counts there are listed in the same order. Reordering the text alone
// would change what a stored value selects.
const vqParameterTypeString polyphonyType("Legato|Retrigger|2 Voices|3 Voices|4 Voices|Unison", -1);
const vqParameterTypeString glideModeType("Off|Legato|All", -1);
const vqParameterTypeString sourceType("OSC1|OSC2|OSC3|LFO|NOISE|AMPG EG|FILTER EG|VELOCITY|PRESSURE|RANDOM",
                                       -1);
// Six options, lined up with rangeMultipliers. The default 0.6 gives int(5 · 0.6 + 0.5) = 3, the
// 8' entry with a factor of 1.
const vqParameterTypeString rangeType("LFO|32'|16'|8'|4'|2'", -1);
// Eight options, so the index is taken with n = 7; the default 0.57143 is 4/7 and picks Saw.
const vqParameterTypeString shapeType("Tri|FatTri|HalfSaw|Ramp|Saw|Square|Pulse25|Pulse75", -1);
const vqParameterTypeString noiseType("White|Brown|Pink", -1);
// Nineteen options, read with n = 18. RND1 and RND2 are indices 5 and 6, which applyParameter
// tests by number when it draws a new random value.
const vqParameterTypeString
    lfoShapeType("Ramp Up|Ramp Down|Triangle|Sine|Square|RND1|RND2|Steps1|Steps2|Steps3|"
                 "Steps4|Steps5|Steps6|Steps7|Steps8|Steps9|Steps10|Steps11|Steps12",
                 -1);
const vqParameterTypeString priorityType("Last|First|Low|High", -1);
const vqParameterTypeString filterModelType("Modern|Classic", -1);
// Seventeen note lengths in step with lfoSyncMultipliers; a length added here needs its factor
// there and a larger n in updateLfoRate.
const vqParameterTypeString divisionType("8/4|7/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16", -1);
const vqParameterTypeString directionType("Up|Down|Both", -1);

// Frequency factors by range index, each foot length an octave above the one before. The first
// entry, 0.03125, is also the mark by which applyOsc3Pitch recognises the LFO range, so the two
// must change together.
constexpr float rangeMultipliers[6] = {0.03125f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f};
// LFO cycles per beat, rising with the index: "4" is one cycle per beat, "8/4" one cycle in eight
// beats, and "8T" three cycles per beat.
constexpr float lfoSyncMultipliers[17] = {1.0f / 8, 1.0f / 7, 1.0f / 6, 1.0f / 5, 1.0f / 4, 1.0f / 3,
                                          3.0f / 8, 1.0f / 2, 2.0f / 3, 3.0f / 4, 1.0f,     4.0f / 3,
                                          3.0f / 2, 2.0f,     8.0f / 3, 3.0f,     4.0f};

using E = MiniClone;
// A const master copy. Each engine works on its own, since switching LFO sync swaps the type in
// one row and must not affect other engines. That row is found as descriptors[pLfoSpeed], by
// position, so rows have to stand in the order of their constants.
const vqParameterDescriptor miniCloneParameters[E::parameterCount] = {
    {"Polyphony", "Polyphony", &polyphonyType, nullptr, E::pPolyphony, 0, 0.0f, 0},
    {"GlideMode", "Glide Mode", &glideModeType, nullptr, E::pGlideMode, 0, 0.0f, 0},
    {"GlideTime", "Glide Time", &percentType, nullptr, E::pGlideTime, 0, 0.0f, 0},
    {"OutputVolume", "Gain", &percentType, nullptr, E::pGain, 0, 0.5f, 0},
    {"ExternalInputVolume", "Feedback", &percentType, nullptr, E::pFeedback, 0, 0.0f, 0},
    {"ExternalInputInvert", "External Input Invert", &onOffType, nullptr, E::pExternalInputInvert, 0, 0.0f,
     0},
    {"Osc1Range", "Osc 1 Range", &rangeType, nullptr, E::pOsc1Range, 1, 0.6f, 0},
    {"Osc1Shape", "Osc 1 Shape", &shapeType, nullptr, E::pOsc1Shape, 1, 0.57143f, 0},
    {"Osc1Volume", "Osc 1 Volume", &percentType, nullptr, E::pOsc1Volume, 1, 1.0f, 0},
    {"Osc1ToOutput", "Osc 1 Mixer On", &onOffType, nullptr, E::pOsc1Mixer, 1, 1.0f, 0},
    {"Osc2Pitch", "Osc 2 Pitch", &sevenSemitonesType, nullptr, E::pOsc2Pitch, 2, 0.5f, 0},
    {"Osc2Range", "Osc 2 Range", &rangeType, nullptr, E::pOsc2Range, 2, 0.6f, 0},
    {"Osc2Shape", "Osc 2 Shape", &shapeType, nullptr, E::pOsc2Shape, 2, 0.57143f, 0},
    {"Osc2Volume", "Osc 2 Volume", &percentType, nullptr, E::pOsc2Volume, 2, 0.0f, 0},
    {"Osc2ToOutput", "Osc 2 Mixer On", &onOffType, nullptr, E::pOsc2Mixer, 2, 1.0f, 0},
    {"Osc3Pitch", "Osc 3 Pitch", &sevenSemitonesType, nullptr, E::pOsc3Pitch, 3, 0.5f, 0},
    {"Osc3Range", "Osc 3 Range", &rangeType, nullptr, E::pOsc3Range, 3, 0.6f, 0},
    {"Osc3Shape", "Osc 3 Shape", &shapeType, nullptr, E::pOsc3Shape, 3, 0.57143f, 0},
    {"Osc3Volume", "Osc 3 Volume", &percentType, nullptr, E::pOsc3Volume, 3, 0.0f, 0},
    {"Osc3ToOutput", "Osc 3 Mixer On", &onOffType, nullptr, E::pOsc3Mixer, 3, 1.0f, 0},
    {"Osc3Control", "Osc 3 Keyboard Control", &onOffType, nullptr, E::pOsc3KeyboardControl, 3, 1.0f, 0},
    {"NoiseVolume", "Noise Volume", &percentType, nullptr, E::pNoiseVolume, 4, 0.0f, 0},
    {"NoiseToOutput", "Noise Mixer On", &onOffType, nullptr, E::pNoiseMixer, 4, 1.0f, 0},
    {"NoiseColor", "Noise Color", &noiseType, nullptr, E::pNoiseColor, 4, 0.0f, 0},
    {"LpfCutoff", "LPF Cutoff", &cutoffType, nullptr, E::pCutoff, 5, 1.0f, 0},
    {"LpfReso", "LPF Reso", &percentType, nullptr, E::pResonance, 5, 0.0f, 0},
    {"LpfContourAmount", "LPF Contour Amount", &percentType, nullptr, E::pContour, 5, 1.0f, 0},
    {"LpfKeyboardControl1", "LPF Keyboard Control1", &onOffType, nullptr, E::pKeyboardControl1, 5, 0.0f, 0},
    {"LpfKeyboardControl2", "LPF Keyboard Control2", &onOffType, nullptr, E::pKeyboardControl2, 5, 0.0f, 0},
    {"Env1Attack", "Amp Attack", &ampAttackType, nullptr, E::pAmpAttack, 6, 0.1f, 0},
    {"Env1Decay", "Amp Decay", &ampDecayType, nullptr, E::pAmpDecay, 6, 0.5f, 0},
    {"Env1Sustain", "Amp Sustain", &percentType, nullptr, E::pAmpSustain, 6, 1.0f, 0},
    {"Env1Release", "Amp Release", &ampReleaseType, nullptr, E::pAmpRelease, 6, 0.25f, 0},
    {"FltAttack", "Flt Attack", &filterAttackType, nullptr, E::pFilterAttack, 6, 0.1f, 0},
    {"FltDecay", "Flt Decay", &filterTimeType, nullptr, E::pFilterDecay, 6, 0.5f, 0},
    {"FltSustain", "Flt Sustain", &percentType, nullptr, E::pFilterSustain, 6, 0.5f, 0},
    {"FltRelease", "Flt Release", &filterTimeType, nullptr, E::pFilterRelease, 6, 0.25f, 0},
    {"LfoShape", "Lfo Shape", &lfoShapeType, nullptr, E::pLfoShape, 7, 0.0f, 0},
    {"LfoSync", "Lfo Sync", &onOffType, nullptr, E::pLfoSync, 7, 0.0f, 0},
    {"LfoSpeed", "Lfo Speed", &lfoRateType, nullptr, E::pLfoSpeed, 7, 0.0f, 0},
    {"ModSourceLeft", "Mod Source 1", &sourceType, nullptr, E::pModSource1, 7, 0.0f, 0},
    {"ModSourceRight", "Mod Source 2", &sourceType, nullptr, E::pModSource2, 7, 1.0f, 0},
    {"ModMix", "Mod Mix", &percentType, nullptr, E::pModMix, 7, 0.5f, 0},
    {"Oscillator1Modulation", "Osc1 Modulation", &onOffType, nullptr, E::pOsc1Modulation, 7, 0.0f, 0},
    {"FilterModulation", "Filter Modulation", &onOffType, nullptr, E::pFilterModulation, 7, 0.0f, 0},
    {"AnalogueNess", "Analog", &percentType, nullptr, E::pAnalog, 0, 0.0f, 0},
    {"UnisonDetuneAmount", "Unison Detune", &percentType, nullptr, E::pUnisonDetune, 0, 0.0f, 0},
    {"ModWheelParameter", "Mod Wheel", &percentType, nullptr, E::pModWheel, 0, 0.0f, 0},
    {"PatchVolumeParameter", "Volume", &percentType, nullptr, E::pVolume, 0, 0.5f, 0},
    {"LegatoPriority", "Note Priority", &priorityType, nullptr, E::pNotePriority, 0, 0.0f, 0},
    {"FilterModel", "Filter Model", &filterModelType, nullptr, E::pFilterModel, 5, 0.0f, 0},
    {"ExternalInputEnabled", "External Input On", &onOffType, nullptr, E::pExternalInputOn, 0, 0.0f, 0},
    {"PitchBendUpRange", "Pitch Bend Up", &bendRangeType, nullptr, E::pBendUp, 0, 0.0833333f, 0},
    {"PitchBendDownRange", "Pitch Bend Down", &bendRangeType, nullptr, E::pBendDown, 0, 0.0833333f, 0},
    {"ModWheelTrim", "Mod Wheel Trim", &percentType, nullptr, E::pModWheelTrim, 0, 1.0f, 0},
    {"Oscillator2Modulation", "Osc2 Modulation", &onOffType, nullptr, E::pOsc2Modulation, 7, 0.0f, 0},
    {"Oscillator3Modulation", "Osc3 Modulation", &onOffType, nullptr, E::pOsc3Modulation, 7, 0.0f, 0},
    {"GlobalPitchTune", "Global Pitch", &twelveSemitonesType, nullptr, E::pGlobalPitch, 0, 0.5f, 0},
    {"LfoDirection", "Lfo Direction", &directionType, nullptr, E::pLfoDirection, 7, 1.0f, 0},
    {"LfoLevel", "Lfo Range", &percentType, nullptr, E::pLfoRange, 7, 1.0f, 0},
    {"VcaModulation", "VCA Modulation", &onOffType, nullptr, E::pVcaModulation, 7, 0.0f, 0},
};

/** The patch's bend-range rows, in semitones / 24. */
constexpr int64_t patchBendRangeUp = 26;
constexpr int64_t patchBendRangeDown = 27;

/** The nearest of n + 1 options: int(n x + 0.5) in double precision, at most n. */
int32_t nearestIndex(float x, int32_t n)
{
    // For x = 0.5 and n = 16 this is int(8.5) = 8. With x up to 1 the sum stays below n + 1, so
    // the minimum matters only for larger x. A negative x has no lower bound here; setParameter
    // clamps before the value arrives.
    return std::min(n, int32_t(double(n) * double(x) + 0.5));
}

float semitoneRatio(float semitones)
{
    // Twelve semitones give a factor of 2, minus twelve give 0.5, and 0 gives exactly 1.
    return std::exp2(semitones / 12.0f);
}

/** 2^(((2i/976) − 1)·17/12) for i = 0 … 1023: t = −1 at 0, t = 0 at 488, t = 1 at 976. Built
    once, by whichever thread asks first, under the language's guarded initialisation. */
const std::array<float, 1024>& modulationRatioTable()
{
    // The constructor fetches this table, so it is already built by the time an engine exists.
    static const std::array<float, 1024> table = []
    {
        std::array<float, 1024> t{};
        // The ratio spans 17 semitones either way: about 0.375 at i = 0, 1 at i = 488 and 2.67 at
        // i = 976. The entries above 976 carry the curve on to t of about 1.096.
        for (int i = 0; i < 1024; ++i)
            t[size_t(i)] = float(std::exp2((2.0 * i / 976.0 - 1.0) * 17.0 / 12.0));
        return t;
    }();
    return table;
}
} // namespace

float MiniClone::modulationRatio(float t)
{
    // Uses the same table that the constructor puts in ratioTable, so both routes follow one
    // curve.
    return readModulationRatio(modulationRatioTable().data(), t);
}

MiniClone::MiniClone(vqDSP_Parent* parent, vqStreamInfo* info) : ClearingVoiceManagedDSP(parent, info)
{
    // The copy has to be filled before setParameterTable receives a pointer to it.
    std::copy(std::begin(miniCloneParameters), std::end(miniCloneParameters), descriptors);
    ratioTable = modulationRatioTable().data();
    setParameterTable(descriptors, parameterCount, parameterCount);
    attachToPatch(findPatch(parent));
    // Reads the rate from the info argument, falling back to 44100 when there is none or its rate
    // is not positive, so the division below is defined.
    const float rate = info != nullptr && info->sampleRate > 0.0f ? info->sampleRate : 44100.0f;
    // With no bend the pitch ratio is 1, which leaves just the sample period in this factor;
    // prepare resets it the same way.
    bendFactor = 1.0f / rate;
    bendSemitones = 0.0f;
    lfo.phase = 0.0f;
    lfo.level = 1.0f;
    // Each engine's random shapes start somewhere of their own (odd, so never the stuck 0).
    lfo.randomState = uint32_t(randomUnipolar() * 16777216.0f) * 256u + 1u;
    owningPatch = findPatch(parent);
    voiceCost = ownVoiceCost;
}

MiniClone::~MiniClone() = default;

float MiniClone::sampleRate() const
{
    // The fallback keeps every division by the rate and every conversion from seconds to samples
    // defined before a stream is known. A NaN rate fails the comparison and also ends at 44100.
    return streamInfo != nullptr && streamInfo->sampleRate > 0.0f ? streamInfo->sampleRate : 44100.0f;
}

bool MiniClone::prepare(vqStreamInfo* info)
{
    // The base class goes first, because the steps below read streamInfo through sampleRate()
    // rather than the info argument.
    vqDSP::prepare(info);
    bendFactor = 1.0f / sampleRate();
    bendSemitones = 0.0f;
    // Queued notes, sounding voices, held keys and the pedal are dropped together, so nothing from
    // the previous stream can start or hold a note in the new one.
    noteEventCount = 0;
    noteEventsPending = false;
    releaseAllVoices();
    if (observer != nullptr) observer->notify(this, kindVoicesReleased, -1, nullptr, 0, 0.0f);
    heldNotes.clear();
    sustainPedal = false;
    const int32_t block = streamInfo != nullptr && streamInfo->blockSize > 0 ? streamInfo->blockSize : 512;
    for (auto* buffer : {&lfoBuffer, &ampEnvelopeBuffer, &filterEnvelopeBuffer, &noiseBuffer})
        buffer->assign(size_t(block), 0.0f);
    // One float per frame plus four for each control period. The integer division rounds down, and
    // the + 1 makes room for a period that is only partly filled.
    drawBuffer.assign(size_t(block + 4 * (block / controlPeriod + 1)), 0.0f);
    // Four lots of four blocks each, with the same allowance per control period.
    laneBuffer.assign(size_t(4 * (4 * block + 4 * (block / controlPeriod + 1))), 0.0f);
    // Envelope sample counts and the LFO increment contain the old sample rate, so every value is
    // applied again. The order does not matter for tuning: the global pitch case recomputes the
    // oscillator ratios that depend on it.
    for (int32_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // The loop may have raised this flag through the polyphony case. The count is set directly on
    // the next line, so no change is left pending.
    polyphonyChanged = false;
    setPolyphony(polyphonyCount);
    return true;
}

void MiniClone::tempoChanged(int32_t flags, float)
{
    // Only a synced LFO takes its rate from the tempo; a free-running one keeps its increment.
    if ((flags & 0x20) != 0 && values[pLfoSync] >= 0.5f) updateLfoRate();
}

void MiniClone::setParameter(int64_t index, float value)
{
    // NaN is rejected before the clamp, since std::clamp compares false against both limits and
    // would hand it on.
    if (std::isnan(value)) return;
    value = std::clamp(value, 0.0f, 1.0f);
    // The base class receives the value before applyParameter runs, because the cases there read
    // values[] for the parameters they combine. The range check follows, so an index outside the
    // table goes no further than the base class.
    GROVOVoiceManagedDSP::setParameter(index, value);
    if (index < 0 || index >= parameterCount) return;
    applyParameter(int32_t(index), value);
}

void MiniClone::applyMixer(int32_t lane)
{
    static constexpr int32_t volume[4] = {pOsc1Volume, pOsc2Volume, pOsc3Volume, pNoiseVolume};
    static constexpr int32_t on[4] = {pOsc1Mixer, pOsc2Mixer, pOsc3Mixer, pNoiseMixer};
    // Lanes 0 to 2 are the oscillators and 3 is the noise. The factor 0.25 makes four lanes at
    // full volume add up to 1. A lane that is switched off gets exactly 0, whatever its volume.
    mixerLevels[lane] = values[on[lane]] >= 0.5f ? 0.25f * values[volume[lane]] : 0.0f;
}

void MiniClone::applyOsc3Pitch()
{
    // In the LFO range with the keyboard off, the pitch knob is read as a rate in Hz and the
    // global tuning is left out; otherwise it is a semitone offset. The exact comparison works
    // because the factor is copied from rangeMultipliers and 0.03125 is a power of two. Each
    // parameter used here has to call this method when it changes.
    if (values[pOsc3KeyboardControl] < 0.5f && rangeFactors[2] == 0.03125f)
        pitchRatios[2] = lfoRateType.normalisedToValue(values[pOsc3Pitch]) / 8.17594f;
    else
        pitchRatios[2] = semitoneRatio(sevenSemitonesType.normalisedToValue(values[pOsc3Pitch])) * globalTune;
}

void MiniClone::updateLfoRate()
{
    const float fs = sampleRate();
    float rate = 0.0f;
    if (values[pLfoSync] >= 0.5f)
    {
        // Without stream information the synced rate is 0 and the LFO stands still.
        const double beatsPerSample = streamInfo != nullptr ? streamInfo->usableBeatsPerSample() : 0.0;
        // Beats per sample times cycles per beat times samples per second gives Hz. At 120 beats
        // per minute and 48 kHz, a knob at 0.625 picks index 10, factor 1: 2 / 48000 · 1 · 48000 =
        // 2 Hz.
        rate = float(beatsPerSample * lfoSyncMultipliers[nearestIndex(values[pLfoSpeed], 16)] * fs);
    }
    else
        rate = lfoRateType.normalisedToValue(values[pLfoSpeed]);
    // The factor 2 makes a full cycle a phase travel of 2. The rate is capped at half the sample
    // rate, so the increment is at most 1, half a cycle per sample.
    lfo.increment = 2.0f * std::min(rate / fs, 0.5f);
}

// Expects x already clamped and stored in values[]. Cases that depend on a single parameter use x;
// those shared by several parameters read the group from values[], since any of them may have
// triggered the call.
void MiniClone::applyParameter(int32_t index, float x)
{
    const float fs = sampleRate();
    auto forEachVoice = [this](auto&& f)
    {
        // The link is read after f returns, so f must not take the voice out of the list.
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
            f(stateOf(v));
    };
    auto retimeAll = [&](bool amp, int32_t stage, float seconds)
    {
        // Truncates to whole samples: 0.001 s at 44100 Hz becomes 44.
        const int64_t samples = int64_t(seconds * fs);
        forEachVoice([&](Voice& v) { (amp ? v.ampEnvelope : v.filterEnvelope).retime(stage, samples); });
    };
    switch (index)
    {
    case pPolyphony:
    {
        const int32_t k = polyphonyType.normalisedToIndex(x);
        static constexpr int32_t counts[6] = {1, 1, 2, 3, 4, 3};
        // Unison plays three voices for one note, hence the last 3. The clamp keeps the lookup
        // inside the array whatever index comes back.
        const int32_t count = counts[std::clamp(k, 0, 5)];
        unison = k == 5;
        retriggerMode = k == 1;
        // Only notes that the count differs, leaving the voices untouched here. Going from Legato
        // to Retrigger keeps the count at 1 and raises nothing.
        if (count != polyphonyCount) polyphonyChanged = true;
        polyphonyCount = count;
        break;
    }
    case pGlideMode:
        // Rounds to 0, 1 or 2 with the steps at 0.25 and 0.75.
        glideMode = int32_t(2.0f * x + 0.5f);
        break;
    case pGlideTime:
        // Squaring gives finer control at short times: 0.01 at the bottom, 0.2575 in the middle, 1
        // at the top.
        glideTime = 0.01f + 0.99f * x * x;
        break;
    case pGain:
        // The default 0.5 gives 4 · 0.25 = 1, unity, and the top of the knob gives 4.
        outputLevels[1] = 4.0f * x * x;
        break;
    case pFeedback:
    case pExternalInputInvert:
    case pExternalInputOn:
    {
        // The on switch and the inversion act on level 0 alone; level 3 keeps the plain square of
        // the knob.
        const float f = values[pFeedback];
        const float amount = values[pExternalInputOn] < 0.5f ? 0.0f : 4.0f * f * f;
        outputLevels[0] = values[pExternalInputInvert] >= 0.5f ? -amount : amount;
        outputLevels[3] = f * f;
        break;
    }
    case pOsc1Range:
        rangeFactors[0] = rangeMultipliers[nearestIndex(x, 5)];
        break;
    case pOsc2Range:
        rangeFactors[1] = rangeMultipliers[nearestIndex(x, 5)];
        break;
    case pOsc3Range:
        // The factor must be stored first, as applyOsc3Pitch decides by it how the pitch knob is
        // read.
        rangeFactors[2] = rangeMultipliers[nearestIndex(x, 5)];
        applyOsc3Pitch();
        break;
    case pOsc1Shape:
        oscShape[0] = nearestIndex(x, 7);
        break;
    case pOsc2Shape:
        oscShape[1] = nearestIndex(x, 7);
        break;
    case pOsc3Shape:
        oscShape[2] = nearestIndex(x, 7);
        break;
    case pOsc1Volume:
    case pOsc1Mixer:
        applyMixer(0);
        break;
    case pOsc2Volume:
    case pOsc2Mixer:
        applyMixer(1);
        break;
    case pOsc3Volume:
    case pOsc3Mixer:
        applyMixer(2);
        break;
    case pNoiseVolume:
    case pNoiseMixer:
        applyMixer(3);
        break;
    case pOsc2Pitch:
        pitchRatios[1] = semitoneRatio(sevenSemitonesType.normalisedToValue(x)) * globalTune;
        break;
    case pOsc3Pitch:
    case pOsc3KeyboardControl:
        applyOsc3Pitch();
        break;
    case pCutoff:
        filterTargets[0] = x;
        break;
    case pResonance:
        filterTargets[1] = x;
        break;
    case pKeyboardControl1:
    case pKeyboardControl2:
        // The two switches weigh 1/3 and 2/3, so together they give 0, 1/3, 2/3 or full tracking.
        keyTracking = ((values[pKeyboardControl2] > 0.5f ? 2.0f : 0.0f) +
                       (values[pKeyboardControl1] > 0.5f ? 1.0f : 0.0f)) /
                      3.0f;
        break;
    case pAmpAttack:
        // The seconds are kept in the settings and also pushed into the active voices, so notes
        // already sounding follow the knob. The other envelope times work the same way.
        ampSettings.attack = ampAttackType.normalisedToValue(x);
        retimeAll(true, Envelope::attack, ampSettings.attack);
        break;
    case pAmpDecay:
        ampSettings.decay = ampDecayType.normalisedToValue(x);
        retimeAll(true, Envelope::decay, ampSettings.decay);
        break;
    case pAmpRelease:
        ampSettings.release = ampReleaseType.normalisedToValue(x);
        retimeAll(true, Envelope::releaseStage, ampSettings.release);
        break;
    case pAmpSustain:
        ampSettings.sustain = x;
        forEachVoice([x](Voice& v) { v.ampEnvelope.setSustain(x); });
        break;
    case pFilterAttack:
        filterSettings.attack = filterAttackType.normalisedToValue(x);
        retimeAll(false, Envelope::attack, filterSettings.attack);
        break;
    case pFilterDecay:
        filterSettings.decay = filterTimeType.normalisedToValue(x);
        retimeAll(false, Envelope::decay, filterSettings.decay);
        break;
    case pFilterRelease:
        filterSettings.release = filterTimeType.normalisedToValue(x);
        retimeAll(false, Envelope::releaseStage, filterSettings.release);
        break;
    case pFilterSustain:
        filterSettings.sustain = x;
        forEachVoice([x](Voice& v) { v.filterEnvelope.setSustain(x); });
        break;
    case pLfoShape:
    {
        const int32_t shape = nearestIndex(x, 18);
        // Setting the same shape again, as prepare does, must not draw a new random value.
        if (shape != lfo.shape)
        {
            lfo.shape = shape;
            if (shape == 5 || shape == 6)
            {
                lfo.randomPrevious = lfo.randomCurrent;
                lfo.randomCurrent = lfo.nextRandom();
            }
        }
        break;
    }
    case pLfoSync:
        // The same knob position now means a note length instead of Hz, or the reverse, so the
        // display type is swapped, the rate recomputed and the observer told that the row has
        // changed.
        descriptors[pLfoSpeed].type =
            x >= 0.5f ? static_cast<const vqParameterType*>(&divisionType) : &lfoRateType;
        updateLfoRate();
        if (observer != nullptr)
            observer->notify(this, vqObserver::kindDescriptor, pLfoSpeed, nullptr, 0, 0.0f);
        break;
    case pLfoSpeed:
        updateLfoRate();
        break;
    case pModSource1:
        modSourceLeft = nearestIndex(x, 9);
        break;
    case pModSource2:
        modSourceRight = nearestIndex(x, 9);
        break;
    case pOsc1Modulation:
        // Stored inverted, 1 meaning no modulation, unlike the filter and VCA switches below.
        modulationBypass[0] = x < 0.5f ? 1.0f : 0.0f;
        break;
    case pOsc2Modulation:
        modulationBypass[1] = x < 0.5f ? 1.0f : 0.0f;
        break;
    case pOsc3Modulation:
        modulationBypass[2] = x < 0.5f ? 1.0f : 0.0f;
        break;
    case pFilterModulation:
        filterModulationOn = x >= 0.5f ? 1.0f : 0.0f;
        break;
    case pVcaModulation:
        vcaModulationOn = x >= 0.5f ? 1.0f : 0.0f;
        break;
    case pUnisonDetune:
        unisonDetune = 0.001f + 0.999f * x * x;
        for (TarnVoice* head = activeHead; head != nullptr; head = head->nextInUser)
        {
            Voice& v = stateOf(head);
            // Starts again from the key each time, so repeated knob moves do not add up. Key 69
            // with an offset of 1 and the detune at its maximum of 1 becomes note 70, about 466.2
            // Hz.
            v.note = float(head->key) + v.detuneOffset * unisonDetune;
            v.frequency = 440.0f * std::exp2((v.note - 69.0f) / 12.0f);
        }
        break;
    case pModWheel:
    case pModWheelTrim:
        modWheelDepth = values[pModWheel] * values[pModWheelTrim];
        break;
    case pVolume:
        outputLevels[2] = x * x;
        break;
    case pNotePriority:
        heldNotes.setPriorityMode(nearestIndex(x, 3));
        break;
    case pBendUp:
    case pBendDown:
        // The bend range belongs to the patch, so it is written there and skipped if there is
        // none. The patch takes semitones / 24: a range of 12 is sent as 0.5.
        if (owningPatch != nullptr)
            owningPatch->setParameter(index == pBendUp ? patchBendRangeUp : patchBendRangeDown,
                                      float(bendRangeType.normalisedToIndex(x)) / 24.0f);
        break;
    case pGlobalPitch:
        // The new tuning must be in place before the other two oscillators are recomputed from it.
        // Oscillator 1 has no pitch offset of its own, so its ratio is the tuning itself.
        globalTune = semitoneRatio(twelveSemitonesType.normalisedToValue(x));
        pitchRatios[0] = globalTune;
        applyParameter(pOsc2Pitch, values[pOsc2Pitch]);
        applyOsc3Pitch();
        break;
    case pLfoDirection:
    {
        // Read as scale · v + offset, a v from 0 to 1 runs from 0 to 1 for Up, 0 to −1 for Down
        // and −1 to 1 for Both.
        const int32_t i = std::min(int32_t(2.0f * x + 0.5f), 2);
        lfoScale = i == 0 ? 1.0f : (i == 1 ? -1.0f : 2.0f);
        lfoOffset = i == 2 ? -1.0f : 0.0f;
        break;
    }
    case pLfoRange:
        lfo.level = x;
        break;
    // Parameters without a case have no derived setting to refresh here.
    default:
        break;
    }
}
} // namespace Duzar::Ruzave::MiniClone

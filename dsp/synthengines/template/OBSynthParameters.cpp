/*
 * Holds the synth's parameter table: the value types that turn a 0 to 1 setting into units or
 * words, the hand-written rows, and the code that fills an engine's descriptors from them.
 * buildParameterTable copies the fixed block, then buildSequencerRows computes the per-lane and
 * per-step rows and drops two small hand-written blocks between them. Rows point at the shared
 * types here and, where they are generated, at texts held in the engine's nameList, so both must
 * outlive the table. A row's index is stored in the row and is also its place in descriptors, and
 * the two must agree.
 */
#include "dsp/synthengines/template/OBSynth.h"
#include "dsp/synthengines/template/OBSynthParameterTypes.h"
#include "dsp/synthengines/template/TempoDivisions.h"
#include "dsp/synthengines/voicemanaged/common/SpecialParameterDisplay.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>

namespace Duzar::Ruzave
{
namespace OBSynthTypes
{
// A const object at namespace scope is private to its file by default; the extern declarations in
// the included header are what give this block external linkage. The rows hold plain addresses of
// these objects, so an engine must not use them before this file's static objects have been
// constructed.
const vqParameterTypeSquared glideRate("%.2f", "s/oct", 0.00725581f, 0.725581f);
// Both ends are those of glideRate times about 3.583, which is 43/12. At the limits a fixed-rate
// glide over 43 semitones therefore lasts as long as a fixed-time one: 0.725581 s/oct * 43/12 =
// 2.6 s. Change the two ranges together to keep that match.
const vqParameterTypeSquared glideTime("%.2f", "s", 0.026f, 2.6f);
// Counted in milliseconds, unlike the other glide types, which use seconds; code that compares the
// values has to convert one of them.
const vqParameterTypeSquared glideThreshold("%.2f", "ms", 0.0f, 500.0f);
// The interpolated types take the unit first and the format second, the reverse of the squared,
// percent and float types around them. Both arguments are character pointers, so swapping them
// still compiles and shows up only in the displayed text. Both LFO speeds and the arpeggiator
// speed start on this type.
const vqParameterInterpolated<vqParameterTypeVariableExp> rate("Hz", "%.2f", 0.022f, 500.0f, 10.0f);
// Eighteen entries leave 17 intervals, so with the entries spread evenly over 0 to 1 the
// ArpeggiatorSpeed default of 13.0f / 17.0f falls on entry 13, counted from zero. Adding or
// removing a division means reworking that fraction.
const vqParameterTypeString syncDivision(tempoDivisionNames, -1);
// The first two numbers of the integer types fit a lowest value and a span, not a lowest and a
// highest value: 2 and 14 in lfoStepCount reach 16, the number of step rows each LFO has, and -24
// and 48 in lfoStepPitch put a setting of 0.75 at -24 + 36 = +12. Read that way, 1 and 31 here run
// from step 1 to step 32.
const vqParameterTypeInt stepNumber("%d", nullptr, 1, 31, 10);
// As a lowest value and a span, 2 and 30 end at 32. The row's default of 1.0f is the top of the
// range, so a new sequence starts at its longest playback length.
const vqParameterTypeInt playbackLength("%d", nullptr, 2, 30, 10);
// Starts at 1 because a MIDI note-on with velocity 0 counts as a note-off; 1 plus a span of 126
// ends at MIDI's highest velocity, 127. The generated velocity rows default to 1.0f, the top.
const vqParameterTypeInt stepVelocity("%d", nullptr, 1, 126);
const vqParameterInterpolated<vqParameterTypeExp> cutoff("Hz", "%.2f", 40.0f, 20000.0f);
// The lower end is 1 ms rather than zero, so an attack at setting 0 still has a length. The voice
// LFO's ramp uses this type too, and changing the range changes that ramp along with the three
// envelope attacks.
const vqParameterInterpolated<vqParameterTypeVariableExp> attackTime("s", nullptr, 0.001f, 18.0f, 7.3f);
// Begins at zero, so the rows that default to 0.0f start with no delay at all. Besides the two
// envelope delays it serves the voice LFO delay and PanSpreadTime, which move with any change to
// the range.
const vqParameterTypeSquared delayTime("%.2f", "s", 0.0f, 5.0f);
} // namespace OBSynthTypes

namespace
{
using namespace OBSynthTypes;
using PercentWords1 = SpecialParameterDisplay<vqParameterTypePercent, 1, float, float, const char*>;
using PercentWords2 = SpecialParameterDisplay<vqParameterTypePercent, 2, float, float, const char*>;
using PercentWords3 = SpecialParameterDisplay<vqParameterTypePercent, 3, float, float, const char*>;

// The types from here on are private to this file. Code elsewhere can reach them through a
// descriptor's type pointer but cannot name them; a type that the mapping has to name belongs in
// the header's namespace above.
const vqParameterTypePercent percent("%.0f", "%", 0.0f, 100.0f);
// The same range as percent with one decimal shown, used by the mixer rows for the oscillators,
// sub and noise. The choice affects the text and not the range.
const vqParameterTypePercent percentTenth("%.1f", "%", 0.0f, 100.0f);
// Zero sits in the middle, so a modulation amount must default to 0.5f to start with no effect:
// -100 + 0.5 * 200 = 0. A default of 0.0f would mean full negative modulation.
const vqParameterTypeBiPercent bipolarPercent("%+.0f", "%", -100.0f, 100.0f);
// The oscillator frequency rows default to 0.5f, the middle of -48 to 48, which is no shift. The
// values are fractional semitones, so settings between two notes are possible.
const vqParameterTypeFloat pitch48("%.2f", "semi", -48.0f, 48.0f);
const vqParameterTypeFloat pitch24("%.2f", "semi", -24.0f, 24.0f);
// A finer offset for the second oscillator, separate from its frequency row. The 0.5f default is
// the middle of the range, 0 cents, and each end is a quarter tone away.
const vqParameterTypeFloat detuneCents("%.2f", "cents", -50.0f, 50.0f);
// A setting of 1.0f is on and 0.0f is off. It serves lasting switches as well as the sequencer's
// shift, tie, rest and clear rows, so the type alone does not tell a switch from a button.
const vqParameterTypeOnOff onOff;
// The range covers 12 semitones in whole steps, so the default of 1.0f / 12.0f in both bend rows
// is one semitone. Widening the range without changing that fraction would move the default.
const vqParameterTypeInt bendRange("%d", nullptr, 0, 12, 1);
const vqParameterTypeOff123 unisonCount("Off", nullptr, 1, 7);
// A lowest value of 2 and a span of 14 end at 16, matching the 16 step rows that each LFO has.
// More steps would need more rows as well as a larger span.
const vqParameterTypeInt lfoStepCount("%d", nullptr, 2, 14);
// With a lowest value of -24 and a span of 48, the row default 0.5f is 0 semitones and 0.75f is
// +12. The first eight steps of both LFOs alternate between these two, giving an octave jump, and
// steps 9 to 16 stay at 0.
const vqParameterTypeInt lfoStepPitch("%+d", "semi", -24, 48, 12);
const vqParameterTypeInt octaves("%d", "Oct", 1, 2);
// The same numbers as lfoStepPitch, so the 0.5f default of the generated transpose rows is -24 +
// 24 = 0, no transposition.
const vqParameterTypeInt laneTranspose("%+d", "Semis", -24, 48);
// Shares the ends of attackTime, 0.001 to 18 s, but is a different curve type with its own
// trailing numbers, so equal settings of attack, decay and release need not give equal times.
const vqParameterInterpolated<vqParameterTypeVariableExpPower> decayTime("s", nullptr, 0.001f, 18.0f, 5.0f,
                                                                         2.0f);
const vqParameterInterpolated<vqParameterTypeVariableExpPower> releaseTime("s", nullptr, 0.001f, 18.0f, 4.86f,
                                                                           1.5f);
// The values and the words are parallel lists whose length must match the number in the type's
// name. Here both ends of the percentage have a word, and the row's default of 0.0f is the \"2
// Poles\" end.
const PercentWords2 poleBlend({0.0f, 1.0f}, {"2 Poles", "4 Poles"}, "%.0f", "%", 0.0f, 100.0f);
// The three words sit at the start, middle and end of one continuous blend. The oscillator shape
// rows default to 0.5f, which is exactly the value paired with \"Saw\".
const PercentWords3 waveShape({0.0f, 0.5f, 1.0f}, {"Triangle", "Saw", "Square"}, "%.0f", "%", 0.0f, 100.0f);
// The word belongs to the very top of the range, 1.0f. The generated gate rows default to a hair
// below it, so a full gate and the legato setting stay different values.
const PercentWords1 stepGate({1.0f}, {"Legato"}, "%.0f", "%", 0.0f, 100.0f);
const ParameterTypeStringStepSeqNote stepNote;

// From entry 2 to entry 7 the printed number equals the zero-based position, with Legato and
// Retrigger taking 0 and 1 and Poly taking 8. An entry inserted in front would break that equality
// and shift the meaning of every later position.
const vqParameterTypeString polyphonyModes("Legato|Retrigger|2|3|4|5|6|7|Poly", -1);
const vqParameterTypeString glideModes("Off|Legato|All|Poly", -1);
// The first entry matches the type that the GlideTime row carries in the table: GlideTimeMode
// defaults to 0.0f, Fixed Rate, and GlideTime starts on glideRate.
const vqParameterTypeString glideTimeModes("Fixed Rate|Fixed Time", -1);
const vqParameterTypeString notePriorities("Last|First|Low|High", -1);
const vqParameterTypeString oversamplingFactors("x1|x2|x4", -1);
const vqParameterTypeString bendTargets("Both|Osc1|Osc2", -1);
const vqParameterTypeString panSpreadModes("L-R|L-C-R|L-C-R-C|Random", -1);
const vqParameterTypeString envelopeModelTypes("OB8|OBX", -1);
// Kept apart from dadsrModes because the amp envelope has no delay row, while the other two
// envelopes do. The positions agree, with the loop at 1 and the one-shot at 2, so one numbering
// fits both lists.
const vqParameterTypeString adsrModes("ADSR|LOOP|ONE-SHOT", -1);
const vqParameterTypeString dadsrModes("DADSR|LOOP|ONE-SHOT", -1);
// Not interchangeable with syncDivision by position: \"OFF\" takes entry 0 here, so \"8/4\" is
// entry 1, while syncDivision starts with \"8/4\" at 0. This list also stops at \"16\" where the
// other runs on to \"32\".
const vqParameterTypeString envelopeSyncs("OFF|8/4|7/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16", -1);
const vqParameterTypeString lfoShapes("Sine|Triangle|Ramp Up|Ramp Down|Square|RND1|RND2|Pitch Stepper", -1);
// The LFO direction rows default to 1.0f, the last entry, so \"Both\" has to stay last for a new
// patch to keep it.
const vqParameterTypeString lfoDirections("Up|Down|Both", -1);
const vqParameterTypeString playModes("AsPlayed|Up|Down|UpDown|UpDownRepeat|DownUp|DownUpRepeat|Random", -1);
const vqParameterTypeString patterns("Default|112|0101|211|1101|201|1110|0011|102|1100", -1);
const vqParameterTypeString strides("1|2|3", -1);
const vqParameterTypeString strideResets("None|On Cycle", -1);

// Takes the index first so the rows read in order, then places the values in the descriptor's own
// field order; the nullptr is the description. The default is a 0 to 1 setting, not a value in the
// type's unit. Nothing checks the index against the row's place, so a row inserted in the middle
// needs every later index renumbered. The bound of fixedRows catches surplus rows at compile time,
// but a missing one would leave an empty row at the end.
#define ROW(i, id, name, type, def, group)                                                                   \
    {                                                                                                        \
        id, name, &(type), nullptr, i, group, def, 0                                                         \
    }
// The fixed rows, in index order; the first of each retyped row's two types.
const vqParameterDescriptor fixedRows[OBSynth::fixedParameterCount] = {
    ROW(0, "Polyphony", "Polyphony", polyphonyModes, 0.0f, 0),
    ROW(1, "VoicesPitchCalibration", "Voices Pitch Calibration", percent, 0.5f, 1),
    ROW(2, "VoicesPanCalibration", "Voices Pan Calibration", percent, 0.5f, 1),
    ROW(3, "VoicesPhaseCalibration", "Voices Phase Calibration", percent, 0.5f, 1),
    ROW(4, "VoicesPulseWidthCalibration", "Voices PW Calibration", percent, 0.5f, 1),
    ROW(5, "VoicesCutoffCalibration", "Voices Cutoff Calibration", percent, 0.5f, 1),
    ROW(6, "VoicesPortamentoCalibration", "Voices Glide Calibration", percent, 0.5f, 1),
    ROW(7, "VoicesEnvCalibration", "Voices Env Calibration", percent, 0.5f, 1),
    ROW(8, "VoicesLfoCalibration", "Voices Lfo Calibration", percent, 0.5f, 1),
    ROW(9, "PitchStability", "Pitch Stability", percent, 0.5f, 1),
    ROW(10, "GlideMode", "Glide Mode", glideModes, 0.0f, 2),
    ROW(11, "GlideTime", "Glide Time", glideRate, 0.0f, 2),
    ROW(12, "GlideThreshold", "Glide Threshold", glideThreshold, 0.0f, 2),
    ROW(13, "OutputVolume", "Output Volume", percent, 0.5f, 0),
    ROW(14, "PanSpread", "Pan Spread", percent, 0.0f, 0),
    ROW(15, "PanSpreadMode", "Pan Spread Mode", panSpreadModes, 0.0f, 0),
    ROW(16, "PanSpreadTime", "Pan Spread Time", delayTime, 0.0f, 0),
    ROW(17, "Osc1Frequency", "Osc 1 Frequency", pitch48, 0.5f, 3),
    ROW(18, "Osc1Shape", "Osc 1 Shape", waveShape, 0.5f, 3),
    ROW(19, "OscSync", "Osc Sync", onOff, 0.0f, 3),
    ROW(20, "Osc1PW", "Osc1 Pulse Width", percent, 0.5f, 3),
    ROW(21, "Osc2Frequency", "Osc 2 Frequency", pitch48, 0.5f, 4),
    ROW(22, "Osc2Detune", "Osc 2 Detune", detuneCents, 0.5f, 4),
    ROW(23, "Osc2Shape", "Osc 2 Shape", waveShape, 0.5f, 4),
    ROW(24, "Osc2LFO", "Osc 2 LFO", onOff, 0.0f, 4),
    ROW(25, "Osc2PW", "Osc2 Pulse Width", percent, 0.5f, 4),
    ROW(26, "Osc1Mix", "Osc 1 Mix", percentTenth, 1.0f, 5),
    ROW(27, "Osc2Mix", "Osc 2 Mix", percentTenth, 0.0f, 5),
    ROW(28, "SubShape", "Sub Shape", percentTenth, 0.0f, 5),
    ROW(29, "SubMix", "Sub Mix", percentTenth, 0.0f, 5),
    ROW(30, "NoiseMix", "Noise Mix", percentTenth, 0.0f, 5),
    ROW(31, "FltCutoff", "Cutoff", cutoff, 0.5f, 6),
    ROW(32, "FltRez", "Resonance", percent, 0.0f, 6),
    ROW(33, "FltMode", "Mode", percent, 0.0f, 6),
    ROW(34, "FltBandPassXfade", "BP xfade", percent, 0.0f, 6),
    ROW(35, "FltPoleXfade", "Model", poleBlend, 0.0f, 6),
    ROW(36, "Env1Model", "Amp Env Model", envelopeModelTypes, 0.0f, 9),
    ROW(37, "Env1Mode", "Amp Mode", adsrModes, 0.0f, 9),
    ROW(38, "Env1TempoSync", "Amp Tempo Sync", envelopeSyncs, 0.0f, 9),
    ROW(39, "Env1Attack", "Amp Attack", attackTime, 0.1f, 9),
    ROW(40, "Env1Decay", "Amp Decay", decayTime, 0.5f, 9),
    ROW(41, "Env1Sustain", "Amp Sustain", percent, 1.0f, 9),
    ROW(42, "Env1Release", "Amp Release", releaseTime, 0.25f, 9),
    ROW(43, "FltEnvModel", "Flt Env Model", envelopeModelTypes, 0.0f, 10),
    ROW(44, "FltEnvMode", "Flt Env Mode", dadsrModes, 0.0f, 10),
    ROW(45, "FltEnvTempoSync", "Flt Env Tempo Sync", envelopeSyncs, 0.0f, 10),
    ROW(46, "FltDelay", "Flt Delay", delayTime, 0.0f, 10),
    ROW(47, "FltAttack", "Flt Attack", attackTime, 0.1f, 10),
    ROW(48, "FltDecay", "Flt Decay", decayTime, 0.5f, 10),
    ROW(49, "FltSustain", "Flt Sustain", percent, 0.5f, 10),
    ROW(50, "FltRelease", "Flt Release", releaseTime, 0.25f, 10),
    ROW(51, "FltEnvAmount", "Flt Env Amount", bipolarPercent, 0.5f, 10),
    ROW(52, "Env3Model", "Env3 Model", envelopeModelTypes, 0.0f, 11),
    ROW(53, "Env3Mode", "Env3 Mode", dadsrModes, 0.0f, 11),
    ROW(54, "Env3TempoSync", "Env3 Tempo Sync", envelopeSyncs, 0.0f, 11),
    ROW(55, "Env3Delay", "Env3 Delay", delayTime, 0.0f, 11),
    ROW(56, "Env3Attack", "Env3 Attack", attackTime, 0.1f, 11),
    ROW(57, "Env3Decay", "Env3 Decay", decayTime, 0.5f, 11),
    ROW(58, "Env3Sustain", "Env3 Sustain", percent, 0.5f, 11),
    ROW(59, "Env3Release", "Env3 Release", releaseTime, 0.25f, 11),
    ROW(60, "Env3Amount", "Env3 Amount", bipolarPercent, 0.5f, 11),
    ROW(61, "Env3GlobalLfoOnOff", "Env3->Lfo Amount Enable", onOff, 0.0f, 11),
    ROW(62, "Env3Osc1PitchOnOff", "Env3->Osc1 Pitch Enable", onOff, 0.0f, 11),
    ROW(63, "Env3Osc2PitchOnOff", "Env3->Osc2 Pitch Enable", onOff, 0.0f, 11),
    ROW(64, "Env3CutoffOnOff", "Env3->Cutoff Enable", onOff, 0.0f, 11),
    ROW(65, "Env3ResonanceOnOff", "Env3->Resonance Enable", onOff, 0.0f, 11),
    ROW(66, "Env3Osc1PWOnOff", "Env3->Osc1 PW Enable", onOff, 0.0f, 11),
    ROW(67, "Env3Osc2PWOnOff", "Env3->Osc2 PW Enable", onOff, 0.0f, 11),
    ROW(68, "Env3Osc1ShapeOnOff", "Env3->Osc1 Shape Enable", onOff, 0.0f, 11),
    ROW(69, "Env3Osc2ShapeOnOff", "Env3->Osc2 Shape Enable", onOff, 0.0f, 11),
    ROW(70, "Env3Osc1LevelOnOff", "Env3->Osc1 Level Enable", onOff, 0.0f, 11),
    ROW(71, "Env3Osc2LevelOnOff", "Env3->Osc2 Level Enable", onOff, 0.0f, 11),
    ROW(72, "Env3SubLevelOnOff", "Env3->Sub Level Enable", onOff, 0.0f, 11),
    ROW(73, "Env3NoiseLevelOnOff", "Env3->Noise Level Enable", onOff, 0.0f, 11),
    ROW(74, "Env3GlobalLfoAmount", "Env3->Lfo Amount", percent, 0.0f, 12),
    ROW(75, "Env3Osc1PitchAmount", "Env3->Osc1 Pitch", pitch24, 0.5f, 12),
    ROW(76, "Env3Osc2PitchAmount", "Env3->Osc2 Pitch", pitch24, 0.5f, 12),
    ROW(77, "Env3CutoffAmount", "Env3->Cutoff", bipolarPercent, 0.5f, 12),
    ROW(78, "Env3ResonanceAmount", "Env3->Resonance", bipolarPercent, 0.5f, 12),
    ROW(79, "Env3Osc1PWAmount", "Env3->Osc1 PW", bipolarPercent, 0.5f, 12),
    ROW(80, "Env3Osc2PWAmount", "Env3->Osc2 PW", bipolarPercent, 0.5f, 12),
    ROW(81, "Env3Osc1ShapeAmount", "Env3->Osc1 Shape", bipolarPercent, 0.5f, 12),
    ROW(82, "Env3Osc2ShapeAmount", "Env3->Osc2 Shape", bipolarPercent, 0.5f, 12),
    ROW(83, "Env3Osc1LevelAmount", "Env3->Osc1 Level", bipolarPercent, 0.5f, 12),
    ROW(84, "Env3Osc2LevelAmount", "Env3->Osc2 Level", bipolarPercent, 0.5f, 12),
    ROW(85, "Env3SubLevelAmount", "Env3->Sub Level", bipolarPercent, 0.5f, 12),
    ROW(86, "Env3NoiseLevelAmount", "Env3->Noise Level", bipolarPercent, 0.5f, 12),
    ROW(87, "NotePriority", "Note Priority", notePriorities, 0.0f, 0),
    ROW(88, "PitchBendUpRange", "Pitch Bend Up", bendRange, 1.0f / 12.0f, 0),
    ROW(89, "PitchBendDownRange", "Pitch Bend Down", bendRange, 1.0f / 12.0f, 0),
    ROW(90, "PitchBendOscMode", "Pitch Bend Mode", bendTargets, 0.0f, 0),
    ROW(91, "ModWheelParameter", "Mod Wheel", percent, 1.0f / 12.0f, 0),
    ROW(92, "Oversampling", "Oversampling (*)", oversamplingFactors, 0.0f, 0),
    ROW(93, "Osc2KeyboardFollow", "Keyboard Follow", percent, 1.0f, 4),
    ROW(94, "XModGlobalAmount", "XMod amount", percent, 1.0f, 7),
    ROW(95, "Osc2XModTargetOsc1LevelOnOff", "Osc2->Osc1 Level Enable", onOff, 0.0f, 7),
    ROW(96, "Osc2XModTargetOsc1PhaseOnOff", "Osc2->Osc1 Phase Enable", onOff, 0.0f, 7),
    ROW(97, "Osc2XModTargetOsc1PitchOnOff", "Osc2->Osc1 Pitch Enable", onOff, 0.0f, 7),
    ROW(98, "Osc2XModTargetOsc1ShapeOnOff", "Osc2->Osc1 Shape Enable", onOff, 0.0f, 7),
    ROW(99, "Osc2XModTargetOsc1PWOnOff", "Osc2->Osc1 PW Enable", onOff, 0.0f, 7),
    ROW(100, "Osc1XModTargetOsc2PhaseOnOff", "Osc1->Osc2 Phase Enable", onOff, 0.0f, 7),
    ROW(101, "Osc2XModTargetFltCutoffOnOff", "Osc2->Cutoff Enable", onOff, 0.0f, 7),
    ROW(102, "Osc2XModTargetFltModeOnOff", "Osc2->Filter Mode Enable", onOff, 0.0f, 7),
    ROW(103, "Osc2XModTargetFltBPmixOnOff", "Osc2->BP xfade Enable", onOff, 0.0f, 7),
    ROW(104, "Osc2XModTargetOsc1Level", "Osc2->Osc1 Level", percent, 0.0f, 8),
    ROW(105, "Osc2XModTargetOsc1Phase", "Osc2->Osc1 Phase", bipolarPercent, 0.5f, 8),
    ROW(106, "Osc2XModTargetOsc1Pitch", "Osc2->Osc1 Pitch", pitch24, 0.0f, 8),
    ROW(107, "Osc2XModTargetOsc1Shape", "Osc2->Osc1 Shape", percent, 0.0f, 8),
    ROW(108, "Osc2XModTargetOsc1PW", "Osc2->Osc1 PW", percent, 0.0f, 8),
    ROW(109, "Osc1XModTargetOsc2Phase", "Osc1->Osc2 Phase", bipolarPercent, 0.5f, 8),
    ROW(110, "Osc2XModTargetFltCutoff", "Osc2->Cutoff", percent, 0.0f, 8),
    ROW(111, "Osc2XModTargetFltMode", "Osc2->Filter Mode", percent, 0.0f, 8),
    ROW(112, "Osc2XModTargetFltBPmix", "Osc2->BP xfade", percent, 0.0f, 8),
    ROW(113, "GlobalLfoShape", "Lfo Shape", lfoShapes, 0.0f, 13),
    ROW(114, "GlobalLfoSpeed", "Lfo Speed", rate, 0.0f, 13),
    ROW(115, "GlobalLfoSync", "Lfo Sync", onOff, 0.0f, 13),
    ROW(116, "GlobalLfoRetrigger", "Lfo Retrigger", onOff, 0.0f, 13),
    ROW(117, "GlobalLfoDirection", "Lfo Direction", lfoDirections, 1.0f, 13),
    ROW(118, "GlobalLfoGlobalDepth", "Lfo Depth", percent, 1.0f, 13),
    ROW(119, "GlobalLfoOsc1PitchOnOff", "Lfo->Osc1 Pitch Enable", onOff, 0.0f, 13),
    ROW(120, "GlobalLfoOsc2PitchOnOff", "Lfo->Osc2 Pitch Enable", onOff, 0.0f, 13),
    ROW(121, "GlobalLfoOsc1PWOnOff", "Lfo->Osc1 PW Enable", onOff, 0.0f, 13),
    ROW(122, "GlobalLfoOsc2PWOnOff", "Lfo->Osc2 PW Enable", onOff, 0.0f, 13),
    ROW(123, "GlobalLfoOsc1ShapeOnOff", "Lfo->Osc1 Shape Enable", onOff, 0.0f, 13),
    ROW(124, "GlobalLfoOsc2ShapeOnOff", "Lfo->Osc2 Shape Enable", onOff, 0.0f, 13),
    ROW(125, "GlobalLfoOsc1LevelOnOff", "Lfo->Osc1 Level Enable", onOff, 0.0f, 13),
    ROW(126, "GlobalLfoOsc2LevelOnOff", "Lfo->Osc2 Level Enable", onOff, 0.0f, 13),
    ROW(127, "GlobalLfoSubLevelOnOff", "Lfo->Sub Level Enable", onOff, 0.0f, 13),
    ROW(128, "GlobalLfoNoiseLevelOnOff", "Lfo->Noise Level Enable", onOff, 0.0f, 13),
    ROW(129, "GlobalLfoCutoffOnOff", "Lfo->Cutoff Enable", onOff, 0.0f, 13),
    ROW(130, "GlobalLfoFilterModeOnOff", "Lfo->Filter Mode Enable", onOff, 0.0f, 13),
    ROW(131, "GlobalLfoFilterModeBPMixOnOff", "Lfo->BP xfade Enable", onOff, 0.0f, 13),
    ROW(132, "GlobalLfoVoicePanOnOff", "Lfo->Voice Pan Enable", onOff, 0.0f, 13),
    ROW(133, "GlobalLfoOsc1PitchAmount", "Lfo->Osc1 Pitch", pitch24, 0.5f, 14),
    ROW(134, "GlobalLfoOsc2PitchAmount", "Lfo->Osc2 Pitch", pitch24, 0.5f, 14),
    ROW(135, "GlobalLfoOsc1PWAmount", "Lfo->Osc1 PW", bipolarPercent, 0.5f, 14),
    ROW(136, "GlobalLfoOsc2PWAmount", "Lfo->Osc2 PW", bipolarPercent, 0.5f, 14),
    ROW(137, "GlobalLfoOsc1ShapeAmount", "Lfo->Osc1 Shape", bipolarPercent, 0.5f, 14),
    ROW(138, "GlobalLfoOsc2ShapeAmount", "Lfo->Osc2 Shape", bipolarPercent, 0.5f, 14),
    ROW(139, "GlobalLfoOsc1LevelAmount", "Lfo->Osc1 Level", bipolarPercent, 0.5f, 14),
    ROW(140, "GlobalLfoOsc2LevelAmount", "Lfo->Osc2 Level", bipolarPercent, 0.5f, 14),
    ROW(141, "GlobalLfoSubLevelAmount", "Lfo->Sub Level", bipolarPercent, 0.5f, 14),
    ROW(142, "GlobalLfoNoiseLevelAmount", "Lfo->Noise Level", bipolarPercent, 0.5f, 14),
    ROW(143, "GlobalLfoCutoffAmount", "Lfo->Cutoff", bipolarPercent, 0.5f, 14),
    ROW(144, "GlobalLfoFilterModeAmount", "Lfo->Filter Mode", bipolarPercent, 0.5f, 14),
    ROW(145, "GlobalLfoFilterModeBPMixAmount", "Lfo->BP xfade", bipolarPercent, 0.5f, 14),
    ROW(146, "GlobalLfoVoicePanAmount", "Lfo->Voice Pan", bipolarPercent, 0.5f, 14),
    ROW(147, "VelocityOsc1LevelAmount", "Vel->Osc1 Level", bipolarPercent, 0.5f, 15),
    ROW(148, "VelocityOsc2LevelAmount", "Vel->Osc2 Level", bipolarPercent, 0.5f, 15),
    ROW(149, "VelocitySubLevelAmount", "Vel->Sub Level", bipolarPercent, 0.5f, 15),
    ROW(150, "VelocityNoiseLevelAmount", "Vel->Noise Level", bipolarPercent, 0.5f, 15),
    ROW(151, "VelocityCutoffAmount", "Vel->Cutoff", bipolarPercent, 0.5f, 15),
    ROW(152, "VelocityResonanceAmount", "Vel->Resonance", bipolarPercent, 0.5f, 15),
    ROW(153, "VelocityEnv1Attack", "Vel->Env1 Attack", bipolarPercent, 0.5f, 15),
    ROW(154, "VelocityEnv2Attack", "Vel->Env2 Attack", bipolarPercent, 0.5f, 15),
    ROW(155, "VelocityEnv3Attack", "Vel->Env3 Attack", bipolarPercent, 0.5f, 15),
    ROW(156, "VelocityEnv1Decay", "Vel->Env1 Decay", bipolarPercent, 0.5f, 15),
    ROW(157, "VelocityEnv2Decay", "Vel->Env2 Decay", bipolarPercent, 0.5f, 15),
    ROW(158, "VelocityEnv3Decay", "Vel->Env3 Decay", bipolarPercent, 0.5f, 15),
    ROW(159, "KeyTrackOsc1LevelAmount", "KeyTrack->Osc1 Level", bipolarPercent, 0.5f, 16),
    ROW(160, "KeyTrackOsc2LevelAmount", "KeyTrack->Osc2 Level", bipolarPercent, 0.5f, 16),
    ROW(161, "KeyTrackSubLevelAmount", "KeyTrack->Sub Level", bipolarPercent, 0.5f, 16),
    ROW(162, "KeyTrackNoiseLevelAmount", "KeyTrack->Noise Level", bipolarPercent, 0.5f, 16),
    ROW(163, "KeyTrackCutoffAmount", "KeyTrack->Cutoff", bipolarPercent, 0.5f, 16),
    ROW(164, "KeyTrackResonanceAmount", "KeyTrack->Resonance", bipolarPercent, 0.5f, 16),
    ROW(165, "KeyTrackEnv1Attack", "KeyTrack->Env1 Attack", bipolarPercent, 0.5f, 16),
    ROW(166, "KeyTrackEnv2Attack", "KeyTrack->Env2 Attack", bipolarPercent, 0.5f, 16),
    ROW(167, "KeyTrackEnv3Attack", "KeyTrack->Env3 Attack", bipolarPercent, 0.5f, 16),
    ROW(168, "KeyTrackEnv1Decay", "KeyTrack->Env1 Decay", bipolarPercent, 0.5f, 16),
    ROW(169, "KeyTrackEnv2Decay", "KeyTrack->Env2 Decay", bipolarPercent, 0.5f, 16),
    ROW(170, "KeyTrackEnv3Decay", "KeyTrack->Env3 Decay", bipolarPercent, 0.5f, 16),
    ROW(171, "KeyTrackVoicePanAmount", "KeyTrack->Voice Pan", bipolarPercent, 0.5f, 16),
    ROW(172, "ModWheelGlobalLfoAmount", "MW->Lfo Depth", bipolarPercent, 0.5f, 17),
    ROW(173, "ModWheelGlobalLfoSpeedAmount", "MW->Lfo Speed", bipolarPercent, 0.5f, 17),
    ROW(174, "ModWheelVoiceLfoAmount", "MW->Voice Lfo Depth", bipolarPercent, 0.5f, 17),
    ROW(175, "ModWheelVoiceLfoSpeedAmount", "MW->Voice Lfo Speed", bipolarPercent, 0.5f, 17),
    ROW(176, "ModWheelCutoffAmount", "MW->Cutoff", bipolarPercent, 0.5f, 17),
    ROW(177, "ModWheelResonanceAmount", "MW->Resonance", bipolarPercent, 0.5f, 17),
    ROW(178, "ModWheelFilterModeAmount", "MW->Filter Mode", bipolarPercent, 0.5f, 17),
    ROW(179, "ModWheelFilterModeBPMixAmount", "MW->BP xfade", bipolarPercent, 0.5f, 17),
    ROW(180, "ModWheelUnisonDetuneAmount", "MW->Unison Detune", bipolarPercent, 0.5f, 17),
    ROW(181, "AftertouchGlobalLfoAmount", "Aftertouch->Lfo Depth", percent, 0.0f, 18),
    ROW(182, "AftertouchVoiceLfoAmount", "Aftertouch->Voice Lfo Depth", percent, 0.0f, 18),
    ROW(183, "AftertouchCutoffAmount", "Aftertouch->Cutoff", bipolarPercent, 0.5f, 18),
    ROW(184, "AftertouchResonanceAmount", "Aftertouch->Resonance", bipolarPercent, 0.5f, 18),
    ROW(185, "AftertouchFilterModeAmount", "Aftertouch->Filter Mode", bipolarPercent, 0.5f, 18),
    ROW(186, "AftertouchFilterModeBPMixAmount", "Aftertouch->BP xfade", bipolarPercent, 0.5f, 18),
    ROW(187, "ModWheelOsc1PWAmount", "MW->Osc1 PW", bipolarPercent, 0.5f, 17),
    ROW(188, "ModWheelOsc2PWAmount", "MW->Osc2 PW", bipolarPercent, 0.5f, 17),
    ROW(189, "UnisonVoices", "Unison Voices", unisonCount, 0.0f, 0),
    ROW(190, "UnisonDetuneAmount", "Unison Detune", percent, 0.5f, 0),
    ROW(191, "GlideTimeMode", "Glide Time Mode", glideTimeModes, 0.0f, 2),
    ROW(192, "VoiceLfoShape", "Voice Lfo Shape", lfoShapes, 0.0f, 19),
    ROW(193, "VoiceLfoSpeed", "Voice Lfo Speed", rate, 0.0f, 19),
    ROW(194, "VoiceLfoSync", "Voice Lfo Sync", onOff, 0.0f, 19),
    ROW(195, "VoiceLfoOneShot", "Voice Lfo One-Shot", onOff, 0.0f, 19),
    ROW(196, "VoiceLfoDirection", "Voice Lfo Direction", lfoDirections, 1.0f, 19),
    ROW(197, "VoiceLfoGlobalDepth", "Voice Lfo Depth", percent, 1.0f, 19),
    ROW(198, "VoiceLfoDelay", "Voice Lfo Delay", delayTime, 0.0f, 19),
    ROW(199, "VoiceLfoRamp", "Voice Lfo Ramp", attackTime, 0.0f, 19),
    ROW(200, "VoiceLfoOsc1PitchOnOff", "Voice Lfo->Osc1 Pitch Enable", onOff, 0.0f, 19),
    ROW(201, "VoiceLfoOsc2PitchOnOff", "Voice Lfo->Osc2 Pitch Enable", onOff, 0.0f, 19),
    ROW(202, "VoiceLfoOsc1PWOnOff", "Voice Lfo->Osc1 PW Enable", onOff, 0.0f, 19),
    ROW(203, "VoiceLfoOsc2PWOnOff", "Voice Lfo->Osc2 PW Enable", onOff, 0.0f, 19),
    ROW(204, "VoiceLfoOsc1ShapeOnOff", "Voice Lfo->Osc1 Shape Enable", onOff, 0.0f, 19),
    ROW(205, "VoiceLfoOsc2ShapeOnOff", "Voice Lfo->Osc2 Shape Enable", onOff, 0.0f, 19),
    ROW(206, "VoiceLfoOsc1LevelOnOff", "Voice Lfo->Osc1 Level Enable", onOff, 0.0f, 19),
    ROW(207, "VoiceLfoOsc2LevelOnOff", "Voice Lfo->Osc2 Level Enable", onOff, 0.0f, 19),
    ROW(208, "VoiceLfoSubLevelOnOff", "Voice Lfo->Sub Level Enable", onOff, 0.0f, 19),
    ROW(209, "VoiceLfoNoiseLevelOnOff", "Voice Lfo->Noise Level Enable", onOff, 0.0f, 19),
    ROW(210, "VoiceLfoCutoffOnOff", "Voice Lfo->Cutoff Enable", onOff, 0.0f, 19),
    ROW(211, "VoiceLfoResonanceOnOff", "Voice Lfo->Resonance Enable", onOff, 0.0f, 19),
    ROW(212, "VoiceLfoFilterModeOnOff", "Voice Lfo->Filter Mode Enable", onOff, 0.0f, 19),
    ROW(213, "VoiceLfoFilterModeBPMixOnOff", "Voice Lfo->BP xfade Enable", onOff, 0.0f, 19),
    ROW(214, "VoiceLfoVoicePanOnOff", "Voice Lfo->Voice Pan Enable", onOff, 0.0f, 19),
    ROW(215, "VoiceLfoOsc1PitchAmount", "Voice Lfo->Osc1 Pitch", pitch24, 0.5f, 20),
    ROW(216, "VoiceLfoOsc2PitchAmount", "Voice Lfo->Osc2 Pitch", pitch24, 0.5f, 20),
    ROW(217, "VoiceLfoOsc1PWAmount", "Voice Lfo->Osc1 PW", bipolarPercent, 0.5f, 20),
    ROW(218, "VoiceLfoOsc2PWAmount", "Voice Lfo->Osc2 PW", bipolarPercent, 0.5f, 20),
    ROW(219, "VoiceLfoOsc1ShapeAmount", "Voice Lfo->Osc1 Shape", bipolarPercent, 0.5f, 20),
    ROW(220, "VoiceLfoOsc2ShapeAmount", "Voice Lfo->Osc2 Shape", bipolarPercent, 0.5f, 20),
    ROW(221, "VoiceLfoOsc1LevelAmount", "Voice Lfo->Osc1 Level", bipolarPercent, 0.5f, 20),
    ROW(222, "VoiceLfoOsc2LevelAmount", "Voice Lfo->Osc2 Level", bipolarPercent, 0.5f, 20),
    ROW(223, "VoiceLfoSubLevelAmount", "Voice Lfo->Sub Level", bipolarPercent, 0.5f, 20),
    ROW(224, "VoiceLfoNoiseLevelAmount", "Voice Lfo->Noise Level", bipolarPercent, 0.5f, 20),
    ROW(225, "VoiceLfoCutoffAmount", "Voice Lfo->Cutoff", bipolarPercent, 0.5f, 20),
    ROW(226, "VoiceLfoResonanceAmount", "Voice Lfo->Resonance", bipolarPercent, 0.5f, 20),
    ROW(227, "VoiceLfoFilterModeAmount", "Voice Lfo->Filter Mode", bipolarPercent, 0.5f, 20),
    ROW(228, "VoiceLfoFilterModeBPMixAmount", "Voice Lfo->BP xfade", bipolarPercent, 0.5f, 20),
    ROW(229, "VoiceLfoVoicePanAmount", "Voice Lfo->Voice Pan", bipolarPercent, 0.5f, 20),
    ROW(230, "ModWheelMin", "MW Min", percent, 0.0f, 17),
    ROW(231, "ModWheelMax", "MW Max", percent, 1.0f, 17),
    ROW(232, "VelocityFilterModeAmount", "Velocity->Filter Mode", bipolarPercent, 0.5f, 15),
    ROW(233, "VelocityFilterModeBPMixAmount", "Velocity->BP xfade", bipolarPercent, 0.5f, 15),
    ROW(234, "SubPhase", "Sub Phase", bipolarPercent, 0.5f, 3),
    ROW(235, "GlobalLfoSteps", "Global LFO Steps", lfoStepCount, 0.0f, 13),
    ROW(236, "GlobalLfoStep1", "Global LFO Step 1", lfoStepPitch, 0.5f, 13),
    ROW(237, "GlobalLfoStep2", "Global LFO Step 2", lfoStepPitch, 0.75f, 13),
    ROW(238, "GlobalLfoStep3", "Global LFO Step 3", lfoStepPitch, 0.5f, 13),
    ROW(239, "GlobalLfoStep4", "Global LFO Step 4", lfoStepPitch, 0.75f, 13),
    ROW(240, "GlobalLfoStep5", "Global LFO Step 5", lfoStepPitch, 0.5f, 13),
    ROW(241, "GlobalLfoStep6", "Global LFO Step 6", lfoStepPitch, 0.75f, 13),
    ROW(242, "GlobalLfoStep7", "Global LFO Step 7", lfoStepPitch, 0.5f, 13),
    ROW(243, "GlobalLfoStep8", "Global LFO Step 8", lfoStepPitch, 0.75f, 13),
    ROW(244, "GlobalLfoStep9", "Global LFO Step 9", lfoStepPitch, 0.5f, 13),
    ROW(245, "GlobalLfoStep10", "Global LFO Step 10", lfoStepPitch, 0.5f, 13),
    ROW(246, "GlobalLfoStep11", "Global LFO Step 11", lfoStepPitch, 0.5f, 13),
    ROW(247, "GlobalLfoStep12", "Global LFO Step 12", lfoStepPitch, 0.5f, 13),
    ROW(248, "GlobalLfoStep13", "Global LFO Step 13", lfoStepPitch, 0.5f, 13),
    ROW(249, "GlobalLfoStep14", "Global LFO Step 14", lfoStepPitch, 0.5f, 13),
    ROW(250, "GlobalLfoStep15", "Global LFO Step 15", lfoStepPitch, 0.5f, 13),
    ROW(251, "GlobalLfoStep16", "Global LFO Step 16", lfoStepPitch, 0.5f, 13),
    ROW(252, "VoiceLfoSteps", "Voice LFO Steps", lfoStepCount, 0.0f, 19),
    ROW(253, "VoiceLfoStep1", "Voice LFO Step 1", lfoStepPitch, 0.5f, 19),
    ROW(254, "VoiceLfoStep2", "Voice LFO Step 2", lfoStepPitch, 0.75f, 19),
    ROW(255, "VoiceLfoStep3", "Voice LFO Step 3", lfoStepPitch, 0.5f, 19),
    ROW(256, "VoiceLfoStep4", "Voice LFO Step 4", lfoStepPitch, 0.75f, 19),
    ROW(257, "VoiceLfoStep5", "Voice LFO Step 5", lfoStepPitch, 0.5f, 19),
    ROW(258, "VoiceLfoStep6", "Voice LFO Step 6", lfoStepPitch, 0.75f, 19),
    ROW(259, "VoiceLfoStep7", "Voice LFO Step 7", lfoStepPitch, 0.5f, 19),
    ROW(260, "VoiceLfoStep8", "Voice LFO Step 8", lfoStepPitch, 0.75f, 19),
    ROW(261, "VoiceLfoStep9", "Voice LFO Step 9", lfoStepPitch, 0.5f, 19),
    ROW(262, "VoiceLfoStep10", "Voice LFO Step 10", lfoStepPitch, 0.5f, 19),
    ROW(263, "VoiceLfoStep11", "Voice LFO Step 11", lfoStepPitch, 0.5f, 19),
    ROW(264, "VoiceLfoStep12", "Voice LFO Step 12", lfoStepPitch, 0.5f, 19),
    ROW(265, "VoiceLfoStep13", "Voice LFO Step 13", lfoStepPitch, 0.5f, 19),
    ROW(266, "VoiceLfoStep14", "Voice LFO Step 14", lfoStepPitch, 0.5f, 19),
    ROW(267, "VoiceLfoStep15", "Voice LFO Step 15", lfoStepPitch, 0.5f, 19),
    ROW(268, "VoiceLfoStep16", "Voice LFO Step 16", lfoStepPitch, 0.5f, 19),
    ROW(269, "ArpeggiatorStepSeqSyncToDaw", "Sync To DAW", onOff, 1.0f, 0),
    ROW(270, "ArpeggiatorOn", "Arpeggiator On", onOff, 0.0f, 21),
    ROW(271, "ArpeggiatorSync", "Arp  / Step Seq Sync", onOff, 1.0f, 0),
    ROW(272, "ArpeggiatorSpeed", "Arp  / Step Seq Speed", rate, 13.0f / 17.0f, 0),
    ROW(273, "ArpeggiatorRange", "Arpeggiator Range", octaves, 0.0f, 21),
    ROW(274, "ArpeggiatorHold", "Arpeggiator Hold", onOff, 0.0f, 21),
    ROW(275, "ArpeggiatorGate", "Arp / Seq Gate", percent, 0.5f, 0),
    ROW(276, "ArpeggiatorPlayMode", "Arpeggiator Play Mode", playModes, 0.5f, 21),
    ROW(277, "ArpeggiatorPattern", "Arpeggiator Pattern", patterns, 0.0f, 21),
    ROW(278, "ArpeggiatorStride", "Arpeggiator Stride", strides, 0.0f, 21),
    ROW(279, "ArpeggiatorStrideReset", "Arpeggiator Stride Reset", strideResets, 0.0f, 21),
    ROW(280, "ArpeggiatorSwing", "Arp/Seq Swing", percent, 0.0f, 21),
    ROW(281, "StepSequencerOn", "StepSeq On", onOff, 0.0f, 22),
    ROW(282, "StepSequencerPlayback", "StepSeq Playback", onOff, 0.0f, 22),
    ROW(283, "StepSequencerRecord", "StepSeq Record", onOff, 0.0f, 22),
    ROW(284, "StepSequencerTimeShiftLeft", "StepSeq Shift Left", onOff, 0.0f, 22),
    ROW(285, "StepSequencerTimeShiftRight", "StepSeq Shift Right", onOff, 0.0f, 22),
    ROW(286, "StepSequencerCurrentStep", "StepSeq Step", stepNumber, 0.0f, 22),
    ROW(287, "StepSequencerNumPlaybackSteps", "StepSeq Playback Steps", playbackLength, 1.0f, 22),
};

// The fixed rows among the generated ones: velocity to pitch and envelope amounts, the third
// envelope's filter-mode route, and the sequencer's buttons and lock.
const vqParameterDescriptor lateRows[] = {
    ROW(580, "VelocityOsc1PitchAmount", "Vel->Osc1 Pitch", pitch24, 0.5f, 15),
    ROW(581, "VelocityOsc2PitchAmount", "Vel->Osc2 Pitch", pitch24, 0.5f, 15),
    ROW(582, "VelocityFltEnvAmount", "Vel->Env2 Amount", bipolarPercent, 0.5f, 15),
    ROW(583, "VelocityEnv3Amount", "Vel->Env3 Amount", bipolarPercent, 0.5f, 15),
    ROW(584, "Env3FltModeOnOff", "Env3->Flt Mode", onOff, 0.0f, 11),
    ROW(585, "Env3FltModeAmount", "Env3->Flt Mode Amount", bipolarPercent, 0.5f, 12),
    ROW(714, "StepSequencerTie", "StepSeq Tie", onOff, 0.0f, 22),
    ROW(715, "StepSequencerLegato", "StepSeq Legato", onOff, 0.0f, 22),
    ROW(716, "StepSequencerRest", "StepSeq Rest", onOff, 0.0f, 22),
    ROW(717, "StepSequencerClear", "StepSeq Reset", onOff, 0.0f, 22),
    ROW(718, "StepSequencerLocked", "StepSeq Locked", onOff, 0.0f, 22),
};
#undef ROW
// Six rows at 580 to 585 and five at 714 to 718. This catches a row added or dropped without a
// matching change to the loops that place them, but it cannot notice a wrong index.
static_assert(std::size(lateRows) == 11);

/** A fixed row among the generated ones; like them it carries an empty description. */
vqParameterDescriptor lateDescriptor(int32_t index)
{
    // Stays empty when no late row has the index, so the caller would store a row without id, name
    // or type and get no error. The literal indices above must therefore cover both ranges that
    // buildSequencerRows walks.
    vqParameterDescriptor row = {};
    // Searches by the stored index and not by position, since the rows form two blocks with a gap
    // from 586 to 713. There is no early exit: were an index listed twice, the later row would
    // win.
    for (const vqParameterDescriptor& d : lateRows)
        if (d.index == index) row = d;
    // Replaces the nullptr that ROW puts there. The fixed rows keep their null description, so
    // code reading descriptions meets both a null pointer and an empty text.
    row.description = "";
    return row;
}

// The index comes before the group and both are int32_t, so swapped arguments compile without
// complaint. The id and name must be texts that last as long as the table, which is why callers
// pass pointers obtained from nameList.
vqParameterDescriptor generatedRow(const char* id, const char* name, const vqParameterType* type,
                                   int32_t index, int32_t group, float defaultValue)
{
    // The same field order as ROW, with an empty text in place of the null description. A field
    // added to the descriptor has to be considered in both places.
    return {id, name, type, "", index, group, defaultValue, 0};
}
} // namespace

// The entry point for filling descriptors. It is meant to run once for an engine, because a second
// run would put all the generated texts into nameList again.
void OBSynth::buildParameterTable()
{
    // Copies by position, so a row lands at its place in the list whatever index it carries.
    // Because fixedRows is declared with fixedParameterCount entries, descriptors must have at
    // least that much room.
    std::copy(std::begin(fixedRows), std::end(fixedRows), descriptors);
    buildSequencerRows();
}

// Fills what lies behind the fixed block: notes and velocities, step gates, lane transposes, the
// first late block, lane enables, then the second late block. Each loop writes its own slots, so
// the loops do not depend on one another's order. The late rows use literal texts and draw nothing
// from the reserved names.
void OBSynth::buildSequencerRows()
{
    // One id and one name per generated row, each its own text for the engine's lifetime.
    nameList.reserve(2 * size_t(parameterCount - fixedParameterCount));
    // The id is the index in decimal, so index 586 gets \"586\", unlike the worded ids of the
    // hand-written rows; moving a generated block therefore changes its ids. The temporary string
    // is gone once the lambda returns, so a row may keep only the pointer that nameList hands
    // back.
    auto id = [this](int32_t index) { return nameList.add(std::to_string(index).c_str()); };
    for (int32_t lane = 1; lane <= lanes; ++lane)
    {
        // The number is appended without a space, as the transpose names below show, so the blank
        // after \"Note\" and \"Velocity\" is needed: lane 2, step 3 reads \"[2] Note 3\".
        const std::string prefix = "[" + std::to_string(lane) + "] ";
        for (int32_t step = 1; step <= steps; ++step)
        {
            // Zero-based offset with all steps of one lane side by side. With 32 steps, lane 2 and
            // step 3 give 32 * 1 + 2 = 34. The lane enables further down use the same layout.
            const int32_t i = steps * (lane - 1) + (step - 1);
            // The note and velocity blocks run in parallel, so the same offset finds both halves
            // of one sequencer step. Each block needs lanes * steps consecutive indices.
            const int32_t note = pStepNote1 + i;
            const int32_t velocity = pStepVelocity1 + i;
            // Lane rows go to groups 23 and up, one for each lane, right after the sequencer's
            // shared group 22. The order in which C++ evaluates the id and name arguments is not
            // fixed, which does no harm because each row keeps the pointers it was given and never
            // counts positions in nameList.
            descriptors[note] = generatedRow(id(note), nameList.addNumbered((prefix + "Note ").c_str(), step),
                                             &stepNote, note, 22 + lane, 1.0f);
            descriptors[velocity] =
                generatedRow(id(velocity), nameList.addNumbered((prefix + "Velocity ").c_str(), step),
                             &stepVelocity, velocity, 22 + lane, 1.0f);
        }
    }
    // One gate for each step and none per lane, so a step's gate row is common to all lanes and
    // sits in the shared group 22.
    for (int32_t step = 1; step <= steps; ++step)
    {
        // Steps count from 1, and the subtraction makes step 1 land on pStepGate1 itself.
        const int32_t index = pStepGate1 - 1 + step;
        // The default 0.99999f still prints as 100 with the \"%.0f\" format but is not the 1.0f
        // that stepGate pairs with \"Legato\". Rounding it up to 1.0f would make legato the
        // default for new steps.
        descriptors[index] =
            generatedRow(id(index), nameList.addNumbered("Step Gate", step), &stepGate, index, 22, 0.99999f);
    }
    for (int32_t lane = 1; lane <= lanes; ++lane)
    {
        // One row for each lane, counted from 1 like the steps, so lane 1 falls on
        // pLaneTranspose1.
        const int32_t index = pLaneTranspose1 - 1 + lane;
        // The lane number twice: "Lane 1 Transpose1".
        const std::string text = "Lane " + std::to_string(lane) + " Transpose";
        descriptors[index] = generatedRow(id(index), nameList.addNumbered(text.c_str(), lane), &laneTranspose,
                                          index, 22, 0.5f);
    }
    // Both ends are included. The constants must stay equal to the literal indices 580 to 585 in
    // lateRows, because lateDescriptor matches on the number alone.
    for (int32_t index = pVelocityOsc1Pitch; index <= pEnv3FilterMode; ++index)
        descriptors[index] = lateDescriptor(index);
    for (int32_t lane = 1; lane <= lanes; ++lane)
    {
        // Built once per lane, with the step number appended directly, so lane 2 and step 7 give
        // \"Lane 2 Enable7\".
        const std::string text = "Lane " + std::to_string(lane) + " Enable";
        for (int32_t step = 1; step <= steps; ++step)
        {
            // The same lane-by-lane layout as the notes, so subtracting pLaneEnable1 here and
            // pStepNote1 there gives equal offsets for the same step.
            const int32_t index = pLaneEnable1 + steps * (lane - 1) + (step - 1);
            // Defaults to on, so a step in a new sequence is enabled until it is switched off.
            // These rows stay in the shared group 22 although there is one for each lane and step.
            descriptors[index] =
                generatedRow(id(index), nameList.addNumbered(text.c_str(), step), &onOff, index, 22, 1.0f);
        }
    }
    // The closing block, with both ends included, has to match the literal indices 714 to 718 in
    // the same way. A new button needs its row in lateRows, the count in the static_assert and the
    // end of this loop changed together.
    for (int32_t index = pSeqTie; index <= pSeqLocked; ++index)
        descriptors[index] = lateDescriptor(index);
}
} // namespace Duzar::Ruzave

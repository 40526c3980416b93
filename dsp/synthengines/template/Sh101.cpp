/*
 * Sets up a synthesizer engine playing one voice at a time and turns its normalised parameter
 * values into levels, rates and lengths. The constant type objects and rows are shared between
 * engines, and the constructor copies the rows into the engine's own descriptors before handing
 * them to the base class. prepare works out what depends on the sample rate, then, unless
 * parameters are deferred, replays the stored values through parameterChanged. parameterChanged is
 * the centre: it stores derived numbers, pushes envelope changes into the active voices and
 * forwards arpeggiator and sequencer controls to controlChanged.
 */
#include "dsp/synthengines/template/Sh101.h"
#include "dsp/synthengines/template/TempoDivisions.h"

#include "dsp/foundation/PitchEvent.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/synthengines/template/CurveParameterTypes.h"
#include "dsp/synthengines/voicemanaged/common/SpecialParameterDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <mutex>

namespace Duzar::Ruzave::SH101
{
// These zeros are constant initialisation, which happens before dynamic initialisers run, so they
// cannot wipe what fillCutoffTable writes.
float Sh101::cutoffTable[102] = {};

namespace
{
using PercentWithWord = SpecialParameterDisplay<vqParameterTypePercent, 1, float, float, const char*>;
using FunctionCurve = vqParameterTypeCustomFunc<std::function<float(float)>>;

/** The free LFO rate in Hz, a fitted polynomial in the exponent: about 0.0889 Hz at 0, 5.92 at
    0.5 and 40 at 1. */
float lfoRateCurve(float x)
{
    // Since the polynomial sits in the exponent, the rate stays above zero. At x = 1 the terms add
    // up to 3.68887, and e^3.68887 is about 40 Hz.
    const float x2 = x * x;
    return std::exp(23.28379f * x2 * x2 - 45.96363f * x2 * x + 23.6244f * x2 + 5.16468f * x - 2.42037f);
}

// Rows hold the addresses of these type objects, so they must outlive the engines; that is why
// they live at namespace scope.
const vqParameterTypePercent percent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeOnOff onOff;
// Used by both the Transpose and the StepSeq Transpose rows, so a new range changes both.
const vqParameterTypeInt semitones("%+d", "Semitones", -24, 48, 12);
const vqParameterTypeSquared portamentoTime("%.2f", "s", 0.01f, 5.0f);
const vqParameterTypeInt stepNumber("%d", "", 1, 127, 10);
const vqParameterTypeInt stepTotal("%d", "", 2, 126, 10);
const vqParameterTypeInt octaves("%d", "Oct", 1, 2);
// parameterChanged turns this choice into 0, 1 or 2 with its own rounding, so adding an option
// here means changing that formula too.
const vqParameterTypeString portamentoModes("All|Legato|Off", -1);
const vqParameterTypeString subModes("2 narrow|2|1", -1);
// The order pairs with the factors table in parameterChanged: 16' takes 0.25 and 2' takes 2.
const vqParameterTypeString ranges("16'|8'|4'|2'", -1);
// applyPulseWidth compares the chosen index with pwmEnv, pwmManual and pwmLfo, so the order of the
// words must agree with those constants.
const vqParameterTypeString pwmSources("Env|Manual|Lfo", -1);
const vqParameterTypeString vcaModes("Gate|Env", -1);
const vqParameterTypeString envTriggers("Lfo|Gate|Gate+Trig", -1);
const vqParameterTypeString panelColors("Grey|Red|Blue|White|Yellow", -1);
// The order is relied on: parameterChanged tests for shapes 6 and 7, which are RND1 and RND2
// counted from 0.
const vqParameterTypeString
    lfoShapes("Ramp Up|Ramp Down|Triangle|Sine|Square|Positive Square|RND1|RND2|Noise", -1);
const vqParameterTypeString speeds(tempoDivisionNames, -1);
const vqParameterTypeString clocks("LFO|DAW", -1);
const vqParameterInterpolated<vqParameterTypeVariableExpPower> attackTime("s", "%.2f", 0.001f, 3.587f, 0.66f,
                                                                          2.1f);
const vqParameterInterpolated<vqParameterTypeVariableExp> decayTime("s", "%.2f", 0.002f, 20.0f, 4.3f);
const vqParameterInterpolated<vqParameterTypeVariableExp> releaseTime("s", "%.2f", 0.002f, 18.0f, 4.3f);
const vqParameterInterpolated<FunctionCurve> lfoRate(&lfoRateCurve, "Hz", "%.2f");
const PercentWithWord offAtZero({0.0f}, {"OFF"}, "%.0f", "%", 0.0f, 100.0f);
const PercentWithWord legatoAtOne({1.0f}, {"Legato"}, "%.0f", "%", 0.0f, 100.0f);
const ParameterTypeStringStepSeqNote stepNotes;

// Level curves measured at five points, read by parameterChanged.
constexpr CurvePoint sawPoints[] = {
    {0.0f, 0.0f}, {0.25f, 0.095934f}, {0.5f, 0.188125f}, {0.75f, 0.510272f}, {1.0f, 1.0f}};
constexpr CurvePoint pulsePoints[] = {
    {0.0f, 0.0f}, {0.25f, 0.102438f}, {0.5f, 0.193375f}, {0.75f, 0.513086f}, {1.0f, 1.0f}};
constexpr CurvePoint noisePoints[] = {
    {0.0f, 0.0f}, {0.25f, 0.13f}, {0.5f, 0.2245f}, {0.75f, 0.65f}, {1.0f, 1.0f}};
// Falls from 5 to 1 while subCurve rises towards 1. parameterChanged multiplies the two, which
// lifts the low settings and leaves the top one unchanged.
constexpr CurvePoint subCorrectionPoints[] = {
    {0.0f, 5.0f}, {0.25f, 3.6f}, {0.5f, 2.16f}, {0.75f, 1.625f}, {1.0f, 1.0f}};
const vqParameterTypeCustomMeasurements sawCurve(sawPoints, std::size(sawPoints));
const vqParameterTypeCustomMeasurements pulseCurve(pulsePoints, std::size(pulsePoints));
const vqParameterTypeCustomMeasurements noiseCurve(noisePoints, std::size(noisePoints));
const vqParameterTypeCustomMeasurements subCorrection(subCorrectionPoints, std::size(subCorrectionPoints));
const vqParameterInterpolated<vqParameterTypeVariableExp> subCurve("", "%.2f", 0.0f, 1.0f, 4.0f);
const vqParameterInterpolated<vqParameterTypeExp> cutoffType("Hz", "%.2f", 10.0f, 20000.0f);

/** The voices' copy of the cutoff curve's points, filled when the library loads, right after the
    curve, so that it is ready before any engine or caller reads it. */
bool fillCutoffTable()
{
    // The count equals the size of cutoffTable; the two must change together.
    for (int i = 0; i < 102; ++i)
        Sh101::cutoffTable[i] = cutoffType.tablePoint(i);
    return true;
}
// Variables in one source file are initialised in order of definition, so this must stay below
// cutoffType. The flag exists to give the call an initialiser to run in.
const bool cutoffTableFilled = fillCutoffTable();

// The index i is stored in the row but does not place it; a row's place comes from its position in
// the array.
#define ROW(i, id, name, type, def, group)                                                                   \
    {                                                                                                        \
        id, name, &(type), nullptr, i, group, def, 0                                                         \
    }
// Copied into descriptors by position, so a row's number must equal its place in this list,
// counted from 0. Inserting a row in the middle would shift the ones after it away from the
// indices parameterChanged switches on.
const vqParameterDescriptor fixedRows[] = {
    ROW(0, "OutputVolume", "Volume", percent, 0.25f, 10),
    ROW(1, "GlobalTranspose", "Transpose", semitones, 0.5f, 10),
    ROW(2, "ModWheelLfoAmount", "ModWheel Lfo Amount", percent, 0.0f, 10),
    ROW(3, "PortamentoMode", "Portamento Mode", portamentoModes, 1.0f, 10),
    ROW(4, "PortamentoTime", "Portamento Time", portamentoTime, 0.0f, 10),
    ROW(5, "LfoShape", "Lfo Shape", lfoShapes, 0.0f, 1),
    ROW(6, "LfoSync", "Lfo Sync", onOff, 0.0f, 1),
    ROW(7, "LfoSpeed", "Lfo Speed", lfoRate, 0.0f, 1),
    ROW(8, "LfoPitchModulationAmount", "LFO Pitch Modulation", percent, 0.0f, 2),
    ROW(9, "VcoRange", "VCO Range", ranges, 1.0f, 2),
    ROW(10, "PulseWidth", "Pulse Width", percent, 0.0f, 2),
    ROW(11, "PulseWidthModulationSource", "PWM Source", pwmSources, 0.5f, 2),
    ROW(12, "OscSaw", "Saw Level", percent, 1.0f, 3),
    ROW(13, "OscPulse", "Pulse Level", percent, 0.0f, 3),
    ROW(14, "SubType", "Sub Mode", subModes, 1.0f, 3),
    ROW(15, "SubLevel", "Sub Level", percent, 0.0f, 3),
    ROW(16, "NoiseLevel", "Noise Level", percent, 0.0f, 3),
    ROW(17, "VcfCutoff", "Cutoff", percent, 1.0f, 4),
    ROW(18, "VcfReso", "Resonance", percent, 0.0f, 4),
    ROW(19, "VcfEnvAmount", "Vcf Env Amount", percent, 0.0f, 4),
    ROW(20, "VcfModAmount", "Vcf Mod Amount", percent, 0.0f, 4),
    ROW(21, "VcfKeyboardAmount", "Vcf Kbd Amount", percent, 0.0f, 4),
    ROW(22, "VcaMode", "VCA Mode", vcaModes, 1.0f, 5),
    ROW(23, "VcaEnvTrig", "VCA Env Trig", envTriggers, 0.5f, 6),
    ROW(24, "EnvAttack", "Env1 Attack", attackTime, 0.1f, 6),
    ROW(25, "EnvDecay", "Env1 Decay", decayTime, 0.5f, 6),
    ROW(26, "EnvSustain", "Env1 Sustain", percent, 1.0f, 6),
    ROW(27, "EnvRelease", "Env1 Release", releaseTime, 0.25f, 6),
    ROW(28, "Reserved1", "Reserved", onOff, 0.0f, 10),
    ROW(29, "Reserved2", "Reserved", onOff, 0.0f, 10),
    ROW(30, "Reserved3", "Reserved", onOff, 0.0f, 10),
    ROW(31, "ArpeggiatorUp", "Arp Up", onOff, 0.0f, 8),
    ROW(32, "ArpeggiatorDown", "Arp Down", onOff, 0.0f, 8),
    ROW(33, "ArpeggiatorUpDown", "Arp Up/Down", onOff, 0.0f, 8),
    ROW(34, "ArpeggiatorGate", "Arpeggiator Gate", percent, 0.5f, 8),
    ROW(35, "ArpeggiatorHold", "Arpeggiator Hold", onOff, 0.0f, 8),
    ROW(36, "ArpeggiatorOctaves", "Arpeggiator Octaves", octaves, 0.0f, 8),
    ROW(37, "StepSequencerRecord", "StepSeq Record", onOff, 0.0f, 9),
    ROW(38, "StepSequencerPlayback", "StepSeq Playback", onOff, 0.0f, 9),
    ROW(39, "StepSequencerClear", "StepSeq Reset", onOff, 0.0f, 9),
    ROW(40, "StepSequencerTimeShiftLeft", "StepSeq Shift Left", onOff, 0.0f, 9),
    ROW(41, "StepSequencerTimeShiftRight", "StepSeq Shift Right", onOff, 0.0f, 9),
    ROW(42, "StepSequencerCurrentStep", "StepSeq Step", stepNumber, 0.0f, 9),
    ROW(43, "StepSequencerNumPlaybackSteps", "StepSeq Playback Steps", stepTotal, 1.0f, 9),
    ROW(44, "StepSequencerTie", "StepSeq Tie", onOff, 0.0f, 9),
    ROW(45, "StepSequencerLegato", "StepSeq Legato", onOff, 0.0f, 9),
    ROW(46, "StepSequencerRest", "StepSeq Rest", onOff, 0.0f, 9),
    ROW(47, "StepSequencerTranspose", "StepSeq Transpose", semitones, 0.5f, 9),
    ROW(48, "StepSequencerClockSource", "Arp/Seq Clock Source", clocks, 0.0f, 8),
    ROW(49, "StepSequencerStepSpeed", "Arp/Seq Speed", speeds, 0.0f, 8),
    ROW(50, "StepSequencerSwing", "Arp/Seq Swing", percent, 0.0f, 8),
};
/** The rows after the step pattern; their ids are words, not numbers. */
const vqParameterDescriptor panelRows[] = {
    ROW(435, "StepSequencerLocked", "StepSeq Locked", onOff, 0.0f, 9),
    ROW(436, "FrontPanelColor", "Front Panel Color", panelColors, 0.0f, 10),
    ROW(437, "LofiOnOff", "Lo-Fi", onOff, 0.0f, 7),
    ROW(438, "DecimatorAmount", "Decimator", offAtZero, 0.0f, 7),
    ROW(439, "BitCrushAmount", "Bitcrush", offAtZero, 0.0f, 7),
    ROW(440, "LofiDryWet", "Lo-Fi Dry/Wet", percent, 0.5f, 7),
};
#undef ROW
// Catches a missing or extra row at compile time. It compares only the count, so the order has to
// be kept by hand.
static_assert(std::size(fixedRows) == Sh101::fixedCount);

// Single precision holds 0.99999 as 0.999989986…, which is below 1 and so never reads "Legato".
constexpr float stepGateDefault = 0.99999f;

// Shared by the engines of the process and written once, inside buildTables; read it through
// pitchRatioTable so that it is filled first.
float pitchRatios[Sh101::pitchTableSize];
std::once_flag pitchRatiosBuilt;

// Several engines may be constructed on different threads. call_once lets one of them fill the
// table, while the others wait until it is complete.
void buildTables()
{
    std::call_once(pitchRatiosBuilt,
                   []
                   {
                       // Equal index steps are equal musical intervals over six octaves: index 0
                       // gives 2^-3 = 0.125, index 488 gives 1, and the formula reaches 8 at 976.
                       // The work is done in double and rounded once at the end.
                       for (int32_t i = 0; i < Sh101::pitchTableSize; ++i)
                           pitchRatios[i] = float(std::exp2(3.0 * (2.0 * double(i) / 976.0 - 1.0)));
                   });
}

// A null info or a rate that is zero, negative or not a number falls back to 44100, so callers can
// divide by the result.
float sampleRateOf(const vqStreamInfo* info)
{
    return info != nullptr && info->sampleRate > 0.0f ? info->sampleRate : 44100.0f;
}

// The fallback of 512 keeps the block buffers from being sized to nothing when the info is null or
// its block size is not positive.
size_t blockSizeOf(const vqStreamInfo* info)
{
    return info != nullptr && info->blockSize > 0 ? size_t(info->blockSize) : 512;
}
} // namespace

// ---- shared tables ------------------------------------------------------------------------------

const float* Sh101::pitchRatioTable()
{
    // Builds on demand, so a caller that arrives before the first engine still gets a filled
    // table.
    buildTables();
    return pitchRatios;
}

// ---- engine -------------------------------------------------------------------------------------

Sh101::Sh101(vqDSP_Parent* parent, vqStreamInfo* info)
    : TarnGrovoSynth(parent, info, cost), arp(this), sequencer(this)
{
    shareArpHold(arp, pArpHold);
    buildTables();
    std::copy(std::begin(fixedRows), std::end(fixedRows), descriptors);
    // An upper bound of two strings, an id and a name, for each row past the fixed ones. Step rows
    // use both, reserved rows only the id, and panel rows none.
    parameterNames.reserve(size_t(2 * (parameterCount - fixedCount)));
    auto idOf = [this](int32_t index)
    {
        // Twelve characters hold the longest 32-bit value, -2147483648, with its terminating zero.
        char text[12];
        std::snprintf(text, sizeof text, "%d", int(index));
        return parameterNames.add(text);
    };
    // k counts from 1 because it is also the number shown in the names; the -1 in the indices
    // makes k = 1 land on the first row of each run.
    for (int32_t k = 1; k <= stepCount; ++k)
    {
        const int32_t note = pFirstStepNote - 1 + k;
        const int32_t gate = pFirstStepGate - 1 + k;
        const int32_t on = pFirstStepSwitch - 1 + k;
        // Notes, gates and switches form three parallel runs, so step k has the same offset in
        // each. Notes and switches default to 1, gates to just below 1.
        descriptors[note] = {
            idOf(note), parameterNames.addNumbered("Note ", k), &stepNotes, "", note, 9, 1.0f, 0};
        descriptors[gate] = {
            idOf(gate), parameterNames.addNumbered("Gate ", k), &legatoAtOne, "", gate, 9, stepGateDefault,
            0};
        descriptors[on] = {idOf(on), parameterNames.addNumbered("Step ", k), &onOff, "", on, 9, 1.0f, 0};
    }
    // Placed by position from pSeqLocked on, so the panel rows must stay consecutive and in index
    // order.
    std::copy(std::begin(panelRows), std::end(panelRows), descriptors + pSeqLocked);
    // Fills the rest of the table, so that indices up to parameterCount have a type and a name.
    for (int32_t i = pFirstReserved; i < parameterCount; ++i)
        descriptors[i] = {idOf(i), "Reserved", &onOff, nullptr, i, 10, 0.0f, 0};

    for (int32_t i = 0; i < voiceCount; ++i)
    {
        voices[i].engine = this;
        voicePool.voices[i] = &voices[i];
    }
    addGeneratedNoteRing();
    polyphony = 1;
    reducePolyphony();
    legato = true;
    sequencer.useGlobalGate = false;
    arp.syncToHost = false;
    // The table is handed over only after the loops above have filled its rows.
    setParameterTable(descriptors, parameterCount, parameterCount);
    sampleRate = sampleRateOf(getStreamInfo());
    samplePeriod = 1.0f / sampleRate;
    bentPeriod = samplePeriod;
    keyPressureQueue->setEnabled(false);
    aftertouchQueue->setEnabled(false);
    repeatMode = repeatRetrigger;
    // The block buffers are ready before the first prepare, so an early block cannot overrun them.
    const size_t block = std::max<size_t>(1, size_t(renderLimit));
    lfoBuffer.assign(block, 0.0f);
    envelopeBuffer.assign(block, 0.0f);
    noiseBuffer.assign(block, 0.0f);
    // One allocation holds scratchRows stretches of block samples each; prepare must size it by
    // the same product.
    voiceScratch.assign(block * scratchRows, 0.0f);
}

// Everything measured in samples or per sample is worked out again here, so the new sampleRate has
// to be stored before the parameters are replayed: applyStageLength reads it.
bool Sh101::prepare(vqStreamInfo* info)
{
    sampleRate = sampleRateOf(info);
    const float t = 1.0f / sampleRate;
    samplePeriod = t;
    bentPeriod = t;
    bendSemitones = 0.0f;
    bendAmount = 0.0f;

    // k is 1 at 44.1 kHz and 0.5 at 88.2 kHz, which keeps the gate's timing independent of the
    // rate. Applied once a sample, the release factor reaches 0.75 after 64 samples at 44.1 kHz
    // and after 128 at 88.2 kHz; the attack factor halves in 32 and 64.
    const float k = 44100.0f * t;
    gateReleaseFactor = std::pow(0.75f, k / 64.0f);
    gateAttackFactor = std::exp2(-k / 32.0f);
    // The form x / (c + x) keeps the coefficient between 0 and 1 at any positive rate; at 44.1 kHz
    // it is about 0.00057.
    dcCoef = 4.0f * t / (0.15915494f + 4.0f * t);
    dcLastInput = dcLastOutput = 0.0f;
    decimCounter = decimHeld = decimLastInput = 0.0f;

    // Only the playing state is reset. The pattern lives in the step parameters and is left alone.
    sequencer.lastEventOffset = 0;
    sequencer.lanes[0].playingNote = -1;
    sequencer.gateOpen = false;
    sequencer.tiePending = false;
    sequencer.activeNotes = 0;
    // Set to a whole step length, not 0, so the count stands as if a step had just run out.
    sequencer.elapsed = sequencer.stepLength;
    sequencer.chordTimer = -1;

    const size_t block = blockSizeOf(info);
    lfoBuffer.assign(block, 0.0f);
    envelopeBuffer.assign(block, 0.0f);
    noiseBuffer.assign(block, 0.0f);
    voiceScratch.assign(block * scratchRows, 0.0f);

    // Same form as dcCoef: at 44.1 kHz the two coefficients come to about 0.125 and 0.285. The
    // filter states are cleared with them, so no noise from before the change carries over.
    noiseLowpass1 = 1000.0f * t / (1000.0f * t + 0.15915494f);
    noiseLowpass2 = 2800.0f * t / (0.15915494f + 2800.0f * t);
    noiseState1 = noiseState2 = 0.0f;

    // Stays off while the values are replayed and is switched on again below; a return added in
    // between would leave it off.
    lengthFromStep = false;
    // While parameters are deferred, the current values are only captured and parameterChanged is
    // not called here. The loop stops at the shorter of the two lists.
    if (paramsDeferred.load(std::memory_order_acquire))
    {
        for (size_t i = 0; i < deferredValues.size() && int64_t(i) < parameterCount; ++i)
            deferredValues[i] = getParameter(int64_t(i));
    }
    else
    {
        // The transport buttons show step 1 as they are applied; the step the pattern stood on
        // comes back after them.
        const float step = getParameter(pSeqStep);
        // Runs in index order, so the buttons at 37 to 41 are applied before the step at 42, which
        // is then written from the saved value.
        for (int32_t i = 0; i < parameterCount; ++i)
        {
            const float v = i == pSeqStep ? step : getParameter(i);
            // The qualified name calls the base version directly, bypassing any override, so
            // parameterChanged has to be called by hand on the next line.
            vqDSP::setParameter(i, v);
            parameterChanged(i, v);
        }
    }
    lengthFromStep = true;
    lfoPhase = -1.0f;
    return TarnGrovoSynth::prepare(info);
}

const vqParameterDescriptor* Sh101::getParameterDescriptor(int64_t index) const
{
    // The caller's index is not trusted: outside the table there is no row.
    if (index < 0 || index >= parameterCount) return nullptr;
    // Points into this engine's own table, so it is valid only as long as the engine, and the
    // row's type can change later when LFO sync is switched.
    return &descriptors[index];
}

bool Sh101::isParameterDescriptorDynamic(int64_t index) const
{
    // Covers the arpeggiator direction and hold switches, the sequencer's controls from Record to
    // Rest and the whole step pattern. The arpeggiator's gate and octaves lie between these ranges
    // and are left out.
    return (index >= pArpUp && index <= pArpUpDown) || index == pArpHold ||
           (index >= pSeqRecord && index <= pSeqRest) || (index >= pFirstStepNote && index < pSeqLocked);
}

// ---- generated notes ----------------------------------------------------------------------------

void Sh101::handlerNoteOn(int32_t note, int32_t velocity, int64_t offset)
{
    // The note is queued first, whether or not the sequencer runs; the step is published only if
    // the queue took the note.
    if (queueGeneratedNoteOn(note, velocity, offset) && sequencer.running) publishCurrentStep();
}

void Sh101::handlerNoteOff(int32_t note, int64_t offset)
{
    queueGeneratedNoteOff(note, offset);
}

// ---- controllers --------------------------------------------------------------------------------

void Sh101::controlChange(const TarnMIDICC& cc)
{
    // Controller 1 is the MIDI modulation wheel; its 0 to 127 becomes 0 to 1, so 127 gives exactly
    // 1.
    if (cc.controller == 1) modWheel = float(cc.value) / 127.0f;
}

void Sh101::resetAllControllers()
{
    // The bent period is derived from the bend, so both go back together; resetting one alone
    // would leave the pitch and the reported bend apart.
    bentPeriod = samplePeriod;
    bendSemitones = 0.0f;
    bendAmount = 0.0f;
    modWheel = 0.0f;
    setSustain(false);
}

void Sh101::pitchBend(const TarnPitch& p)
{
    const auto pitch = decodePitchEvent(p.bend, p.bendUpRange, p.bendDownRange, p.keytrackedPitchOffset);
    // An event that does not decode leaves the previous bend in force.
    if (!pitch) return;
    bendSemitones = pitch->semitones();
    // The period is scaled up for an upward bend because a phase step is frequency times period:
    // +12 semitones doubles it and so doubles the pitch.
    bentPeriod = std::exp2(bendSemitones / 12.0f) * samplePeriod;
    bendAmount = pitch->bend;
}

// ---- parameters ---------------------------------------------------------------------------------

void Sh101::applyPulseWidth()
{
    // Reads the stored width instead of taking an argument, so a change of width and a change of
    // source can share this method. One of the three depths gets the width and the others are
    // zeroed, which stops the former source from still modulating.
    const float w = valueOf(pPulseWidth);
    manualWidth = pwmSource == pwmManual ? w : 0.0f;
    lfoWidthDepth = pwmSource == pwmLfo ? w : 0.0f;
    envWidthDepth = pwmSource == pwmEnv ? w : 0.0f;
}

// Resonance adds up to 0.001 to the noise, so the level can be above zero with the noise control
// down. A change to either parameter must therefore come through here.
void Sh101::applyNoiseLevel()
{
    noiseLevel = 3.8f * noiseCurve.normalisedToValue(valueOf(pNoiseLevel)) + 0.001f * valueOf(pResonance);
}

// Reaches only the voices now in activeManager; the caller keeps the time in seconds in
// envelopeSettings. A voice already in this stage has the rest of its segment adjusted by
// setStageLength. The cast relies on the manager holding only this engine's Voice type.
void Sh101::applyStageLength(int32_t stage, float seconds)
{
    const int64_t n = int64_t(seconds * sampleRate);
    for (size_t i = 0; i < activeManager->count; ++i)
        static_cast<Voice*>(activeManager->voices[i])->envelope.setStageLength(stage, n);
}

void Sh101::parameterChanged(int64_t index, float v)
{
    switch (index)
    {
    case pTranspose:
    {
        const int32_t s = semitones.normalisedToIndex(v);
        transposeSemitones = float(s);
        // Twelve semitones make an octave, so +12 gives a ratio of 2 and -12 gives 0.5.
        transposeRatio = std::exp2(float(s) / 12.0f);
        break;
    }
    case pPortamentoMode:
        // Adding 0.5 before truncating rounds to the nearest option: 0, 0.5 and 1 become 0, 1 and
        // 2.
        portamentoMode = int32_t(2.0f * v + 0.5f);
        break;
    case pLfoShape:
    {
        const int32_t shape = lfoShapes.normalisedToIndex(v);
        const bool changed = shape != lfoShape;
        lfoShape = shape;
        // Draws only when the shape really changes, so the replay in prepare does not disturb a
        // random LFO already running.
        if (changed && (shape == 6 || shape == 7))
        {
            // The old value must be saved before the new one is drawn, or the pair would hold the
            // same number twice.
            lfoPreviousRandom = lfoRandom;
            // The library's per-thread generator: the C library's rand takes a lock.
            lfoRandom = randomUnipolar();
        }
        break;
    }
    case pLfoSync:
        // The row switches between tempo divisions and a rate in Hz, which is why each engine
        // needs its own copy of the rows. The cast gives the two branches a common pointer type.
        descriptors[pLfoSpeed].type = v > 0.5f ? static_cast<const vqParameterType*>(&speeds) : &lfoRate;
        updateLfoRate();
        // Sent after the type and the rate are updated, so an observer that reads the row back
        // finds the new type.
        if (observer) observer->notify(this, vqObserver::kindDescriptor, pLfoSpeed, nullptr, 0, 0.0f);
        break;
    case pLfoSpeed:
        updateLfoRate();
        break;
    case pLfoPitch:
        // The cube gives fine control at the low end: half way up yields 0.095 of a possible 0.76.
        lfoPitchDepth = 0.76f * v * v * v;
        break;
    case pVcoRange:
    {
        static constexpr float factors[4] = {0.25f, 0.5f, 1.0f, 2.0f};
        // Neighbouring factors are an octave apart; the clamp keeps the index inside the table.
        rangeFactor = factors[std::clamp(ranges.normalisedToIndex(v), 0, 3)];
        break;
    }
    case pPwmSource:
        pwmSource = pwmSources.normalisedToIndex(v);
        applyPulseWidth();
        break;
    case pPulseWidth:
        applyPulseWidth();
        break;
    case pSawLevel:
        // The extra factor bends the measured curve down further in the middle: at 0.5 it is
        // 0.875, giving about 0.165, while full level stays at 1.
        sawLevel = (0.25f * v + 0.75f) * sawCurve.normalisedToValue(v);
        break;
    case pPulseLevel:
        pulseLevel = 0.75f * pulseCurve.normalisedToValue(v);
        break;
    case pSubMode:
    {
        // The option of 1 − v read from the tables in reverse: "1", "2", "2 narrow".
        static constexpr float rates[3] = {0.5f, 0.25f, 0.25f};
        // Reciprocals of rates, entry by entry, so the two tables must be edited together.
        static constexpr float inverses[3] = {2.0f, 4.0f, 4.0f};
        static constexpr float widths[3] = {0.5f, 0.5f, 0.75f};
        const int32_t i = std::clamp(subModes.normalisedToIndex(1.0f - v), 0, 2);
        subRate = rates[i];
        subRateInverse = inverses[i];
        subWidth = widths[i];
        break;
    }
    case pSubLevel:
        subLevel = 0.47f * subCorrection.normalisedToValue(v) * subCurve.normalisedToValue(v);
        break;
    case pNoiseLevel:
        applyNoiseLevel();
        break;
    case pResonance:
        // Needed because the noise level contains a share of the resonance.
        applyNoiseLevel();
        toneTargets[1] = 0.828f * v;
        break;
    case pCutoff:
        toneTargets[0] = 0.9433247f * v;
        break;
    case pVcfEnvAmount:
        filterEnvDepth = 0.663f * v * v;
        break;
    case pVcaMode:
    {
        // Exactly one of the two gains is 1 and the other 0, so the modes never add up.
        const bool env = vcaModes.normalisedToIndex(v) == 1;
        envGain = env ? 1.0f : 0.0f;
        gateGain = env ? 0.0f : 1.0f;
        break;
    }
    case pEnvTrigger:
        envTriggerMode = envTriggers.normalisedToIndex(v);
        break;
    case pAttack:
        envelopeSettings.attackTime = attackTime.normalisedToValue(v);
        applyStageLength(SegmentEnvelope::attack, envelopeSettings.attackTime);
        break;
    case pDecay:
        envelopeSettings.decayTime = decayTime.normalisedToValue(v);
        applyStageLength(SegmentEnvelope::decay, envelopeSettings.decayTime);
        break;
    case pRelease:
        envelopeSettings.releaseTime = releaseTime.normalisedToValue(v);
        applyStageLength(SegmentEnvelope::release, envelopeSettings.releaseTime);
        break;
    case pSustain:
        // A voice in its decay re-aims at the new level and one in its sustain glides there over
        // 64 samples, so the output does not jump.
        envelopeSettings.sustainLevel = v;
        for (size_t i = 0; i < activeManager->count; ++i)
            static_cast<Voice*>(activeManager->voices[i])->envelope.setSustainLevel(v);
        break;
    case pDecimator:
        // Runs from 1 at zero, where the display reads OFF, to 32 at full.
        decimation = 31.0f * v + 1.0f;
        break;
    case pBitcrush:
    {
        const float x = 1.0f - v;
        // The number of levels falls from 2^24 at v = 0 through about 27 at 0.5 to 4 at 1. The
        // cube makes most of the drop happen early, and crushStep must stay its reciprocal.
        crushLevels = std::exp2(22.0f * x * x * x + 2.0f);
        crushStep = 1.0f / crushLevels;
        break;
    }
    default:
        // Arpeggiator and sequencer controls, up to the swing, and the step pattern are handled in
        // one place; the upper bound leaves out the pattern lock.
        if ((index >= pArpUp && index <= pSwing) || (index >= pFirstStepNote && index < pSeqLocked))
        {
            controlChanged(index, v);
            break;
        }
        // Volume, the wheel's LFO amount, the portamento time and the filter's modulation and
        // keyboard amounts are read where they are used; the lo-fi switch and mix by the output
        // stage; the pattern lock when a state change ends.
        break;
    }
}

} // namespace Duzar::Ruzave::SH101

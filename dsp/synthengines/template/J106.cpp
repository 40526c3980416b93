/*
 * Implements a polyphonic subtractive synth engine: its parameter table, one shared LFO, an
 * arpeggiator in front of the voices, and the mono shelf, high-pass and chorus behind them.
 * Parameter writes reach parameterChanged, which turns normalised values into the coefficients and
 * settings held by the engine and, for envelopes and LFO fades, updates sounding voices too. Keys
 * go to the arpeggiator first and then, unless it is enabled, on to the base class. For a block,
 * renderVoices fills the shared LFO and noise buffers before the base class renders the voices,
 * and postProcess then finishes the sum. prepare must run after a sample rate change, because it
 * replays all parameters.
 */
#include "dsp/synthengines/template/J106.h"

#include "dsp/foundation/PitchEvent.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/synthengines/template/LfoShape.h"
#include "dsp/synthengines/template/TempoDivisions.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypePercent percent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeOnOff onOff;
// Option order matters: parameterChanged uses indices 2 to 7 directly as voice counts, maps 0 and
// 1 to one voice and 8 to 32.
const vqParameterTypeString polyphonyOptions("Legato|Retrigger|2|3|4|5|6|7|Poly", -1);
const vqParameterTypeString glideModes("Off|Legato|All", -1);
const vqParameterTypeSquared glideTimeType("%.2f", "s", 0.01f, 5.0f);
const vqParameterTypeString voiceModes("SINGLE|UNISON|CHORD", -1);
const vqParameterTypeString pwmSources("Lfo|Manual|Env1|Env2", -1);
// The range of 0 to 127 lets recordChord store a distance in semitones as distance / 127 and have
// it read back as the same index.
const vqParameterTypeInt semitones("%d", "semi", 0, 127, 10);
const vqParameterInterpolated<vqParameterTypeExp> cutoffType("Hz", "%.2f", 40.0f, 90000.0f);
const vqParameterTypeString envDirections("Normal|Invert", -1);
const vqParameterTypeFloat hpfType("%.2f", "Hz", 50.0f, 3000.0f);
const vqParameterTypeString vcaModes("Env1|Env2|Gate", -1);
const vqParameterInterpolated<vqParameterTypeVariableExp> attackTime("s", "%.2f", 0.001f, 12.0f, 5.0f);
const vqParameterInterpolated<vqParameterTypeVariableExp> decayTime("s", "%.2f", 0.001f, 12.0f, 5.0f);
const vqParameterInterpolated<vqParameterTypeVariableExp> releaseTime("s", "%.2f", 0.001f, 12.0f, 5.0f);
// Indices 6 and 7 are the random shapes. The LFO and parameterChanged test for these numbers, so
// inserting an option before them would need changes there as well.
const vqParameterTypeString lfoShapes("Ramp Up|Ramp Down|Triangle|Sine|Square|Positive Square|RND1|RND2", -1);
/** The shapes of lfoShapes, in option order; the triangle starts high. */
constexpr LfoShape lfoShapeOptions[] = {LfoShape::rampUp,     LfoShape::rampDown,   LfoShape::triangleInverted,
                                        LfoShape::sine,       LfoShape::square,     LfoShape::halfSquare,
                                        LfoShape::randomHeld, LfoShape::randomGlide};
// Serves both the LFO speed and the arpeggiator speed while their sync is off; with sync on,
// divisions takes its place in the descriptor.
const vqParameterInterpolated<vqParameterTypeExp> freeRate("Hz", "%.2f", 0.1f, 30.0f);
const vqParameterTypeString divisions(tempoDivisionNames, -1);
const vqParameterInterpolated<vqParameterTypeVariableExp> delayTime("s", "%.3f", 0.0f, 3.0f, 5.8f);
const vqParameterTypeString triggerModes("Auto|Manual", -1);
const vqParameterTypeInt bendRange("%d", "", 0, 12);
const vqParameterTypeInt octaveRange("%d", "Oct", 1, 2);
const vqParameterTypeString
    arpModes("As Played|Up|Down|Up & Down|Up & Down Repeat|Down & Up|Down & Up Repeat|Random", -1);
const vqParameterTypeString noiseModels("Modern|Vintage", -1);

// i has to equal the row's position, because descriptors are looked up by index. The group is
// independent of it: rows 62 to 64 belong to groups 2 and 1.
#define ROW(i, id, name, type, def, group)                                                                   \
    {                                                                                                        \
        id, name, &(type), "", i, group, def, 0                                                              \
    }
// A template, not the live table: each engine copies it, because the sync switches replace the
// type of two speed rows at run time.
const vqParameterDescriptor j106Table[] = {
    ROW(0, "OutputVolume", "Volume", percent, 0.5f, 0),
    ROW(1, "Polyphony", "Polyphony", polyphonyOptions, 0.5f, 0),
    ROW(2, "AnalogueNess", "Analog", percent, 0.0f, 0),
    ROW(3, "GlideMode", "Glide Mode", glideModes, 0.0f, 0),
    ROW(4, "GlideTime", "Glide Time", glideTimeType, 0.0f, 0),
    ROW(5, "OscVoiceMode", "Voice Mode", voiceModes, 0.0f, 1),
    ROW(6, "UnisonDetuneAmount", "Unison Detune", percent, 0.0f, 1),
    ROW(7, "Osc1Saw", "Saw", onOff, 1.0f, 1),
    ROW(8, "Osc1Pulse", "Pulse", onOff, 0.0f, 1),
    ROW(9, "SubOn", "Sub", onOff, 0.0f, 1),
    ROW(10, "SubLevel", "Sub Level", percent, 0.0f, 1),
    ROW(11, "NoiseLevel", "Noise Level", percent, 0.0f, 1),
    ROW(12, "PulseWidthModulation", "PWM", percent, 0.0f, 1),
    ROW(13, "LfoPitchModulationAmount", "LFO Pitch Modulation", percent, 0.0f, 1),
    ROW(14, "PulseWidthModulationSource", "PWM Source", pwmSources, 0.5f, 1),
    ROW(15, "ChordModeRecord", "Chord Record", onOff, 0.0f, 1),
    ROW(16, "ChordModeShift1", "Chord Note 1", semitones, 0.0f, 1),
    ROW(17, "ChordModeShift2", "Chord Note 2", semitones, 0.0f, 1),
    ROW(18, "ChordModeShift3", "Chord Note 3", semitones, 0.0f, 1),
    ROW(19, "VcfCutoff", "VCF Cutoff", cutoffType, 1.0f, 2),
    ROW(20, "VcfReso", "VCF Reso", percent, 0.0f, 2),
    ROW(21, "VcfKeyboardAmount", "VCF Kbd Amount", percent, 0.0f, 2),
    ROW(22, "VcfEnvAmount", "VCF Env Amount", percent, 0.0f, 2),
    ROW(23, "VcfLfoAmount", "VCF Lfo Amount", percent, 0.0f, 2),
    ROW(24, "VcfEnvInvert", "VCF Env Direction", envDirections, 0.0f, 2),
    ROW(25, "VcfVelocity", "VCF Velocity", percent, 0.0f, 2),
    ROW(26, "HpfFrequency", "HPF Cutoff", hpfType, 0.0f, 2),
    ROW(27, "VcaMode", "VCA Mode", vcaModes, 0.0f, 3),
    ROW(28, "VcaVelocity", "VCA Velocity", percent, 0.0f, 3),
    ROW(29, "EnvAttack", "Env1 Attack", attackTime, 0.1f, 4),
    ROW(30, "EnvDecay", "Env1 Decay", decayTime, 0.5f, 4),
    ROW(31, "EnvSustain", "Env1 Sustain", percent, 1.0f, 4),
    ROW(32, "EnvRelease", "Env1 Release", releaseTime, 0.25f, 4),
    ROW(33, "Env2Attack", "Env2 Attack", attackTime, 0.1f, 5),
    ROW(34, "Env2Decay", "Env2 Decay", decayTime, 0.5f, 5),
    ROW(35, "Env2Sustain", "Env2 Sustain", percent, 1.0f, 5),
    ROW(36, "Env2Release", "Env2 Release", releaseTime, 0.25f, 5),
    ROW(37, "LfoShape", "Lfo Shape", lfoShapes, 0.0f, 6),
    ROW(38, "LfoSync", "Lfo Sync", onOff, 0.0f, 6),
    ROW(39, "LfoResync", "Lfo Resync", onOff, 0.0f, 6),
    ROW(40, "LfoSpeed", "Lfo Speed", freeRate, 0.0f, 6),
    ROW(41, "LfoDelay", "Lfo Delay", delayTime, 0.0f, 6),
    ROW(42, "LfoRamp", "Lfo Ramp", delayTime, 0.0f, 6),
    ROW(43, "LfoTriggerMode", "Lfo Trigger Mode", triggerModes, 0.0f, 6),
    ROW(44, "LfoTrigger", "Lfo Trigger", onOff, 0.0f, 6),
    ROW(45, "ModWheelParameter", "ModWheel", percent, 0.0f, 7),
    ROW(46, "PitchBendUpRange", "Pitch Bend Up", bendRange, 0.0833333f, 7),
    ROW(47, "PitchBendDownRange", "Pitch Bend Down", bendRange, 0.0833333f, 7),
    ROW(48, "ModWheelLfoDco", "Lfo ModWheel DCO", percent, 0.0f, 7),
    ROW(49, "ModWheelLfoVcf", "Lfo ModWheel VCF", percent, 0.0f, 7),
    ROW(50, "PitchBendVcf", "Pitch Bend VCF", percent, 0.0f, 7),
    ROW(51, "ChorusMode1", "Chorus I", onOff, 0.0f, 9),
    ROW(52, "ChorusMode2", "Chorus II", onOff, 0.0f, 9),
    ROW(53, "ChorusNoiseOnOff", "Chorus Noise", onOff, 0.0f, 9),
    ROW(54, "ChorusDryWetMix", "Chorus Dry/Wet Mix", percent, 0.5f, 9),
    ROW(55, "ArpeggiatorOnOff", "Arpeggiator On", onOff, 0.0f, 8),
    ROW(56, "ArpeggiatorSync", "Arpeggiator Sync", onOff, 1.0f, 8),
    ROW(57, "ArpeggiatorSpeed", "Arpeggiator Speed", divisions, 0.764706f, 8),
    ROW(58, "ArpeggiatorRange", "Arpeggiator Range", octaveRange, 0.0f, 8),
    ROW(59, "ArpeggiatorHold", "Arpeggiator Hold", onOff, 0.0f, 8),
    ROW(60, "ArpeggiatorGate", "Arpeggiator Gate", percent, 0.5f, 8),
    ROW(61, "ArpeggiatorMode", "Arpeggiator Mode", arpModes, 0.5f, 8),
    ROW(62, "FilterSaturation", "VCF Saturation", percent, 0.5f, 2),
    ROW(63, "FilterDrive", "VCF Drive", percent, 0.2f, 2),
    ROW(64, "NoiseModel", "Noise Type", noiseModels, 0.0f, 1),
};
#undef ROW
// Catches a missing or surplus row, but not two rows in the wrong order.
static_assert(std::size(j106Table) == J106::parameterCount);

constexpr int64_t patchBendRangeUp = 26;
constexpr int64_t patchBendRangeDown = 27;

float pitchTableValues[J106::pitchTableSize];
std::once_flag pitchTableBuilt;

std::once_flag cutoffPointsBuilt;

// Both tables are shared by all engines, so call_once builds them a single time even when engines
// are created on several threads.
void buildTables()
{
    std::call_once(pitchTableBuilt,
                   []
                   {
                       // Covers two octaves, 488 entries each: entry 0 is 0.5, entry 488 is 1 and
                       // entry 976 would be 2.
                       for (int32_t i = 0; i < J106::pitchTableSize; ++i)
                           pitchTableValues[i] = float(std::exp2(2.0 * double(i) / 976.0 - 1.0));
                   });
    std::call_once(cutoffPointsBuilt,
                   []
                   {
                       for (int i = 0; i < 102; ++i)
                           J106::cutoffTable[i] = cutoffType.tablePoint(i);
                   });
}

float sampleRateOf(const vqStreamInfo* info)
{
    return info != nullptr && info->sampleRate > 0.0f ? info->sampleRate : 44100.0f;
}
} // namespace

// ---- LFO ----------------------------------------------------------------------------------------

float J106::Lfo::tick()
{
    // The phase runs from -1 to 1, and the shape is evaluated at the phase before the advance. One
    // subtraction is enough to wrap, because applyLfoRate limits the increment to 1. The random
    // shapes draw a new value at each wrap and keep the old one as previous.
    float p = phase;
    if (p >= 1.0f)
    {
        p -= 2.0f;
        if (shape == 6 || shape == 7)
        {
            previous = value;
            // The library's per-thread generator: the C library's rand takes a lock.
            value = randomUnipolar();
        }
    }
    phase = p + increment;
    output = lfoShapeValue(lfoShapeOption(lfoShapeOptions, shape), p, value, previous);
    return output;
}

void J106::Lfo::resetPhase()
{
    // Each shape has its own starting point within the -1 to 1 cycle. The random shapes start at
    // 0, so their first new draw comes after half a cycle.
    switch (shape)
    {
    case 2:
        phase = 0.5f;
        break;
    case 3:
    case 6:
    case 7:
        phase = 0.0f;
        break;
    default:
        phase = -1.0f;
        break;
    }
}

// ---- engine -------------------------------------------------------------------------------------

float J106::cutoffTable[102] = {};

// Builds the tables on demand, so the pointer can be used before any engine exists.
const float* J106::pitchTable()
{
    buildTables();
    return pitchTableValues;
}

J106::J106(vqDSP_Parent* parent, vqStreamInfo* info) : TarnGrovoSynth(parent, info, cost), arp(this)
{
    shareArpHold(arp, pArpHold);
    buildTables();
    // The copy has to be filled before setParameterTable receives it, and it must live as long as
    // the engine, since parameterChanged edits it in place.
    std::copy(std::begin(j106Table), std::end(j106Table), descriptors);
    for (int32_t i = 0; i < voiceCount; ++i)
    {
        voices[i].engine = this;
        voicePool.voices[i] = &voices[i];
    }
    addGeneratedNoteRing();
    keyPressureQueue->setEnabled(false);
    aftertouchQueue->setEnabled(false);
    arp.syncToHost = false;
    setParameterTable(descriptors, parameterCount, parameterCount);
    sampleRate = sampleRateOf(getStreamInfo());
    bendFactor = 1.0f / sampleRate;
    patch = findPatch(parent);
    // Block buffers are ready before the first prepare, so an early block cannot overrun them.
    const size_t block = size_t(std::max<int64_t>(1, renderLimit));
    lfoBuffer.assign(block, 0.0f);
    env1Buffer.assign(block, 0.0f);
    env2Buffer.assign(block, 0.0f);
    noiseBuffer.assign(block, 0.0f);
}

bool J106::prepare(vqStreamInfo* info)
{
    // The base class goes first, as the stream info and render limit read below come from it.
    TarnGrovoSynth::prepare(info);
    sampleRate = sampleRateOf(getStreamInfo());
    bendFactor = 1.0f / sampleRate;
    bendSemitones = 0.0f;
    bendAmount = 0.0f;
    // A per-sample decay factor that halves the level every 64 samples at 44.1 kHz, about 1.45 ms,
    // and takes the same time at other rates.
    gateRelease = float(std::exp2(-44100.0 / (64.0 * double(sampleRate))));
    chorus.prepare(sampleRate, 1.0f / sampleRate);
    shelfState[0] = shelfState[1] = 0.0f;
    hpfInput = hpfOutput = 0.0f;
    // One-pole low-pass at 4000 Hz for the second noise type; 0.15915494 is 1 / (2 pi). At 48 kHz
    // the coefficient is about 0.344.
    const float w = 4000.0f / sampleRate;
    noiseFilterCoefficient = w / (w + 0.15915494f);
    noiseFilterState = 0.0f;
    arp.reset();
    modWheel = valueOf(pModWheel);
    const size_t block = size_t(std::max<int64_t>(1, renderLimit));
    lfoBuffer.assign(block, 0.0f);
    env1Buffer.assign(block, 0.0f);
    env2Buffer.assign(block, 0.0f);
    noiseBuffer.assign(block, 0.0f);
    // Writes every parameter back to itself so that values counted in frames or divided by the
    // sample rate are computed again. It has to come after sampleRate is set.
    for (int32_t i = 0; i < parameterCount; ++i)
        setParameter(i, getParameter(i));
    return true;
}

const vqParameterDescriptor* J106::getParameterDescriptor(int64_t index) const
{
    // The caller's index is not trusted: outside the table there is no row.
    if (index < 0 || index >= parameterCount) return nullptr;
    return &descriptors[index];
}

void J106::reset()
{
    if (observer) observer->resetNotice();
    // Chord recording is a momentary action, so a reset does not leave its switch on.
    if (valueOf(pChordRecord) > 0.5f) setParameter(pChordRecord, 0.0f);
}

bool J106::isParameterDescriptorDynamic(int64_t index) const
{
    // The first range depends on the record switch and the three chord notes being adjacent, rows
    // 15 to 18.
    return (index >= pChordRecord && index <= pChordNote3) || index == pChorusNoise || index == pArpHold;
}

// Feeds keys to the arpeggiator whether or not it is enabled, so its list of held notes stays
// current for recordChord and for switching it on mid-phrase. The message must be at least eight
// bytes long, because a time stamp is read from bytes 4 to 7.
bool J106::handleMidiMessage(const uint8_t* message, int64_t frameOffset)
{
    if (message == nullptr) return false;
    // A state change prepares the arpeggiator again: the keys wait until it is over.
    const ProcessingScope scope(processingGuard);
    if (!scope.entered) return TarnGrovoSynth::handleMidiMessage(message, frameOffset);
    const int32_t kind = message[0] >> 4;
    int32_t stamp = 0;
    std::memcpy(&stamp, message + 4, sizeof stamp);
    if (kind == 8 || kind == 2 || (kind == 1 && message[2] == 0))
    {
        // A note-on of velocity 0 ends the key as well: held by the arpeggiator it would never
        // be released.
        arp.noteOff(message[1]);
    }
    else if (kind == 1)
    {
        // The LFO restarts only when no voice sounds; otherwise a new key would make the
        // modulation of held notes jump.
        if (getActiveVoiceCount() == 0 && !lfoManual && valueOf(pLfoResync) > 0.5f) lfo.resetPhase();
        if (arp.isHolding())
        {
            // 20 ms, 960 frames at 48 kHz, with a grace of twice that. Stale notes are dropped
            // before the new key is added, so the drop cannot touch it.
            const int64_t age = int64_t(0.02f * sampleRate);
            arp.dropStaleNotes(age, true);
            arp.holdGrace = 2 * age;
        }
        arp.noteOn(message[1], message[2], stamp);
    }
    // With the arpeggiator on, key events end here; passed on, the raw key would sound along with
    // the generated notes.
    if ((kind == 1 || kind == 2 || kind == 8) && arp.enabled) return true;
    return TarnGrovoSynth::handleMidiMessage(message, frameOffset);
}

void J106::noteOn(int32_t note, int32_t velocity, int64_t offset)
{
    // The note is queued with its frame offset and no voice is started here, which keeps generated
    // notes in time within the block.
    queueGeneratedNoteOn(note, velocity, offset);
}

void J106::noteOff(int32_t note, int64_t offset)
{
    queueGeneratedNoteOff(note, offset);
}

void J106::serviceVoices(int64_t frames)
{
    const ProcessingScope scope(processingGuard);
    if (!scope.entered) return;
    // The arpeggiator runs first so that notes it generates are queued before the base class
    // handles the same block.
    arp.serviceBlock(frames);
    TarnGrovoSynth::serviceVoices(frames);
}

void J106::controlChange(const TarnMIDICC& cc)
{
    // Going through setParameter keeps the stored parameter and modWheel in step. Other
    // controllers are ignored here.
    if (cc.controller == 1) setParameter(pModWheel, float(cc.value) / 127.0f);
}

void J106::resetAllControllers()
{
    // Centres the bend and lifts the sustain, but leaves the mod wheel at its last value.
    bendFactor = 1.0f / sampleRate;
    bendSemitones = 0.0f;
    bendAmount = 0.0f;
    setSustain(false);
}

void J106::pitchBend(const TarnPitch& p)
{
    const auto pitch = decodePitchEvent(p.bend, p.bendUpRange, p.bendDownRange, p.keytrackedPitchOffset);
    // An event that cannot be decoded leaves the previous bend in force.
    if (!pitch) return;
    bendSemitones = pitch->semitones();
    // The factor includes the division by the sample rate, so a frequency times bendFactor is in
    // cycles per sample: twelve semitones up at 48 kHz give 2 / 48000.
    bendFactor = std::exp2(bendSemitones / 12.0f) / sampleRate;
    bendAmount = pitch->bend;
}

void J106::updateTempo()
{
    // Free-running rates do not depend on the tempo, so only the synced ones are computed again.
    if (valueOf(pLfoSync) > 0.5f) applyLfoRate();
    if (valueOf(pArpSync) > 0.5f) applyStepLength();
}

void J106::endStateChange()
{
    chorus.setMode(chorus.getMode());
    chorus.settleDepthAndDelays();
}

float J106::rateOf(int32_t syncIndex, int32_t speedIndex) const
{
    // The same stored value is read as a division index when sync is on and as 0.1 to 30 Hz when
    // it is off. The result is in hertz either way.
    const float x = valueOf(speedIndex);
    if (valueOf(syncIndex) > 0.5f)
    {
        return float(tempoSyncedRate(getStreamInfo(), divisions.normalisedToIndex(x), double(sampleRate)));
    }
    return freeRate.normalisedToValue(x);
}

void J106::applyLfoRate()
{
    const float r = rateOf(pLfoSync, pLfoSpeed);
    // A cycle spans 2 units of phase: 30 Hz at 48 kHz gives 0.00125 per sample. The limit of 0.5
    // cycles keeps the single wrap in tick sufficient.
    lfo.increment = 2.0f * std::min(r / sampleRate, 0.5f);
}

void J106::applyStepLength()
{
    // Without a tempo the rate is 0. Sample rate / 0 would be held at the setter's longest
    // length; a NaN makes it keep the previous one.
    const double r = double(rateOf(pArpSync, pArpSpeed));
    // The length is in frames: 8 steps per second at 48 kHz make 6000.
    arp.setStepLength(r > 0.0 ? double(sampleRate) / r : std::nan(""));
}

void J106::applyVoiceMode()
{
    // Fills the four lanes that make up a voice. Unison and chord use all of them at reduced gain,
    // the default mode just lane 0 at full gain. Changed detune or chord ratios reach the lanes
    // through this method, so it has to be called again after such a change.
    switch (voiceMode)
    {
    case modeUnison:
        for (int l = 0; l < 4; ++l)
        {
            laneGains[l] = 0.75f;
            laneRatios[l] = unisonRatios[l];
        }
        repeatMode = repeatSteal;
        break;
    case modeChord:
        for (int l = 0; l < 4; ++l)
        {
            laneGains[l] = 0.5f;
            laneRatios[l] = chordRatios[l];
        }
        repeatMode = repeatRetrigger;
        break;
    default:
        for (int l = 0; l < 4; ++l)
        {
            laneGains[l] = l == 0 ? 1.0f : 0.0f;
            laneRatios[l] = 1.0f;
        }
        repeatMode = repeatRetrigger;
        break;
    }
}

void J106::applyNoiseAmount()
{
    // Analog and resonance leave a small noise floor of at most 0.021, and the level knob scales
    // the rest, so the sum stays within 1. Analog 1, resonance 0 and level 0.5 give 0.02 + 0.98 *
    // 0.5 = 0.51.
    const float b = valueOf(pAnalog) * 0.02f + valueOf(pResonance) * 0.001f;
    noiseAmount = b + (1.0f - b) * valueOf(pNoiseLevel);
}

void J106::applyPwm()
{
    // Amount order Manual, Lfo, Env1, Env2; source order Lfo, Manual, Env1, Env2.
    static constexpr int32_t slotOfSource[4] = {1, 0, 2, 3};
    const int32_t slot = slotOfSource[std::clamp(pwmSource, 0, 3)];
    // Clearing the other three slots ensures that a source change does not leave the old one
    // modulating.
    for (int32_t s = 0; s < 4; ++s)
        pwmAmounts[s] = s == slot ? valueOf(pPwm) : 0.0f;
}

void J106::applyChorusMode()
{
    // Two switches form a mode from 0 to 3, where 3 means both are on. Chorus noise needs a mode
    // other than 0, so it stays off with the chorus.
    const int32_t m = (valueOf(pChorus1) > 0.5f ? 1 : 0) + (valueOf(pChorus2) > 0.5f ? 2 : 0);
    chorus.setMode(m);
    chorusNoiseLevel = valueOf(pChorusNoise) > 0.5f && m != 0 ? 0.0005f : 0.0f;
}

void J106::recordChord()
{
    // Empty places are filled with the first held key, and after sorting the distances are
    // measured from the lowest. Keys 60, 64 and 67 become 60, 60, 64, 67 and give shifts of 0, 4
    // and 7. With no key held all four are 128 and the shifts are 0. Keys beyond the fourth are
    // ignored.
    const auto& held = arp.heldNotes();
    int32_t keys[4];
    const int32_t first = held.empty() ? 128 : held[0].key;
    for (size_t i = 0; i < 4; ++i)
        keys[i] = i < held.size() ? held[i].key : first;
    std::sort(std::begin(keys), std::end(keys));
    setParameter(pChordNote1, float(keys[1] - keys[0]) / 127.0f);
    setParameter(pChordNote2, float(keys[2] - keys[0]) / 127.0f);
    setParameter(pChordNote3, float(keys[3] - keys[0]) / 127.0f);
}

// Expects x to be stored already, because several cases ignore it and read valueOf for themselves
// or a partner parameter. prepare sends every parameter through here again, so a repeated value
// must be harmless.
void J106::parameterChanged(int64_t index, float x)
{
    auto eachActive = [this](auto&& visit)
    {
        for (size_t i = 0; i < activeManager->count; ++i)
            visit(*static_cast<Voice*>(activeManager->voices[i]));
    };
    auto seconds = [this](const vqParameterType& type, float v)
    { return int64_t(type.normalisedToValue(v) * sampleRate); };

    switch (index)
    {
    case pPolyphony:
    {
        const int32_t n = polyphonyOptions.normalisedToIndex(x);
        const int32_t p = n == 8 ? 32 : (n <= 1 ? 1 : n);
        // The new limit must be stored before reducePolyphony is called to apply it.
        polyphony = size_t(p);
        reducePolyphony();
        legatoReturn = p == 1;
        legato = n == 0;
        break;
    }
    case pAnalog:
    case pNoiseLevel:
        applyNoiseAmount();
        break;
    case pResonance:
        applyNoiseAmount();
        filterTargets[1] = x * 0.735f;
        break;
    case pGlideMode:
        glideMode = int32_t(2.0f * x + 0.5f);
        break;
    case pGlideTime:
        glideTime = glideTimeType.normalisedToValue(x);
        break;
    case pVoiceMode:
        voiceMode = voiceModes.normalisedToIndex(x);
        applyVoiceMode();
        break;
    case pUnisonDetune:
    {
        // d runs from 0.064 to 1, so unison keeps a slight detune even at 0: lane 1 goes from
        // 1.00128 to 1.02. Lane 0 stays at exactly 1 and holds the pitch.
        const float d = 0.936f * x * x + 0.064f;
        static constexpr float spread[4] = {0.0f, 0.02f, -0.0225f, 0.0141667f};
        for (int l = 0; l < 4; ++l)
            unisonRatios[l] = 1.0f + d * spread[l];
        // In other modes the ratios are just kept, and applyVoiceMode picks them up when unison is
        // chosen.
        if (voiceMode == modeUnison) applyVoiceMode();
        break;
    }
    case pSaw:
        sawOn = x > 0.5f ? 1.0f : 0.0f;
        break;
    case pPulse:
        pulseOn = x > 0.5f ? 1.0f : 0.0f;
        break;
    case pSub:
    case pSubLevel:
    {
        const float level = valueOf(pSubLevel);
        // The square law gives finer control at low levels: 0.5 yields 0.5 and 1 yields 2.
        subLevel = valueOf(pSub) > 0.5f ? 2.0f * level * level : 0.0f;
        break;
    }
    case pPwmSource:
        pwmSource = pwmSources.normalisedToIndex(x);
        applyPwm();
        break;
    case pPwm:
        applyPwm();
        break;
    case pLfoPitch:
        lfoPitchDepth = x * x * x;
        break;
    case pChordRecord:
        // Acts on the switch going on; writing 0, as reset does, leaves the recorded chord as it
        // is.
        if (x > 0.5f) recordChord();
        break;
    case pChordNote1:
    case pChordNote2:
    case pChordNote3:
        // Lane 0 remains the played key, and the three notes fill lanes 1 to 3. A shift of 7 gives
        // a ratio of about 1.498.
        chordRatios[index - pChordNote1 + 1] = std::exp2(float(semitones.normalisedToIndex(x)) / 12.0f);
        if (voiceMode == modeChord) applyVoiceMode();
        break;
    case pCutoff:
        filterTargets[0] = x;
        break;
    case pKeyAmount:
        vcfKeyAmount = x;
        break;
    case pLfoAmount:
        vcfLfoAmount = x;
        break;
    case pEnvAmount:
    case pEnvInvert:
    {
        const float amount = valueOf(pEnvAmount);
        // Squared for finer control near 0; the direction switch supplies the sign that squaring
        // would lose.
        vcfEnvAmount = amount * amount * (valueOf(pEnvInvert) > 0.5f ? -1.0f : 1.0f);
        break;
    }
    case pHpf:
    {
        const float w = hpfType.normalisedToValue(x) * (1.0f / sampleRate);
        // Maps cutoff over sample rate to the amount that postProcess subtracts from 1: at 48 kHz,
        // 50 Hz gives about 0.003 and 3000 Hz about 0.168.
        hpfCoefficient = ((1.448f * w - 3.482f) * w + 2.897f) * w;
        break;
    }
    case pVcaMode:
    {
        const int32_t m = vcaModes.normalisedToIndex(x);
        // Exactly one weight is 1, so the option order Env1, Env2, Gate is also the order of the
        // weights.
        for (int32_t i = 0; i < 3; ++i)
            vcaWeights[i] = i == m ? 1.0f : 0.0f;
        break;
    }
    case pEnv1Attack:
    case pEnv2Attack:
    {
        // The engine's settings keep the time in seconds, while sounding voices get the new stage
        // length in frames straight away. Decay and release below work the same way.
        EnvelopeSettings& s = index == pEnv1Attack ? env1Settings : env2Settings;
        s.attack = attackTime.normalisedToValue(x);
        const int64_t n = seconds(attackTime, x);
        eachActive(
            [&](Voice& v)
            { (index == pEnv1Attack ? v.envelope1 : v.envelope2).setStageLength(Envelope::stageAttack, n); });
        break;
    }
    case pEnv1Decay:
    case pEnv2Decay:
    {
        EnvelopeSettings& s = index == pEnv1Decay ? env1Settings : env2Settings;
        s.decay = decayTime.normalisedToValue(x);
        const int64_t n = seconds(decayTime, x);
        eachActive(
            [&](Voice& v)
            { (index == pEnv1Decay ? v.envelope1 : v.envelope2).setStageLength(Envelope::stageDecay, n); });
        break;
    }
    case pEnv1Release:
    case pEnv2Release:
    {
        EnvelopeSettings& s = index == pEnv1Release ? env1Settings : env2Settings;
        s.release = releaseTime.normalisedToValue(x);
        const int64_t n = seconds(releaseTime, x);
        eachActive(
            [&](Voice& v) {
                (index == pEnv1Release ? v.envelope1 : v.envelope2).setStageLength(Envelope::stageRelease, n);
            });
        break;
    }
    case pEnv1Sustain:
    case pEnv2Sustain:
    {
        EnvelopeSettings& s = index == pEnv1Sustain ? env1Settings : env2Settings;
        s.sustain = x;
        eachActive([&](Voice& v) { (index == pEnv1Sustain ? v.envelope1 : v.envelope2).setSustain(x); });
        break;
    }
    case pLfoShape:
    {
        const int32_t shape = lfoShapes.normalisedToIndex(x);
        // A repeated write of the same shape must not draw a new random value, which would make
        // the LFO jump.
        if (shape == lfo.shape) break;
        lfo.shape = shape;
        if (shape == 6 || shape == 7)
        {
            lfo.previous = lfo.value;
            lfo.value = randomUnipolar();
        }
        break;
    }
    case pLfoSync:
        // The descriptor's type must be swapped before the observer is told, so that whoever reads
        // it in response finds the new units.
        descriptors[pLfoSpeed].type = x > 0.5f ? static_cast<const vqParameterType*>(&divisions) : &freeRate;
        applyLfoRate();
        if (observer) observer->notify(this, vqObserver::kindDescriptor, pLfoSpeed, nullptr, 0, 0.0f);
        break;
    case pLfoSpeed:
        applyLfoRate();
        break;
    case pLfoDelay:
    {
        const int32_t frames = int32_t(delayTime.normalisedToValue(x) * sampleRate);
        // A delay still running is shifted by the difference: with 1200 frames left, going from
        // 4800 to 7200 leaves 3600, and going to 2400 ends it at once. A delay that has run out is
        // not started again.
        const int32_t change = frames - lfoDelayFrames;
        lfoDelayFrames = frames;
        eachActive(
            [&](Voice& v)
            {
                if (v.delayCountdown > 0) v.delayCountdown = std::max(0, v.delayCountdown + change);
                v.lfoDelay = frames;
            });
        break;
    }
    case pLfoRamp:
    {
        const int32_t frames = int32_t(delayTime.normalisedToValue(x) * sampleRate);
        lfoRampFrames = frames;
        eachActive(
            [&](Voice& v)
            {
                v.lfoRamp = frames;
                // A ramp of 0 goes to full level directly, which also avoids dividing by 0.
                // Otherwise the fade continues from its present level at the new slope.
                if (frames > 0)
                    v.fadeStep = 1.0f / float(frames);
                else
                {
                    v.fadeLevel = 1.0f;
                    v.fadeStep = 0.0f;
                }
            });
        break;
    }
    case pLfoTriggerMode:
        lfoManual = x > 0.5f;
        // Automatic mode has to start the LFO here, because the trigger case called next returns
        // early unless the mode is manual. On entering manual mode that call applies the stored
        // trigger state.
        if (!lfoManual) lfoRunning = true;
        parameterChanged(pLfoTrigger, valueOf(pLfoTrigger));
        break;
    case pLfoTrigger:
        if (!lfoManual) break;
        if (valueOf(pLfoResync) > 0.5f) lfo.resetPhase();
        lfoRunning = x > 0.5f;
        break;
    case pModWheel:
        modWheel = x;
        break;
    case pBendUp:
        // The ranges are kept in the patch as semitones / 24, so the maximum of 12 is stored as
        // 0.5. Without a patch the write is dropped.
        if (patch != nullptr)
            patch->setParameter(patchBendRangeUp, float(bendRange.normalisedToIndex(x)) / 24.0f);
        break;
    case pBendDown:
        if (patch != nullptr)
            patch->setParameter(patchBendRangeDown, float(bendRange.normalisedToIndex(x)) / 24.0f);
        break;
    case pChorus1:
    case pChorus2:
    case pChorusNoise:
        applyChorusMode();
        break;
    case pChorusMix:
        chorus.mixTarget = x;
        break;
    case pArpOn:
    {
        const bool on = x > 0.5f;
        arp.setEnabled(on);
        // Every write of "on" cuts what sounds: the arpeggiator takes the keys over.
        if (on) cutEverySoundingVoice();
        break;
    }
    case pArpSync:
        descriptors[pArpSpeed].type = x > 0.5f ? static_cast<const vqParameterType*>(&divisions) : &freeRate;
        applyStepLength();
        if (observer) observer->notify(this, vqObserver::kindDescriptor, pArpSpeed, nullptr, 0, 0.0f);
        break;
    case pArpSpeed:
        applyStepLength();
        break;
    case pArpRange:
        arp.octaves = octaveRange.normalisedToIndex(x);
        break;
    case pArpHold:
        holdArpAndSustain(arp, x > 0.5f);
        break;
    case pArpGate:
        arp.setGateFromUnit(x);
        break;
    case pArpMode:
        arp.mode = arpModes.normalisedToIndex(x);
        break;
    case pSaturation:
        // Runs from 1 down to 0.1 and never reaches 0, so the inverse stays between 1 and 10.
        saturation = 1.0f - 0.9f * x;
        saturationInverse = 1.0f / saturation;
        break;
    case pDrive:
        // Exponential and falling: 0 gives 4, 0.5 gives 1 and 1 gives 0.25.
        driveGain = std::exp2(2.0f - 4.0f * x);
        break;
    default:
        // Volume, the velocity amounts, the wheel and bend routes and the noise type are read
        // where they are used.
        break;
    }
}

bool J106::renderVoices(const float* const* inputs, float* const* outputs, int64_t frames, int64_t offset)
{
    // The template cuts blocks at the prepared size, which is the buffers' size.
    frames = std::min<int64_t>(frames, int64_t(lfoBuffer.size()));
    // The LFO advances only while voices sound, once per frame for all of them together. When it
    // is stopped the buffer is zeroed, so voices do not reuse the last block's modulation.
    const bool anyActive = getActiveVoiceCount() != 0;
    if (anyActive)
    {
        if (lfoRunning)
        {
            for (int64_t j = 0; j < frames; ++j)
                lfoBuffer[size_t(j)] = 2.0f * lfo.tick() - 1.0f;
        }
        else
            std::fill_n(lfoBuffer.begin(), frames, 0.0f);
    }
    // Chorus noise is heard without any voice, so the buffer has to be refreshed for postProcess
    // even when nothing plays.
    if (anyActive || chorusNoiseLevel != 0.0f)
    {
        fillRandomBipolar(noiseBuffer.data(), frames);
        if (valueOf(pNoiseModel) > 0.5f)
        {
            const float k = noiseFilterCoefficient;
            float s = noiseFilterState;
            for (int64_t j = 0; j < frames; ++j)
            {
                // Adding and subtracting 1 rounds tiny values away, which keeps the state out of
                // the denormal range.
                s = ((noiseBuffer[size_t(j)] - s) * k + s + 1.0f) - 1.0f;
                noiseBuffer[size_t(j)] = s;
            }
            noiseFilterState = s;
        }
    }
    return TarnGrovoSynth::renderVoices(inputs, outputs, frames, offset);
}

void J106::postProcess(float* const* outputs, int64_t frames, int64_t* flags, int64_t offset)
{
    if (frames <= 0) return;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    // With the silent flag set the buffer's contents are not read; zeros are fed in instead so
    // that the filters can ring out.
    const bool silentIn = flags != nullptr && (*flags & flagOutputSilent) != 0;

    // Shelf: fixed coefficients, the same at every rate.
    float s1 = shelfState[0];
    float s2 = shelfState[1];
    for (int64_t i = 0; i < frames; ++i)
    {
        const float x = silentIn ? 0.0f : left[i];
        // Passes low frequencies at gain 1 and raises the highest towards 4. Both states are
        // advanced from the same t and u, so the two must be computed before s1 and s2 change.
        const float v = x - s2;
        const float t = 0.19526215f * s1 + 0.2761424f * v;
        const float u = s2 + 0.2761424f * s1 + 0.3905243f * v;
        s1 = 2.0f * t - s1;
        s2 = 2.0f * u - s2;
        if (silentIn)
        {
            s1 = (s1 + 1.0f) - 1.0f;
            s2 = (s2 + 1.0f) - 1.0f;
        }
        left[i] = 4.0f * x - 3.0f * t - 3.0f * u;
    }
    shelfState[0] = s1;
    shelfState[1] = s2;

    // High-pass. A silent block with a settled shelf runs it on zeros and stays silent unless
    // its own tail still sounds.
    const bool shelfSettled = std::fabs(s1) < 1e-6f && std::fabs(s2) < 1e-6f;
    const bool zeroInput = silentIn && shelfSettled;
    const float g = 1.0f - hpfCoefficient;
    float x1 = hpfInput;
    float y1 = hpfOutput;
    for (int64_t i = 0; i < frames; ++i)
    {
        const float x = zeroInput ? 0.0f : left[i];
        // One-pole high-pass: a constant input makes x - x1 zero and the output decays by g per
        // sample. The detour through 1 again removes denormals.
        const float y = (g * (y1 + x - x1) + 1.0f) - 1.0f;
        x1 = x;
        y1 = y;
        left[i] = y;
    }
    hpfInput = x1;
    hpfOutput = y1;
    bool sounding = !zeroInput || std::fabs(y1) >= 1e-6f;
    // A filter tail written to the buffer must clear the silent flag, or later stages could skip
    // it.
    if (sounding && flags != nullptr) *flags &= ~flagOutputSilent;

    // Chorus, in runs no longer than the noise buffer.
    const bool bypass = chorus.getMode() == 0;
    // Shelf and high-pass work on the left channel alone, so without a chorus mode the right one
    // is a copy of it.
    if (bypass) std::copy_n(left, frames, right);
    // The chorus reads the noise from its start in each run, so a run must not exceed the buffer's
    // length.
    const int64_t run = int64_t(noiseBuffer.size());
    for (int64_t done = 0; done < frames; done += run)
    {
        const int32_t n = int32_t(std::min(run, frames - done));
        float* l = left + done;
        float* r = right + done;
        if (sounding)
        {
            if (chorusNoiseLevel != 0.0f)
                chorus.processWithNoise(l, l, r, n, noiseBuffer.data(), chorusNoiseLevel);
            else
                chorus.process(l, l, r, n);
        }
        else if (chorusNoiseLevel != 0.0f)
        {
            chorus.processNoiseOnly(l, r, n, noiseBuffer.data(), chorusNoiseLevel);
            if (flags != nullptr) *flags &= ~flagOutputSilent;
        }
        else
            chorus.writeSilence(n);
    }
}
} // namespace Duzar::Ruzave

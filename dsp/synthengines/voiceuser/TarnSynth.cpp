/*
 * Supplies what the synth engines share: a block of own parameters placed inside the derived
 * engine's table, MIDI handling, and the control-rate half of a voice. setParameter decodes values
 * into part-wide fields and raises version; refreshVoice copies those fields into a voice, and
 * controlTick turns them, with envelopes, LFOs and modulation routes, into pitch, cutoff and gain
 * ramps. handleMidiMessage decides whether a note starts, moves or releases voices and calls the
 * derived engine's startNote, which uses initVoice. Pitch, cutoff and key values are natural logs
 * up to the exponentials in controlTick. process only smooths part-wide controls and advances the
 * LFO song position; the derived engine renders.
 */
#include "dsp/synthengines/voiceuser/TarnSynth.h"

#include "dsp/foundation/PitchConstants.h"
#include "dsp/foundation/PitchEvent.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/synthsupport/ModulatorTypes.h"
#include "dsp/patch/synthsupport/TarnEnvelopeTime.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

namespace Duzar::Ruzave
{
namespace
{
// The converters between normalised values and what they mean, used both by the descriptors and by
// applyOwn. Descriptors hold plain pointers into this object, so it has to outlive the tables.
struct OwnTypes
{
    vqParameterTypeOnOff onOff;
    vqParameterTypeNote key{nullptr, 0, 127};
    vqParameterTypeInt width{"%d", nullptr, 0, 127};
    vqParameterTypeInt velocity{"%d", nullptr, 1, 126};
    vqParameterTypeString offOn{"Off|On", -1};
    vqParameterTypeString monoModes{"Last|First|Lowest|Highest", -1};
    vqParameterTypeString keyPoly{"Any|1|2|3|4", -1};
    vqParameterTypeString priority{"Low|Normal|High", -1};
    vqParameterTypeString glideModes{"Off|Legato|On", -1};
    vqParameterTypeString filterModes{"OFF|LP24|LP18|LP12|LP6|BP24|BP12|HP24|HP12|EQ", -1};
    vqParameterTypeString velCurves{"Inverse|Linear|Normal|Squared|Cubed|dB", -1};
    vqParameterTypeOff123 maxPoly{"Any", nullptr, 0, 256};
    vqParameterTypeOff123 unison{"Off", nullptr, 0, 8};
    vqParameterTypeSquared detune{"%.1f", "cents", 0.0f, 100.0f};
    vqParameterTypeSquared sensitivity{"%.1f", "dB", 0.0f, 96.0f};
    vqParameterTypeBiSquared fine{"%+.1f", "cents", -100.0f, 100.0f};
    vqParameterTypePercent percent{"%.0f", "%", 0.0f, 100.0f};
    vqParameterTypeFloat percent200{"%.0f", "%", 0.0f, 200.0f};
    vqParameterTypeFloat bipolar{"%+.0f", "%", -100.0f, 100.0f};
    /** The curve shown the other way round: +100 at 0, −100 at 1. */
    vqParameterTypeFloat bipolarReversed{"%.0f", "%", 100.0f, -100.0f};
    vqParameterTypeFloat keytrack{"%.2f", "%", -100.0f, 300.0f};
    vqParameterTypeInt octave{"%+d", "oct", -4, 8};
    vqParameterTypeInt semitone{"%+d", "semi", -12, 24};
    vqParameterTypedB levelDb{"%+.1f", "dB", -100.0f, 0.0f};
    vqParameterTypedB partLevel{"%+.1f", "dB", -100.0f, 12.0f};
    vqParameterTypePan pan{"LCR", nullptr, 0.0f, 200.0f};
    vqParameterTypeExp cutoff{"Hz", "%.0f", 20.0f, 40000.0f};
    vqParameterTypeExp fadeOut{"s", "%.3f", 0.001f, 1.0f};
    TarnEnvelopeTime time{100.0f};
    TarnEnvelopeTimeSync timeSync{100.0f};
};

// OwnTable's constructor calls this, so the types are complete before the table is and are
// destroyed after it.
const OwnTypes& ownTypes()
{
    static const OwnTypes types;
    return types;
}

/** The shared own descriptors, built once; instances copy them into their own tables. */
struct OwnTable
{
    std::array<vqParameterDescriptor, TarnSynth::ownCount> entries{};
    // Each string sits in its own allocation: a growing vector would otherwise move short strings
    // and leave the descriptors with dangling c_str pointers.
    std::vector<std::unique_ptr<std::string>> texts;

    const char* keep(const std::string& s)
    {
        texts.push_back(std::make_unique<std::string>(s));
        return texts.back()->c_str();
    }
    // Here p is both the slot and the stored index; it counts from 0 within the own block, and
    // setParameterTable renumbers the copies. The default is a normalised value.
    void set(int p, const char* id, const char* name, const vqParameterType* type, float def,
             const char* description = nullptr, int32_t group = 0)
    {
        entries[size_t(p)] = vqParameterDescriptor{id, name, type, description, p, group, def, 0};
    }

    OwnTable()
    {
        const OwnTypes& t = ownTypes();
        set(0, "MidiMute", "MIDI Mute", &t.onOff, 0, "Part receives MIDI events");
        set(1, "KeyLow", "Key Range Low", &t.key, 0);
        set(2, "KeyLowFade", "Key Fade Low", &t.width, 0);
        set(3, "KeyHigh", "Key Range High", &t.key, 1);
        set(4, "KeyHighFade", "Key Fade High", &t.width, 0);
        set(5, "VelLow", "Vel Range Low", &t.velocity, 0);
        set(6, "VelLowFade", "Vel Fade Low", &t.width, 0);
        set(7, "VelHigh", "Vel Range High", &t.velocity, 1);
        set(8, "VelHighFade", "Vel Fade High", &t.width, 0);
        set(9, "Mono", "Mono", &t.offOn, 0);
        set(10, "MonoMode", "Mono Mode", &t.monoModes, 0);
        set(11, "Legato", "Legato", &t.offOn, 0, "Don't retrigger voice when playing mono legato");
        set(12, "KeyPoly", "Key Poly", &t.keyPoly, 0, "Limit simultaneous voices per key");
        set(13, "MaxPoly", "Max Poly", &t.maxPoly, 0, "Limit total voices used by part");
        set(14, "Priority", "Priority", &t.priority, 0.5f, "Low priority voices are stolen first");
        set(15, "UnisonVoices", "Unison Voices", &t.unison, 0);
        set(16, "UnisonDetune", "Unison Detune", &t.detune, 0.5f);
        set(17, "UnisonPan", "Unison Pan", &t.percent, 0.5f);
        set(18, "DelaySync", "Delay Sync", &t.onOff, 0, "Sync note-on delay time to tempo");
        set(19, "Delay", "Delay", &t.time, 0, "Delay before voice starts playing");
        set(20, "Octave", "Octave", &t.octave, 0.5f);
        set(21, "Semitones", "Semitones", &t.semitone, 0.5f);
        set(22, "Cents", "Fine Tune", &t.fine, 0.5f);
        set(23, "PitchKeytrack", "Keytrack", &t.keytrack, 0.5f);
        set(24, "PitchBend", "Pitch Bend", &t.onOff, 1, "Receive pitch bend (range specified in patch)");
        set(25, "GlideMode", "Glide Mode", &t.glideModes, 0);
        set(26, "GlideTime", "Glide Time", &t.time, 0.25f);
        set(27, "FilterMode", "Filter Mode", &t.filterModes, 0);
        set(28, "Cutoff", "Cutoff", &t.cutoff, 1);
        set(29, "Resonance", "Resonance", &t.percent, 0);
        set(30, "FilterKeytrack", "Filter Keytrack", &t.percent200, 0.5f);
        set(31, "FilterRootKey", "Filter Keytrack Root", &t.key, 0.475f,
            "Pivot point for filter keytracking");
        set(32, "FilterVelSens", "Filter Vel Sens", &t.bipolar, 0.5f);
        set(33, "FilterEnvDepth", "Filt Env Depth", &t.percent, 0);
        set(34, "FilterEnvInvert", "Filt Env Invert", &t.onOff, 0);
        set(35, "FiltEnvOn", "Filt Env", &t.onOff, 1);
        // One row describes the same setting of both envelopes, so the filter and amp blocks
        // cannot get out of step in order or type; only names and defaults differ.
        struct Env
        {
            const char *fid, *fname, *aid, *aname;
            const vqParameterType* type;
            float fdef, adef;
        };
        const Env env[22] = {
            {"FiltInitLevel", "Filt Env Init Level", "AmpInitLevel", "Init Level", &t.levelDb, 0, 0},
            {"FiltAttack", "Filt Env Attack", "AmpAttack", "Attack", &t.time, 0, 0},
            {"FiltAttackVel", "Filt Env Attack Vel", "AmpAttackVel", "Attack Vel", &t.bipolar, 0.5f, 0.5f},
            {"FiltAttackCurve", "Filt Env Attack Curve", "AmpAttackCurve", "Attack Curve", &t.bipolar, 0.25f,
             0.25f},
            {"FiltAttackLevel", "Filt Env Attack Level", "AmpAttackLevel", "Attack Level", &t.levelDb, 1, 1},
            {"FiltHold", "Filt Env Hold", "AmpHold", "Hold", &t.time, 0, 0},
            {"FiltHoldVel", "Filt Env Hold Vel", "AmpHoldVel", "Hold Vel", &t.bipolar, 0.5f, 0.5f},
            {"FiltHoldCurve", "Filt Env Hold Curve", "AmpHoldCurve", "Hold Curve", &t.bipolar, 0, 0},
            {"FiltHoldLevel", "Filt Env Hold Level", "AmpHoldLevel", "Hold Level", &t.levelDb, 1, 1},
            {"FiltDecay", "Filt Env Decay", "AmpDecay", "Decay", &t.time, 0.5f, 0.5f},
            {"FiltDecayVel", "Filt Env Decay Vel", "AmpDecayVel", "Decay Vel", &t.bipolar, 0.5f, 0.5f},
            {"FiltDecayCurve", "Filt Env Decay Curve", "AmpDecayCurve", "Decay Curve", &t.bipolar, 0, 0},
            {"FiltSustain", "Filt Env Sustain Level", "AmpSustain", "Sustain Level", &t.levelDb, 0, 1},
            {"FiltSustainVel", "Filt Env Sustain Vel", "AmpSustainVel", "Sustain Vel", &t.bipolar, 0.5f,
             0.5f},
            {"FiltRelease", "Filt Env Release", "AmpRelease", "Release", &t.time, 0.25f, 0.158f},
            {"FiltReleaseVel", "Filt Env Release Vel", "AmpReleaseVel", "Release Vel", &t.bipolar, 0.5f,
             0.5f},
            {"FiltReleaseCurve", "Filt Env Release Curve", "AmpReleaseCurve", "Release Curve", &t.bipolar, 0,
             0},
            {"FiltReleaseKey", "Filt Env Release Key", "AmpReleaseKey", "Release Key", &t.bipolar, 0.5f,
             0.5f},
            {"FiltEnvKeytrack", "Filt Env Keytrack", "AmpEnvKeytrack", "Amp Env Keytrack", &t.bipolar, 0.5f,
             0.5f},
            {"FiltVelSens", "Filt Env Vel Sens", "AmpVelSens", "Vel Sens", &t.sensitivity, 1, 0.5f},
            {"FiltVelCurve", "Filt Env Vel Curve", "AmpVelCurve", "Vel Curve", &t.velCurves, 0.4f, 0.4f},
            {"FiltSync", "Filt Env Sync", "AmpSync", "Amp Env Tempo Sync", &t.onOff, 0, 0},
        };
        // Row i lands at 36 + i for the filter and 60 + i for the amp: the attack, row 1, becomes
        // 37 and 61. applyOwn takes the same bases off again to reach the envelope's own index.
        // Level and Pan fill the gap at 58 and 59.
        for (int i = 0; i < 22; ++i)
        {
            set(36 + i, env[i].fid, env[i].fname, env[i].type, env[i].fdef);
            set(60 + i, env[i].aid, env[i].aname, env[i].type, env[i].adef);
        }
        set(58, "Level", "Level", &t.partLevel, 0.5f);
        set(59, "Pan", "Pan", &t.pan, 0.5f);
        set(82, "Redamper", "Re-damper", &t.onOff, 0, "Sustain pedal makes release use decay time");
        set(83, "Overlap", "Voice Mute Fadeout", &t.fadeOut, 0,
            "Fade-out time when a voice is stolen or muted");
        set(84, "OneShot", "One-Shot", &t.onOff, 0, "Bypass Amp Env Sustain and Release phases");
        set(85, "OneShotAbove", "One-Shot Above", &t.key, 0, "One-shot mode works above specified key");

        const auto& lt = ModulatorParams::types();
        for (int n = 3; n <= 4; ++n)
        {
            // LFO 3 fills 86 … 95 and LFO 4 fills 96 … 105, in the same order of ten.
            const int b = n == 3 ? 86 : 96;
            const std::string m = "Mod" + std::to_string(n), l = "LFO" + std::to_string(n);
            set(b + 0, keep(m + "On"), keep(l + " On"), &t.onOff, 1);
            set(b + 1, keep(m + "Mode"), keep(l + " Mode"), &lt.mode, 0);
            set(b + 2, keep(m + "Sync"), keep(l + " Sync"), &t.onOff, 0);
            set(b + 3, keep(m + "Rate"), keep(l + " Rate"), &lt.rateHz, 0.5f);
            set(b + 4, keep(m + "Trig"), keep(l + " Key Trig"), &lt.trigger, 0);
            set(b + 5, keep(m + "Delay"), keep(l + " Delay"), &lt.seconds, 0);
            set(b + 6, keep(m + "Fade"), keep(l + " Fade"), &lt.seconds, 0);
            set(b + 7, keep(m + "RandomRate"), keep(l + " Random Rate"), &t.percent, 0);
            set(b + 8, keep(m + "RandomDepth"), keep(l + " Random Depth"), &t.percent200, 0);
            set(b + 9, keep(m + "RandomStart"), keep(l + " Random Start"), &t.percent, 0);
        }
        const ModMatrix reference;
        const char* stems[5] = {"ModSource", "ModModifier", "ModAmount", "ModDest", "ModDepth"};
        const char* names[5] = {"Source ", "Modifier ", "Amount ", "Dest ", "Depth "};
        const float defs[5] = {0, 0, 0.5f, 0, 0.5f};
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 5; ++c)
            {
                // Five columns per row: the amount of the fourth row (r 3, c 2) is 106 + 15 + 2 =
                // 123.
                const int p = 106 + 5 * r + c;
                set(p, keep(stems[c] + std::to_string(r + 1)), keep(names[c] + std::to_string(r + 1)),
                    reference.getParameterType(5 * r + c), defs[c]);
            }
        // The last six slots have neither name nor type. Their contents are texts and shape data,
        // which travel through handleCommand and getProperty under the same index.
        const int32_t text = vqParameterDescriptor::groupText;
        set(186, "Mod3Name", nullptr, nullptr, 0, nullptr, text);
        set(187, "Mod3Data", nullptr, nullptr, 0);
        set(188, "Mod4Name", nullptr, nullptr, 0, nullptr, text);
        set(189, "Mod4Data", nullptr, nullptr, 0);
        set(190, "FiltEnvName", nullptr, nullptr, 0, nullptr, text);
        set(191, "AmpEnvName", nullptr, nullptr, 0, nullptr, text);
    }
};

const OwnTable& ownTable()
{
    static const OwnTable table;
    return table;
}

// The order of the numbers matters: the code tests for "not yet fading" with > 0 and for "still
// held by key or pedal" with >= 2. A new state has to keep both tests true.
constexpr int32_t stateReleasedFast = 0, stateReleased = 1, stateSustained = 2, stateSostenuto = 3,
                  statePlaying = 4;
} // namespace

TarnSynth::TarnSynth(vqDSP_Parent* parent, vqStreamInfo* info) : vqDSP(parent, info)
{
    patchObject = dynamic_cast<TarnPatch*>(findPatch(parent));
    // Without a patch above it, the part uses its own defaults for the settings and the two patch
    // LFOs, so later code reads these pointers without a null check.
    settings = patchObject != nullptr ? &patchObject->getPartSettings() : &defaultSettings;
    patchLfo[0] = patchObject != nullptr ? &patchObject->getLfoParams(false) : &ownLfo1Fallback;
    patchLfo[1] = patchObject != nullptr ? &patchObject->getLfoParams(true) : &ownLfo2Fallback;
    attachToPatch(findPatch(parent));
}

TarnSynth::~TarnSynth()
{
    releaseAllVoices();
}

// Lays the table out as the derived engine's visible rows, then the own block, then the derived
// engine's hidden rows. An own parameter p thus sits at visible + p: with 5 visible rows the
// cutoff, 28, has index 33. The array derived must hold total − ownCount rows.
void TarnSynth::setParameterTable(const vqParameterDescriptor* derived, int32_t visible, int32_t total)
{
    // Each instance retypes its own copy: a shared table would be rewritten by every instance's
    // refresh, from whatever thread asks.
    derivedVisible = visible;
    table.clear();
    table.reserve(size_t(total));
    for (int32_t i = 0; i < visible; ++i)
        table.push_back(derived[i]);
    for (const auto& d : ownTable().entries)
        table.push_back(d);
    for (int32_t i = visible; i < total - ownCount; ++i)
        table.push_back(derived[i]);
    // The copied rows still carry the numbers of the tables they came from.
    for (size_t i = 0; i < table.size(); ++i)
        table[i].index = int32_t(i);
    // The base receives a pointer into table, so the vector must not grow after this call.
    vqDSP::setParameterTable(table.data(), visible + ownVisible, int64_t(table.size()));
}

// Brings the row's type up to date before handing it out, since several rows change their unit or
// direction with the value of another parameter. A caller that keeps the pointer sees a later type
// only after asking again. An index outside the table gives null.
const vqParameterDescriptor* TarnSynth::getParameterDescriptor(int64_t index) const
{
    if (index < 0 || index >= int64_t(table.size())) return nullptr;
    auto& d = const_cast<vqParameterDescriptor&>(table[size_t(index)]);
    const int64_t p = index - derivedVisible;
    if (p < 0 || p >= ownCount) return &d;
    const OwnTypes& t = ownTypes();
    auto own = [&](int32_t q) { return values[derivedVisible + q]; };
    if (p == pDelay) d.type = own(pDelaySync) < 0.5f ? &t.time : &t.timeSync;
    // Attack, hold, decay and release times of the filter envelope; the next line does the same
    // for the amp envelope with its own sync switch.
    if (p == 37 || p == 41 || p == 45 || p == 50) d.type = own(pFiltSync) < 0.5f ? &t.time : &t.timeSync;
    if (p == 61 || p == 65 || p == 69 || p == 74) d.type = own(pAmpSync) < 0.5f ? &t.time : &t.timeSync;
    if (p == 39 || p == 43 || p == 47 || p == 63 || p == 67 || p == 71)
    {
        // The curve reads the other way round when its stage climbs: the level it moves to lies
        // above the level it starts from.
        const int32_t first = p < 60 ? 36 : 60;
        // For p 43 the stage is (43 − 36 − 3) / 4 = 1, the hold: it starts from the attack level
        // at 40 and moves to the hold level at 44.
        const int32_t stage = (int32_t(p) - first - 3) / 4;
        const float start = stage == 0 ? own(first) : own(first + 4 * stage);
        const float target = own(int32_t(p) + 1);
        d.type = target > start ? &t.bipolarReversed : &t.bipolar;
    }
    if (p == 89) d.type = &lfo3Params.rateType();
    if (p == 99) d.type = &lfo4Params.rateType();
    if (p >= pMatrixFirst && p < pMod3Name) d.type = getModParameterType(int32_t(p) - pMatrixFirst);
    return &d;
}

const vqParameterType* TarnSynth::getModParameterType(int32_t a) const
{
    return matrix.getParameterType(a);
}

// Null sends a destination code above 18 to the voice's scratch cell.
float* TarnSynth::getCustomModDestination(TarnSynthVoice*, int32_t)
{
    return nullptr;
}

// The matrix rows ask getModParameterType for the type in force now, while the other rows use the
// fixed type of the shared table. A row without a type counts as step 0.
int32_t TarnSynth::ownIndex(int32_t p, float value) const
{
    const vqParameterType* type = p >= pMatrixFirst && p < pMod3Name ? getModParameterType(p - pMatrixFirst)
                                                                     : ownTable().entries[size_t(p)].type;
    return type != nullptr ? type->normalisedToIndex(value) : 0;
}

void TarnSynth::setParameter(int64_t index, float value)
{
    // std::clamp lets a value that is not a number through, so it has to be caught first.
    if (!std::isfinite(value)) return;
    value = std::clamp(value, 0.0f, 1.0f);
    // The base stores the value before applyOwn runs, because applyOwn reads related parameters
    // back from values.
    vqDSP::setParameter(index, value);
    const int64_t p = index - derivedVisible;
    if (p >= 0 && p < ownCount && isParameterIndex(index)) applyOwn(int32_t(p), value);
    // Tells the voices that their copies of the part's fields are out of date; derived parameters
    // count too.
    ++version;
}

// Turns one stored own parameter into the field the audio code reads. Where a field depends on
// several parameters, their cases share one body and read all of them from values, so the order in
// which they arrive does not matter.
void TarnSynth::applyOwn(int32_t p, float value)
{
    const int32_t n = ownIndex(p, value);
    const OwnTypes& t = ownTypes();
    auto own = [&](int32_t q) { return values[derivedVisible + q]; };
    switch (p)
    {
    case 0:
        midiMute = n != 0;
        break;
    case 1:
        keyZone.setLow(n);
        break;
    case 2:
        keyZone.setLowFade(n);
        break;
    case 3:
        keyZone.setHigh(n);
        break;
    case 4:
        keyZone.setHighFade(n);
        break;
    case 5:
        velocityZone.setLow(n);
        break;
    case 6:
        velocityZone.setLowFade(n);
        break;
    case 7:
        velocityZone.setHigh(n);
        break;
    case 8:
        velocityZone.setHighFade(n);
        break;
    case 9:
        // The patch can overrule the part: 0 leaves the choice to the part's switch, 1 forces
        // polyphonic play, and other values force mono.
        mono = settings->monoMode == 0 ? n != 0 : settings->monoMode != 1;
        break;
    case 10:
        noteStack.setPriorityMode(n);
        break;
    case 11:
        legato = n != 0;
        break;
    case 12:
        keyPoly = n;
        break;
    case 13:
        setPolyphony(n);
        break;
    case 14:
        setVoicePriority(n);
        break;
    case 18:
        delaySync = n != 0;
        break;
    case 19:
        delayValue = value;
        break;
    case 20:
    case 21:
        // Both parts are counted in semitones: one octave up and five semitones down make 7.
        transpose =
            12 * t.octave.normalisedToIndex(own(pOctave)) + t.semitone.normalisedToIndex(own(pSemitones));
        updatePitchOffset();
        break;
    case 22:
        // Cents become semitones, the unit updatePitchOffset adds up.
        fineTune = t.fine.normalisedToValue(value) * 0.01f;
        updatePitchOffset();
        break;
    case 23:
        // The value is laid on a grid of 1/40000, so the factor moves in steps of 0.0001 between
        // about −1 and 3.
        keytrackFactor = std::floor(value * 40000.0f + 1.0f) * 0.0001f - 1.0f;
        updatePitchOffset();
        break;
    case 24:
        pitchBendOn = n != 0;
        updatePitchOffset();
        break;
    case 25:
        // A patch setting of 0 leaves the part's mode; 1, 2 and 3 force off, legato and on, hence
        // the − 1.
        glideMode = settings->glideMode == 0 ? n : settings->glideMode - 1;
        break;
    case 26:
    {
        const float time = TarnEnvelopeTime::curve(100.0f, value) * settings->glideTime;
        // The share of the remaining distance covered per control step. Over the whole glide time
        // the steps multiply to e^−3.5, so about 3 % of the interval is left. A time of 0 gives 1,
        // a jump in one step.
        glideCoefficient =
            time > 0.0f ? 1.0f - std::exp(-3.5f * float(controlPeriodSamples) / (time * sampleRate)) : 1.0f;
        break;
    }
    case 28:
        applyCutoff();
        break;
    case 29:
        resonance = value;
        break;
    case 30:
        filterKeytrack = 2.0f * value;
        applyCutoff();
        break;
    case 31:
        // Cancels the keytracking at the root key: with the root at 72 this is −12 semitones,
        // which meets the +12 of key 72 in controlTick and leaves the cutoff as set.
        filterRootOffset = float(60 - n) * logSemitone;
        applyCutoff();
        break;
    case 32:
    {
        // A signed square gives fine control near the middle: a value of 0.25 makes s −0.5 and the
        // result −0.25 · 7.6009 = −1.9.
        const float s = 2.0f * value - 1.0f;
        filterVelSens = s * std::abs(s) * 7.6009f;
        break;
    }
    case 33:
    case 34:
    case 35:
    {
        if (p == 35) filterEnvOn = n != 0;
        const float d = filterEnvOn ? own(pFilterEnvDepth) : 0.0f;
        // At full depth the bracket is 2, which gives 7.6009 in log frequency; at half depth it is
        // 0.5625, or about 2.14. Low settings are thus nearly linear and high ones rise faster.
        filterEnvDepth = (d * d * d * d + d) * 3.80045f;
        if (own(pFilterEnvInvert) >= 0.5f) filterEnvDepth = -filterEnvDepth;
        smoothing = true;
        break;
    }
    case 58:
        levelSquared = value * value;
        updateLevel();
        smoothing = true;
        break;
    case 59:
        panOffset = value - 0.5f + settings->lfoPanOffset;
        smoothing = true;
        break;
    case 82:
        // Entries 23 and 24 of the amp envelope's block lie past the 22 settings both envelopes
        // share, so they are sent by hand.
        ampParams.setParameter(23, value);
        break;
    case 83:
        ampParams.setParameter(24, value);
        break;
    case 84:
    case 85:
        // initVoice compares with >, so with the key set to 60 the first one-shot key is 61.
        oneShotKey = own(pOneShot) < 0.5f ? oneShotOff : t.key.normalisedToIndex(own(pOneShotAbove));
        break;
    default:
        // The remaining blocks take their values under their own numbering, counted from the start
        // of the block. Matrix rows get both the step and the raw value.
        if (p >= 36 && p <= 57)
            filterParams.setParameter(p - 36, value);
        else if (p >= 60 && p <= 81)
            ampParams.setParameter(p - 60, value);
        else if (p >= 86 && p <= 95)
            lfo3Params.setParameter(p - 86, value);
        else if (p >= 96 && p <= 105)
            lfo4Params.setParameter(p - 96, value);
        else if (p >= pMatrixFirst && p < pMod3Name)
            matrix.setParameter(p - pMatrixFirst, n, value);
        break;
    }
}

void TarnSynth::applyCutoff()
{
    // A log of radians per sample: cutoffBase stands for 20 Hz and the knob adds up to 7.6. Half
    // way that is 20 Hz · e^3.8, about 894 Hz; at the top it is close to 40 kHz.
    cutoff = 7.6f * values[derivedVisible + pCutoff] + cutoffBase + filterKeytrack * filterRootOffset;
    smoothing = true;
}

// Collects all that shifts the part's pitch, in semitones, and converts the sum to a log ratio.
// Only the tuning from pitch events is scaled by keytracking; transpose, fine tune and bend act in
// full.
void TarnSynth::updatePitchOffset()
{
    partPitchOffset = logSemitone * (keytrackFactor * pitchEventOffset + float(transpose) + fineTune +
                                     (pitchBendOn ? bendSemitones : 0.0f));
}

float TarnSynth::getControllerValue(int32_t cc) const
{
    switch (cc)
    {
    case 1:
        return wheel;
    case 2:
        return breath;
    case 3:
        return cc3;
    case 4:
        return foot;
    case 11:
        return expression;
    case 64:
        return sustainValue;
    case 67:
        return softPedal;
    default:
        return 0.0f;
    }
}

bool TarnSynth::handleCommand(uint32_t code, int64_t size, void* data)
{
    if (code == TarnPatch::commandSettings)
    {
        // Only the pointer is kept, so the block has to stay alive until another one, or null for
        // the defaults, takes its place.
        settings = data != nullptr ? static_cast<const TarnPartSettings*>(data) : &defaultSettings;
        // These four fields mix a patch setting with the part's own value, so they are worked out
        // again from the stored values.
        for (int32_t p : {pMono, pGlideMode, pGlideTime, pPan})
            setParameter(derivedVisible + p, values[derivedVisible + p]);
        // The patch's two routes and the addresses of its knobs come from the settings, so running
        // voices must bind their routes again.
        ++matrix.version;
        return true;
    }
    const int64_t p = int64_t(code) - derivedVisible;
    if (p < pMod3Name || p > pAmpEnvName) return false;
    const char* bytes = static_cast<const char*>(data);
    auto setText = [&](std::unique_ptr<char[]>& slot)
    {
        if (bytes == nullptr)
        {
            slot.reset();
            return;
        }
        // A size above 0 bounds the read, even when no terminator lies within it; otherwise the
        // text must be terminated.
        const size_t length = size > 0 ? strnlen(bytes, size_t(size)) : std::strlen(bytes);
        slot = std::make_unique<char[]>(length + 1);
        std::memcpy(slot.get(), bytes, length);
        slot[length] = 0;
    };
    switch (p)
    {
    case pMod3Name:
        setText(texts[0]);
        break;
    case pMod4Name:
        setText(texts[1]);
        break;
    case pFiltEnvName:
        setText(texts[2]);
        break;
    case pAmpEnvName:
        setText(texts[3]);
        break;
    case pMod3Data:
        // A negative size would turn into a huge unsigned one.
        lfo3Params.loadShape(data, size_t(std::max<int64_t>(size, 0)));
        break;
    case pMod4Data:
        lfo4Params.loadShape(data, size_t(std::max<int64_t>(size, 0)));
        break;
    default:
        break;
    }
    return true;
}

// Hands out pointers to the part's own storage, without a copy. A text stays valid only until a
// command replaces it.
const void* TarnSynth::getProperty(uint32_t code, size_t* size)
{
    const int64_t p = int64_t(code) - derivedVisible;
    const char* text = nullptr;
    switch (p)
    {
    case pMod3Name:
        text = texts[0].get();
        break;
    case pMod4Name:
        text = texts[1].get();
        break;
    case pFiltEnvName:
        text = texts[2].get();
        break;
    case pAmpEnvName:
        text = texts[3].get();
        break;
    case pMod3Data:
        return lfo3Params.getShape(size);
    case pMod4Data:
        return lfo4Params.getShape(size);
    default:
        if (size != nullptr) *size = 0;
        return nullptr;
    }
    // The size includes the terminator, so an empty text has size 1 and a missing one 0.
    if (size != nullptr) *size = text != nullptr ? std::strlen(text) + 1 : 0;
    return text;
}

bool TarnSynth::prepare(vqStreamInfo* info)
{
    // Voices, held keys and pedals go first: they belong to the stream that ends here, and nothing
    // would send their note-offs afterwards. A null info stops there and keeps the earlier rate.
    releaseAllVoices();
    noteStack.clear();
    sostenutoKeys.clear();
    sustainOn = sostenutoOn = false;
    sustainValue = 0.0f;
    if (info != nullptr)
    {
        vqDSP::prepare(info);
        sampleRate = info->sampleRate > 0.0 ? float(info->sampleRate) : 44100.0f;
        samplePeriod = 1.0f / sampleRate;
        // 40π / sampleRate is the angle that 20 Hz covers in one sample; at 44100 Hz its log is
        // about −5.86.
        cutoffBase = std::log(40.0f * 3.14159265f / sampleRate);
        // Envelopes, LFOs and stateful routes advance once per control step, not once per sample,
        // so this is the rate they count in.
        const float controlRate = sampleRate / float(controlPeriodSamples);
        matrix.setControlRate(controlRate);
        ampParams.setTimeScale(controlRate);
        filterParams.setTimeScale(controlRate);
        lfo3Params.prepare(info, controlRate);
        lfo4Params.prepare(info, controlRate);
        // With a patch, patchLfo points at the patch's blocks, which are not prepared from here.
        if (patchObject == nullptr)
        {
            ownLfo1Fallback.prepare(info, controlRate);
            ownLfo2Fallback.prepare(info, controlRate);
        }
    }
    // Playback begins at the set values instead of sliding towards them.
    snapSmoothedControls();
    return true;
}

void TarnSynth::snapSmoothedControls()
{
    smoothCutoff = cutoff;
    smoothEnvDepth = filterEnvDepth;
    smoothLevel = levelExpression;
    smoothPan = panOffset;
    smoothedWheel = wheel;
    smoothedPressure = pressure;
}

void TarnSynth::tempoChanged(int32_t flags, float)
{
    if ((flags & 0x20) != 0 && streamInfo != nullptr && streamInfo->tempo > 0.0)
    {
        // A synced time of 1 stands for two beats, so at 120 beats per minute this is 1 second.
        // delaySamplesFor uses the same scale.
        const float beat = float(2.0 * 60.0 / streamInfo->tempo);
        ampParams.setBeatTime(beat);
        filterParams.setBeatTime(beat);
    }
    // Called whatever the flags are; the LFO blocks receive them and look for themselves.
    lfo3Params.updateTempo(flags);
    lfo4Params.updateTempo(flags);
}

int64_t TarnSynth::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                           int64_t offset)
{
    // The derived engine adds its voices: outputs that still wait to be cleared are cleared here.
    vqDSP::process(inputs, outputs, frames, flags, offset);
    if (smoothing)
    {
        smoothing = false;
        // One sum covers all six controls, so they stop together once the total distance is at
        // most 0.01. The flag is set again below while there is still way to go.
        const float distance = std::abs(cutoff - smoothCutoff) + std::abs(filterEnvDepth - smoothEnvDepth) +
                               std::abs(levelExpression - smoothLevel) + std::abs(panOffset - smoothPan) +
                               std::abs(wheel - smoothedWheel) + std::abs(pressure - smoothedPressure);
        if (distance > 0.01f)
        {
            // Each block covers a tenth of what is left, so the speed follows the block length. A
            // jump of 1 in one control is below 0.01 after 44 blocks, and the next block snaps it
            // to the target.
            smoothCutoff += (cutoff - smoothCutoff) * 0.1f;
            smoothEnvDepth += (filterEnvDepth - smoothEnvDepth) * 0.1f;
            smoothLevel += (levelExpression - smoothLevel) * 0.1f;
            smoothPan += (panOffset - smoothPan) * 0.1f;
            smoothedWheel += (wheel - smoothedWheel) * 0.1f;
            smoothedPressure += (pressure - smoothedPressure) * 0.1f;
            smoothing = true;
        }
        else
        {
            snapSmoothedControls();
        }
        // The voices read these values from their copies, so a moved control has to look like a
        // changed one.
        ++version;
    }
    lfo3Params.advanceSongPosition(int32_t(frames),
                                   streamInfo != nullptr ? streamInfo->beatsSinceOrigin() : 0.0);
    lfo4Params.advanceSongPosition(int32_t(frames),
                                   streamInfo != nullptr ? streamInfo->beatsSinceOrigin() : 0.0);
    return 0;
}

// Starts the release but leaves the voice in the active list: it keeps sounding until its amp
// envelope has finished. A fast release goes to the lowest state and uses the amp envelope's fast
// path; the filter envelope releases normally either way.
void TarnSynth::releaseVoice(TarnVoice* voice, bool fast, float releaseVel)
{
    TarnSynthVoice* v = synthVoice(voice);
    if (fast)
        voice->state = stateReleasedFast;
    else
    {
        voice->state = stateReleased;
        // A negative release velocity marks a release by pedal or without a velocity; once set, a
        // later release does not overwrite it.
        if (v->releaseVelocity >= 0.0f) v->releaseVelocity = releaseVel;
    }
    v->filterEnv.release(false);
    v->ampEnv.release(fast);
    for (auto& m : v->lfo)
        m.releaseLoop();
}

void TarnSynth::killVoice(TarnVoice* voice)
{
    releaseVoice(voice, true, 0.0f);
}

void TarnSynth::stealVoice(TarnVoice* voice, float*)
{
    // The voice fades rather than stops, which avoids a click, so for a moment it sounds beside
    // the one that takes over.
    killVoice(voice);
}

void TarnSynth::releaseFromPedal(TarnVoice* voice)
{
    releaseVoice(voice, false, -2.0f / 126.0f);
}

// Moves a sounding voice to another key without restarting its envelopes or LFOs. The shift is
// taken from the key difference, so tuning already in pitchTarget is kept: from 60 to 64 it adds
// four semitones, times the keytracking.
void TarnSynth::legatoVoice(TarnVoice* voice, const TarnMidiEvent& to, bool glide)
{
    TarnSynthVoice* v = synthVoice(voice);
    const float shift = float(int32_t(to.key) - voice->key) * logSemitone;
    voice->state = statePlaying;
    voice->key = to.key;
    v->keyCell += shift;
    v->pitchTarget += shift * keytrackFactor;
    // Without a glide the pitch jumps; with one, controlTick closes the gap from where the pitch
    // stands now.
    if (!glide) v->currentPitch = v->pitchTarget;
    // A following note that glides begins from here.
    lastNotePitch = v->pitchTarget;
}

bool TarnSynth::handleMidiMessage(const uint8_t* message, int64_t frameOffset)
{
    if (message == nullptr) return false;
    const uint8_t status = message[0];
    // High nibbles 1 to 6 are the engine's own events and 8 to D plain MIDI. Plain pitch bend,
    // 0xE0 and up, is refused; pitch arrives as kind 3.
    if (status < 0x10 || status > 0xDF) return false;
    const uint8_t kind = status >> 4;
    // A plain MIDI message (status 0x80 and up) is three bytes: read no further than that.
    TarnMidiEvent event = TarnMidiEvent::fromBytes(message, kind >= 0x8 ? 3 : sizeof(TarnMidiEvent));
    // A velocity byte past MIDI's plays as the loudest note.
    if (kind == 0x1) event.value = uint8_t(boundedVelocity(event.value));
    // A plain note-on is rewritten as the engine's own event and sent through once more, so there
    // is one path for notes. With velocity 0 it falls through to the note-off branch instead.
    const bool noteOnMsg = kind == 0x9 && message[2] > 0;
    if (noteOnMsg)
    {
        TarnMidiEvent note;
        note.kind = TarnMidiEvent::noteOn;
        note.key = message[1];
        note.value = message[2];
        note.gain = 1.0f;
        return handleMidiMessage(note.bytes(), frameOffset);
    }
    if (kind == 0x1)
    {
        // Muting stops only new notes. Note-offs and pedals still get through, so notes held at
        // that moment can end.
        if (midiMute) return false;
        // The stack learns of the key before the zones are asked. In mono play a note that loses
        // to the priority mode makes no sound now, but stays in the stack.
        const bool sounds = noteStack.noteOn(event);
        if (!sounds && mono) return false;
        // The zone sees the transposed key as it is, in 64 bits: a transpose of any size lies
        // outside every zone rather than wrapping into one.
        const int64_t zoneKey = int64_t(event.key) + event.noteKeyOffset();
        // The zones' fades multiply: half way into a key fade and half way into a velocity fade
        // leave a quarter of the event's gain. Below 0.001 no voice is spent.
        const float gain = keyZone.gainForKey(int32_t(std::clamp<int64_t>(zoneKey, INT32_MIN, INT32_MAX))) *
                           velocityZone.gainForKey(event.value) * event.gain;
        if (gain < 0.001f) return false;
        // The new note is already counted, so 1 means that no other key is down; legato glide
        // needs at least one more.
        const int32_t held = noteStack.size();
        const bool glide = glideMode == 2 || (glideMode == 1 && held != 1);
        TarnMidiEvent scaled = event;
        scaled.gain = gain;
        alternateSign = -alternateSign;
        if (mono)
        {
            // Mono legato retunes what is sounding and starts nothing, so the voices keep their
            // level and envelopes. With no voice left to move, the note starts normally.
            if (held != 1 && legato && activeHead != nullptr)
            {
                for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
                    legatoVoice(v, event, glide);
                return true;
            }
            // Voices already in their fast fade are left alone.
            for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
                if (v->state > stateReleasedFast) releaseVoice(v, true, 0.0f);
        }
        else if (keyPoly > 0)
        {
            // The walk stops at the keyPoly-th voice on this key and fades it. With a limit of 2
            // and two voices running, one stays and the new note makes two again.
            int32_t seen = 0;
            for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
                if (v->key == event.key && ++seen == keyPoly)
                {
                    releaseVoice(v, true, 0.0f);
                    break;
                }
        }
        ++noteStarts;
        startNote(scaled, glide);
        return true;
    }
    if (kind == 0x8 || kind == 0x9 || kind == 0x2)
    {
        const uint8_t key = message[1];
        const uint8_t vel = message[2];
        // For a mono part this is the note to fall back to when a key comes up while others are
        // down; null if there is none.
        const TarnMidiEvent* successorPtr = noteStack.noteOff(key);
        TarnMidiEvent successor;
        if (successorPtr != nullptr) successor = *successorPtr;
        // MIDI data bytes end at 127, so 128 can only come from a sender that asks for the fast
        // fade on purpose.
        const bool fast = kind == 0x8 && vel == 128;
        // Velocities 1 … 127 map to 0 … 1, and 0 counts as 0. A note-on with velocity 0 carries no
        // release velocity and gets the negative mark.
        const float rv = kind == 0x9 ? -2.0f / 126.0f : (vel >= 1 ? float(vel - 1) / 126.0f : 0.0f);
        for (TarnVoice* v = activeHead; v != nullptr;)
        {
            // Taken before the voice is touched, so the walk does not depend on its link
            // afterwards.
            TarnVoice* next = v->nextInUser;
            if (v->key == key && v->state >= stateSustained)
            {
                // The sostenuto pedal comes before the sustain pedal, and both before the mono
                // fallback: a voice held by a pedal keeps its pitch even if another key is still
                // down.
                if (sostenutoOn && sostenutoKeys.contains(key))
                    v->state = stateSostenuto;
                else if (sustainOn)
                    v->state = stateSustained;
                else if (successorPtr != nullptr && mono)
                {
                    // Another key is still down here, so both the legato and the always-on mode
                    // glide back to it.
                    if (legato)
                    {
                        legatoVoice(v, successor, glideMode != 0);
                        return true;
                    }
                    ++noteStarts;
                    startNote(successor, glideMode != 0);
                    // The walk can begin at v: it is the first held voice on this key, as an
                    // earlier one would have ended the loop already.
                    for (TarnVoice* w = v; w != nullptr; w = w->nextInUser)
                        if (w->key == key && w->state >= stateSustained) releaseVoice(w, true, 0.0f);
                    return true;
                }
                else
                    releaseVoice(v, fast, rv);
            }
            v = next;
        }
        return true;
    }
    if (kind == 0xB || kind == 0x4)
    {
        const uint8_t cc = message[1];
        const float v = float(message[2]) / 127.0f;
        switch (cc)
        {
        case 1:
            // The wheel, like expression and pressure, only sets a target that process approaches
            // block by block; breath, foot and the like act at once.
            wheel = v;
            smoothing = true;
            break;
        case 2:
            breath = v;
            break;
        case 3:
            cc3 = v;
            break;
        case 4:
            foot = v;
            break;
        case 11:
            expression = v;
            updateLevel();
            smoothing = true;
            break;
        case 67:
            softPedal = v;
            break;
        case 64:
        {
            sustainValue = v;
            const bool was = sustainOn;
            sustainOn = v >= 0.5f;
            // Only voices whose key is already up wait in the sustained state, so keys still
            // pressed sound on when the pedal rises.
            if (was && !sustainOn)
                for (TarnVoice* x = activeHead; x != nullptr; x = x->nextInUser)
                    if (x->state == stateSustained) releaseFromPedal(x);
            break;
        }
        case 66:
        {
            const bool was = sostenutoOn;
            sostenutoOn = v >= 0.5f;
            // The pedal catches the keys that are down at the moment it is pressed. Keys struck
            // later are not in the set and release normally.
            if (!was && sostenutoOn)
            {
                for (TarnVoice* x = activeHead; x != nullptr; x = x->nextInUser)
                    if (x->state == statePlaying) sostenutoKeys.add(x->key & 127);
            }
            else if (was && !sostenutoOn)
            {
                sostenutoKeys.clear();
                for (TarnVoice* x = activeHead; x != nullptr; x = x->nextInUser)
                    if (x->state == stateSostenuto)
                    {
                        // A sustain pedal that is still down takes the voice over; it then ends
                        // when that pedal rises.
                        if (sustainOn)
                            x->state = stateSustained;
                        else
                            releaseFromPedal(x);
                    }
            }
            break;
        }
        case 120:
            // All sound off takes the fast fade, while controller 123 below lets the voices run
            // through their normal release.
            for (TarnVoice* x = activeHead; x != nullptr; x = x->nextInUser)
                releaseVoice(x, true, 0.0f);
            break;
        case 123:
            for (TarnVoice* x = activeHead; x != nullptr; x = x->nextInUser)
                releaseVoice(x, false, -2.0f / 126.0f);
            break;
        case 121:
        {
            wheel = pressure = bendValue = bendSemitones = 0.0f;
            expression = 1.0f;
            updateLevel();
            smoothing = true;
            // The pedals are raised through ordinary messages, on the same channel, so the voices
            // they hold are released by the code above. Clearing the flags alone would leave those
            // voices sounding.
            const uint8_t sustainOff[3] = {uint8_t(0xB0 | (status & 15)), 64, 0};
            const uint8_t sostenutoOff[3] = {uint8_t(0xB0 | (status & 15)), 66, 0};
            handleMidiMessage(sustainOff, frameOffset);
            handleMidiMessage(sostenutoOff, frameOffset);
            softPedal = 0.0f;
            updatePitchOffset();
            break;
        }
        default:
            break;
        }
        // Sostenuto and the two all-off controllers act on the voices directly and change no value
        // that voices copy.
        if (cc == 1 || cc == 2 || cc == 3 || cc == 4 || cc == 11 || cc == 64 || cc == 67 || cc == 121)
            ++version;
        return true;
    }
    if (kind == 0xA || kind == 0x6)
    {
        // Per-key pressure belongs to the voice, so several voices on the same key all receive it.
        for (TarnVoice* x = activeHead; x != nullptr; x = x->nextInUser)
            if (x->key == message[1]) synthVoice(x)->polyPressure = float(message[2]) / 127.0f;
        return true;
    }
    if (kind == 0xD || kind == 0x5)
    {
        pressure = float(message[1]) / 127.0f;
        smoothing = true;
        ++version;
        return true;
    }
    if (kind == 0x3)
    {
        // An event that is not a number is refused whole: it would stay in every later pitch.
        const auto pitch = decodePitchEvent(event.bend, event.key, event.value, event.semitoneOffset);
        if (!pitch) return true;
        // The bend is kept twice: as a modulation source and in semitones for the pitch, which the
        // part's bend switch can turn off. The fine offset stays in the pitch either way.
        bendValue = pitch->bend;
        bendSemitones = pitch->bendSemitones;
        pitchEventOffset = pitch->fineOffset;
        updatePitchOffset();
        ++version;
        return true;
    }
    return false;
}

int32_t TarnSynth::delaySamplesFor(float x) const
{
    if (x <= 0.0f) return 0;
    const float t = TarnEnvelopeTime::curve(100.0f, x);
    double samples = double(t) * sampleRate;
    // In tempo a time of 1 lasts two beats: at 60 beats per minute a value of 0.5 waits one
    // second. Without a known tempo the time counts as seconds.
    if (delaySync && streamInfo != nullptr && streamInfo->tempo > 0.0)
        samples = double(t) * 2.0 * (60.0 / streamInfo->tempo) * sampleRate;
    // The limit keeps the result within 32 bits, whatever a slow tempo or a modulated delay makes
    // of it.
    return int32_t(std::min(samples, 2.0e9));
}

void TarnSynth::endVoice(TarnVoice* voice)
{
    // The voice goes back only if it was really unlinked, which guards against returning it twice.
    if (unlinkVoice(voice)) TarnVoiceUser::returnVoice(voice);
}

namespace
{
float lfoOutput(const Modulator& m)
{
    // The LFO's value at this moment, without advancing it. A negative fade level means the fade
    // has not begun, so it gives 0.
    if (m.fadeLevel < 0.0f) return 0.0f;
    // The current line is measured back from its end: with 0.25 remaining, a negSlope of −2 and an
    // end value of 1 it stands at 0.5. The fade level may run past 1, hence the limit.
    return (m.remaining * m.negSlope + m.endValue) * std::min(m.fadeLevel, 1.0f);
}
} // namespace

// Gives the address of a source, not its value, so a bound route reads whatever stands there at
// each control step. Some cells belong to the voice; the bend, the controllers and the knobs are
// common to all voices of the part. Codes outside 1 … 32 give null.
float* TarnSynth::sourceCell(TarnSynthVoice* v, int32_t code)
{
    switch (code)
    {
    case 1:
    case 2:
    case 3:
    case 4:
        return &v->lfoOut[code - 1];
    case 5:
        return &v->filterEnvOut;
    case 6:
        return &v->ampEnvOut;
    case 7:
        return &bendValue;
    case 8:
        // Wheel and pressure are offered in their smoothed form, so their steps do not reach the
        // routes.
        return &smoothedPressure;
    case 9:
        return &v->polyPressure;
    case 10:
        return &smoothedWheel;
    case 11:
        return &breath;
    case 12:
        return &cc3;
    case 13:
        return &foot;
    case 14:
        return &sustainValue;
    case 15:
        return &softPedal;
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        // Codes 16 … 21 are knobs 0 … 5 of the settings block, so the address goes stale when the
        // block is replaced; handleCommand raises matrix.version for that. The cast only fits the
        // return type.
        return const_cast<float*>(&settings->knobs[code - 16]);
    case 22:
        return &v->busA;
    case 23:
        return &v->busB;
    case 24:
        return &v->ampEnv.gate;
    case 25:
        return &v->legato;
    case 26:
        return &v->velocity;
    case 27:
        return &v->releaseVelocity;
    case 28:
        return &v->keyCell;
    case 29:
        return &v->pitch;
    case 30:
        return &v->one;
    case 31:
        return &v->alternate;
    case 32:
        return &v->random;
    default:
        return nullptr;
    }
}

// Returns the cell a route writes to. initVoice and controlTick put the base values in before the
// routes run and read the results after, so a new destination needs both steps.
float* TarnSynth::destinationCell(TarnSynthVoice* v, int32_t code)
{
    switch (code)
    {
    case 0:
        return &v->scratch;
    case 1:
        return &v->delay;
    case 2:
        return &v->pitch;
    case 3:
        return &v->cutoff;
    case 4:
        return &v->resonance;
    case 5:
        return &v->gain;
    case 6:
        return &v->pan;
    case 7:
    case 8:
    case 9:
        // Codes 7, 8 and 9 reach the filter envelope's first three time offsets; the release
        // offset has its own index and so its own case.
        return &v->filterEnv.timeOffset[code - 7];
    case 10:
        return &v->filterEnv.timeOffset[EnvelopeParams::release];
    case 11:
    case 12:
    case 13:
        return &v->ampEnv.timeOffset[code - 11];
    case 14:
        return &v->ampEnv.timeOffset[EnvelopeParams::release];
    case 15:
        return &v->lfo3RateMod;
    case 16:
        return &v->lfo4RateMod;
    case 17:
        return &v->busA;
    case 18:
        return &v->busB;
    default:
    {
        // A destination the engine does not offer writes into the scratch cell: nothing reads
        // it, and the route can never write through a null pointer.
        float* custom = code > 18 ? getCustomModDestination(v, code) : nullptr;
        return custom != nullptr ? custom : &v->scratch;
    }
    }
}

// Binds the voice's routes to cell addresses: the patch's two fixed routes in slots 0 and 1, then
// the matrix rows from slot 2. It has to run again whenever a route or the settings block changes,
// which matrix.version signals.
void TarnSynth::buildVoiceRouting(TarnSynthVoice* v)
{
    const int32_t* codes[2] = {settings->lfo1, settings->lfo2};
    const float amounts[2] = {settings->lfo1Mix, settings->lfo2Mix};
    const float depths[2] = {settings->lfo1Depth, settings->lfo2Depth};
    for (int i = 0; i < 2; ++i)
    {
        ModOperator& r = v->routes[i];
        const int32_t source = codes[i][0], modifier = codes[i][1], destination = codes[i][2],
                      mode = codes[i][3];
        // A source code out of range reads the voice's zero cell, so the pointer is always valid.
        float* s = source >= 1 && source <= 32 ? sourceCell(v, source) : &v->zero;
        const float* m = modifier >= 1 && modifier <= 32 ? sourceCell(v, modifier) : nullptr;
        float* d = destination > 0 ? destinationCell(v, destination) : nullptr;
        // With no source or no destination the slot is cleared, so nothing of an earlier binding
        // stays. Both this and a plain route have a null kernel; a null out tells them apart.
        if (d == nullptr || source == 0)
        {
            r.kernel = nullptr;
            r.out = nullptr;
            continue;
        }
        if (mode == ModMatrix::routeMode3 || mode == ModMatrix::routeMode4)
        {
            ModMatrix::bindRoute(r, mode, amounts[i], depths[i], s, m, d);
            continue;
        }
        // Spreads the amount over −1 … 1, with the middle meaning no influence of the modifier.
        const float x = 2.0f * amounts[i] - 1.0f;
        r.kernel = nullptr;
        r.s = s;
        r.out = d;
        if (m != nullptr)
        {
            // An amount of 0.75 gives x 0.5, so k and d are each half the depth. An amount of 1
            // puts all of it in k; an amount of 0 gives −depth in k and the full depth in d.
            r.m = m;
            r.k = x * depths[i];
            r.d = x > 0.0f ? (1.0f - x) * depths[i] : depths[i];
        }
        else
        {
            // A route without a modifier points at a constant, so m never is null for a plain
            // route.
            r.m = &ModOperator::noSecondSource;
            r.k = 0.0f;
            r.d = depths[i];
        }
    }
    // activeRows is held to the table's size, so a larger count cannot run past rows or routes.
    const int32_t used = std::min(matrix.activeRows, ModMatrix::rowCount);
    for (int32_t row = 0; row < used; ++row)
    {
        const ModMatrixRow& mr = matrix.rows[row];
        float* s = mr.source >= 1 && mr.source <= 32 ? sourceCell(v, mr.source) : &v->zero;
        const float* m = mr.modifier >= 1 && mr.modifier <= 32 ? sourceCell(v, mr.modifier) : nullptr;
        matrix.bind(row, v->routes[2 + row], s, m, destinationCell(v, mr.destination));
    }
    v->routeCount = used + 2;
}

// Brings the voice's copies of the part's fields up to date. The copied cutoff, depth, level and
// pan are the smoothed ones, not their targets.
void TarnSynth::refreshVoice(TarnSynthVoice* v)
{
    v->versionSeen = version;
    // Binding the routes costs more than copying fields, so it has a version of its own and is
    // skipped when only values changed.
    if (v->routingVersionSeen != matrix.version)
    {
        v->routingVersionSeen = matrix.version;
        buildVoiceRouting(v);
    }
    v->glide = glideCoefficient;
    v->partPitch = partPitchOffset;
    v->partCutoff = smoothCutoff;
    v->partResonance = resonance;
    v->partLevel = smoothLevel;
    v->partPan = smoothPan;
    v->partKeytrack = filterKeytrack;
    v->partEnvDepth = smoothEnvDepth;
    v->filterEnv.updateFromParams();
    v->ampEnv.updateFromParams();
    for (auto& m : v->lfo)
        m.updateRate();
}

// Sets every field a new voice needs before its first control step, since a slot may hold an
// earlier note. The order matters: the envelopes and LFOs start first, refreshVoice then binds
// routes to them, and one run of the routes gives the starting delay, pan and gain. The derived
// engine sets its own pitchBase afterwards.
void TarnSynth::initVoice(TarnVoice* voice, const TarnMidiEvent& e, bool glide)
{
    TarnSynthVoice* v = synthVoice(voice);
    v->synth = this;
    voice->key = e.key;
    voice->state = statePlaying;
    v->controlPeriod = controlPeriodSamples;
    v->controlStep = 1.0f / float(controlPeriodSamples);
    v->controlCountdown = 1;
    v->polyPressure = 0.0f;
    v->scratch = 0.0f;
    v->zero = 0.0f;
    v->one = 1.0f;
    v->random = randomBipolar();
    v->alternate = float(alternateSign);
    const int32_t held = noteStack.size();
    // The legato source is 0 for a note played alone and 1 while other keys are down.
    v->legato = held == 1 ? 0.0f : 1.0f;
    // The key cell follows the transposed key; the pitch adds the note's tuning on top.
    const int32_t key = boundedNoteKey(e.key, e.noteKeyOffset());
    const float tuning = boundedFineOffset(e.semitoneOffset);
    // Velocities 1 … 127 become 0 … 1.
    v->velocity = (float(e.value) - 1.0f) / 126.0f;
    v->releaseVelocity = 0.5f;
    v->keyCell = logSemitone * float(key - 60);
    v->pitchTarget = (float(key - 60) + tuning) * logSemitone * keytrackFactor;
    // A glide starts at the last note's pitch, so lastNotePitch is read here before the next line
    // overwrites it.
    v->currentPitch = glide ? lastNotePitch : v->pitchTarget;
    lastNotePitch = v->pitchTarget;
    // Full velocity leaves the cutoff alone. Softer notes lower it when the sensitivity is
    // positive and raise it when negative, by up to the whole of filterVelSens.
    v->velocityCutoff = (v->velocity - 1.0f) * filterVelSens;
    v->resonanceOffset = 0.0f;
    v->noteGain = e.gain;
    v->panBase = 0.5f;
    v->pitchBase = 0.0f;
    // The offsets are cleared before the envelopes start, so those of an earlier note cannot
    // affect the first stage.
    for (Envelope* env : {&v->filterEnv, &v->ampEnv})
        for (float& t : env->timeOffset)
            t = 0.0f;
    v->filterEnvOut = v->filterEnv.start(&filterParams, v->velocity, v->keyCell);
    v->ampEnvOut = v->ampEnv.start(&ampParams, v->velocity, v->keyCell);
    // The transposed key decides, not the key that was struck.
    if (key > oneShotKey) v->ampEnv.suppressRelease();
    const bool first = held == 1;
    // The order gives the source codes: entry i is read by code i + 1.
    ModulatorParams* blocks[4] = {patchLfo[0], patchLfo[1], &lfo3Params, &lfo4Params};
    for (int i = 0; i < 4; ++i)
    {
        v->lfo[i].start(blocks[i], first);
        v->lfoOut[i] = lfoOutput(v->lfo[i]);
    }
    // State-keeping modifiers restart with each note.
    for (int32_t i = 2; i < TarnSynthVoice::routeCapacity; ++i)
    {
        v->routes[i].kernel = nullptr;
        v->routes[i].out = nullptr;
    }
    // A version that cannot match makes refreshVoice bind the routes of this voice.
    v->routingVersionSeen = matrix.version - 1;
    refreshVoice(v);
    v->busA = v->busB = 0.0f;
    v->lfo3RateMod = v->lfo4RateMod = 0.0f;
    // The cells get their base values only now, since they need the copies refreshVoice has just
    // made.
    v->pitch = v->currentPitch + v->partPitch;
    v->cutoff = v->velocityCutoff + v->partCutoff + v->filterEnvOut * v->partEnvDepth;
    v->resonance = v->resonanceOffset + v->partResonance;
    v->gain = v->noteGain * v->partLevel;
    v->pan = 0.5f + v->partPan;
    v->delay = delayValue;
    ModMatrix::run(v->routes, v->routeCount);
    v->delaySamples = delaySamplesFor(v->delay);
    // The envelope was started before the routes had run. If one of them has moved its first time
    // offset, the start is repeated so that the first stage takes it in.
    if (v->filterEnv.timeOffset[0] != 0.0f)
        v->filterEnvOut = v->filterEnv.start(&filterParams, v->velocity, v->keyCell);
    if (v->ampEnv.timeOffset[0] != 0.0f) v->ampEnvOut = v->ampEnv.start(&ampParams, v->velocity, v->keyCell);
    v->pan = std::clamp(v->pan, 0.0f, 1.0f);
    // 0.585786 is 2 − √2, so the centre gives 0.5 on each side and a hard pan 0.7071 on one: equal
    // power at the middle and both ends. The gains start at the target, with no ramp from an
    // earlier note.
    const float g = (1.0f - 0.585786f * std::abs(v->pan - 0.5f)) * v->ampEnvOut * v->gain;
    v->rightGain = v->pan * g;
    v->leftGain = g - v->rightGain;
    v->versionSeen = 0;
}

// Advances an LFO by one control step with its rate bent by a route. The amount is a log ratio, so
// 0.693 doubles the rate and 0 needs no exponential.
void TarnSynth::stepLfo(Modulator& m, float& out, float rateMod)
{
    if (rateMod == 0.0f)
    {
        out = m.tick();
        return;
    }
    const float saved = m.increment;
    m.increment = saved * std::exp(rateMod);
    out = m.tick();
    // The increment is put back, or the modulation would pile up from step to step.
    m.increment = saved;
}

// One control step: envelopes and glide move on, the cells are set to their base values, the
// routes add their share, and the results become linear values and gain ramps for the samples up
// to the next step.
void TarnSynth::controlTick(TarnSynthVoice* v)
{
    // A finished amp envelope counts as 0, so the last ramp ends in silence; a finished filter
    // envelope holds its final value, as the filter is still heard during that ramp.
    v->ampEnvOut = v->ampEnv.isFinished() ? 0.0f : v->ampEnv.tick();
    v->filterEnvOut = v->filterEnv.isFinished() ? v->filterEnv.output() : v->filterEnv.tick();
    // With a coefficient of 0.1 a gap of 12 semitones shrinks to 10.8 in the first step. The
    // approach slows down as it nears the target.
    v->currentPitch += (v->pitchTarget - v->currentPitch) * v->glide;
    const float p = v->currentPitch + v->partPitch;
    v->pitch = p;
    const float c = v->velocityCutoff + v->partCutoff + v->filterEnvOut * v->partEnvDepth;
    v->cutoff = c;
    v->resonance = v->resonanceOffset + v->partResonance;
    v->gain = v->noteGain * v->partLevel;
    v->pan = v->panBase + v->partPan;
    // Cleared only after both envelopes have ticked, so offsets written by the previous run of the
    // routes stay in place until then.
    for (Envelope* env : {&v->filterEnv, &v->ampEnv})
        for (float& t : env->timeOffset)
            t = 0.0f;
    v->busA = v->busB = 0.0f;
    v->lfo3RateMod = v->lfo4RateMod = 0.0f;
    // The cells are still logs here, so a route onto pitch or cutoff shifts by a musical interval
    // and not by a number of hertz.
    ModMatrix::run(v->routes, v->routeCount);
    // The keytracked cutoff follows the glided pitch, not what the routes add to it.
    v->cutoff = std::exp(v->partKeytrack * p + v->cutoff);
    // pitchBase brings in the engine's own reference and the sample rate; in SuperAnalog the
    // result is master periods per sample.
    v->pitch = std::exp(v->pitch + v->pitchBase);
    // Routes may push resonance and pan past their ends, so both are limited after the run.
    v->resonance = std::clamp(v->resonance, 0.0f, 1.0f);
    v->pan = std::clamp(v->pan, 0.0f, 1.0f);
    const float g = (1.0f - 0.585786f * std::abs(v->pan - 0.5f)) * v->ampEnvOut * v->gain;
    const float right = v->pan * g;
    const float left = g - right;
    // controlStep is one over the control period, so the ramp arrives at the new gain after just
    // that many samples. It starts from the gain reached so far, which keeps the level free of
    // jumps.
    v->rightStep = (right - v->rightGain) * v->controlStep;
    v->leftStep = (left - v->leftGain) * v->controlStep;
    // The LFOs move last, so the routes above have read the values of the previous step. Only LFOs
    // 3 and 4 have a rate the routes can change, and it was set in this step's run.
    stepLfo(v->lfo[0], v->lfoOut[0], 0.0f);
    stepLfo(v->lfo[1], v->lfoOut[1], 0.0f);
    stepLfo(v->lfo[2], v->lfoOut[2], v->lfo3RateMod);
    stepLfo(v->lfo[3], v->lfoOut[3], v->lfo4RateMod);
}
} // namespace Duzar::Ruzave

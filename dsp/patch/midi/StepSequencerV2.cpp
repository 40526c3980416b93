/*
 * Turns normalised parameters (0 to 1) into the step sequencer's working settings, describes them
 * in a fixed table, and loads and saves its presets. A change enters through setParameter, which
 * limits the value, lets applyParameter update the settings and then hands it to the base class;
 * presets, group clears and the replay in prepare take the same path. Preset files are read into a
 * fresh cache that moves from incomingCache to activeCache to retiredCache by pointer exchange, so
 * applying a preset neither reads files nor frees memory. The smoothing of the control lanes is
 * also sent to a separate target part, which reset or the slot command has to find first.
 */
#include "dsp/patch/midi/StepSequencerV2.h"

#include "dsp/foundation/ParameterText.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/io/ReplacingFile.h"
#include "dsp/patch/midi/StepSequencerPresets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace Duzar::Ruzave
{
namespace
{
using Seq = StepSequencerV2;

// The descriptors keep the addresses of these type objects, so they live at namespace scope. In
// the string types the order of the options is part of the data: applyParameter works with the
// option's position, not its text.
const vqParameterTypeOnOff onOffType;
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
// Offset 1 with 15 steps gives 1 to 16. The note type below works the same way: offset -24 with 48
// steps gives -24 to 24, with 0 in the middle.
const vqParameterTypeInt stepCountType("%d", nullptr, 1, 15);
const vqParameterTypeInt noteAType("%+d", nullptr, -24, 48, 12);
const vqParameterTypeString
    gridType("1/64|1/32T|1/32|1/16T|1/16|1/8T|3/16|1/8|1/4T|3/8|1/4|3/8|1/2|3/4|4/4|Note-On", -1);
const vqParameterTypeString syncType("Off|Off(Retr)|1/16|1/8|1/4|Bar", -1);
const vqParameterTypeString veloType("Const|Seq|Note|Seq*Note", -1);
const vqParameterTypeString keyType("Off|C-2|C-1|C0|C1|C2|C3|C4|C5|C6|C7|C8", -1);
const vqParameterTypeString
    scaleType("Major|Minor|Harm Min|Melo Min|Dorian|Phrygian|Lydian|Mixo|Locrian|Penta|Maj Triad|Min Triad",
              -1);
const vqParameterTypeString rootType("A|A#|B|C|C#|D|D#|E|F|F#|G|G#", -1);
const vqParameterTypeString modWheelType("Off|Ctrl 1|Ctrl 2|Gate", -1);
const vqParameterTypeString polyType("Mono|Poly(Seq)|Poly(Play)", -1);
const vqParameterTypeString
    presetType("Custom|A|B|C|D|E|F|G|H|User A|User B|User C|User D|User E|User F|User G|User H", -1);
const vqParameterTypeString
    noteType("--|-24|-23|-22|-21|-20|-19|-18|-17|-16|-15|-14|-13|-12|-11|-10|-9|-8|-7|-6|-5|"
             "-4|-3|-2|-1|0|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24",
             -1);
const vqParameterTypeString noteModeType("Norm|Rand A|Rand B", -1);
const vqParameterTypeString reservedType("-", -1);
/** The control lanes' smoothing: 1000 Hz at 0 down to 0.05 Hz at 1, read backwards. */
const vqParameterTypeExp smoothingType("Hz", nullptr, 0.05f, 1000.0f);

// Step lengths in beats, read with the option index of gridType, so both lists must keep the same
// order and length. A quarter note is one beat: 1/16 is 0.25 and 4/4 is 4. The last entry belongs
// to "Note-On", which applyParameter also flags in noteOnGrid.
constexpr float gridBeats[16] = {0.0625f, 1.0f / 12.0f, 0.125f,      1.0f / 6.0f, 0.25f, 1.0f / 3.0f,
                                 0.375f,  0.5f,         2.0f / 3.0f, 0.75f,       1.0f,  1.5f,
                                 2.0f,    3.0f,         4.0f,        1.0f};
// "Bar" counts two beats.
constexpr float syncBeats[6] = {0.0f, 0.0f, 0.25f, 0.5f, 1.0f, 2.0f};

// Semitones to add to a note, one row per option of scaleType and one column per semitone above
// the root. A 0 marks a note that is already in the scale. In the first row (Major) column 1 holds
// 1, so a note one semitone above the root moves up to the second degree.
constexpr int8_t scaleShift[12][12] = {
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0},      {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1},
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 1, 0},    {0, 1, 0, 0, -1, 0, 1, 0, 1, 0, 1, 0},
    {0, 1, 0, 0, -1, 0, 1, 0, 1, 0, 0, -1},    {0, 0, -1, 0, -1, 0, 1, 0, 0, -1, 0, -1},
    {0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0},      {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, -1},
    {0, 0, -1, 0, -1, 0, 0, -1, 0, -1, 0, -1}, {0, -1, 1, 0, -1, 0, 1, 0, -1, -2, 0, -1},
    {0, -1, -2, 1, 0, -1, 1, 0, -1, -2, 2, 1}, {0, -1, 1, 0, -1, 2, 1, 0, -1, -2, 2, 1},
};

// The table is a local static, so it is built once, on the first call, and the returned pointer
// stays valid while the program runs. clearGroup reads its default values from here too.
const vqParameterDescriptor* sequencerTable()
{
    static const std::array<vqParameterDescriptor, Seq::parameterCount> table = []
    {
        std::array<vqParameterDescriptor, Seq::parameterCount> d{};
        struct Row
        {
            const char* id;
            const char* name;
            const vqParameterType* type;
            float value;
        };
        // A row's position is its parameter index, so inserting or moving a row would shift the
        // meaning of stored values. The default for Grid, 0.27, lands on option 4 (1/16), and
        // 0.273 for Restart Key on option 3 (C0).
        const Row globals[25] = {
            {"SeqOn", "On", &onOffType, 0.0f},
            {"SeqNotesOn", "Notes On", &onOffType, 1.0f},
            {"SeqCtrl1On", "Ctrl1 On", &onOffType, 1.0f},
            {"SeqCtrl2On", "Ctrl2 On", &onOffType, 1.0f},
            {"SeqGrid", "Grid", &gridType, 0.27f},
            {"SeqGate", "Gate", &percentType, 0.5f},
            {"SeqSwing", "Swing", &percentType, 0.0f},
            {"SeqSyncMode", "Sync Mode", &syncType, 0.0f},
            {"SeqVeloMode", "Velo Mode", &veloType, 0.0f},
            {"SeqLoop", "Loop", &onOffType, 1.0f},
            {"SeqRestartKey", "Restart Key", &keyType, 0.273f},
            {"SeqScaleCorr", "Scale Corr", &onOffType, 0.0f},
            {"SeqScale", "Scale", &scaleType, 0.0f},
            {"SeqRoot", "Root", &rootType, 0.0f},
            {"SeqCtrl1Smooth", "Ctrl1 Smooth", &percentType, 0.0f},
            // Shown under the first lane's name: stored documents and hosts know it so.
            {"SeqCtrl2Smooth", "Ctrl1 Smooth", &percentType, 0.0f},
            {"SeqPlay", "Play", &onOffType, 0.0f},
            {"SeqRec", "Record", &onOffType, 0.0f},
            {"SeqEraseKey", "Erase Key", &keyType, 0.0f},
            {"SeqAutoJoin", "Auto Join ", &onOffType, 1.0f},
            {"SeqClick", "Click", &onOffType, 0.0f},
            {"SeqClickVol", "Click Vol", &percentType, 0.5f},
            {"SeqMW", "Mod-Wheel", &modWheelType, 0.0f},
            {"SeqPoly", "Polyphonic", &polyType, 0.0f},
            {"SeqNumSteps", "Num Steps", &stepCountType, 1.0f},
        };
        for (int32_t i = 0; i < 25; ++i)
            d[size_t(i)] = {
                globals[i].id, globals[i].name, globals[i].type, nullptr, i, 0, globals[i].value, 0};

        // The per-step texts live as long as the table.
        static std::string texts[12][16][2];
        struct Lane
        {
            int32_t first;
            const char* id;
            const char* name;
            const vqParameterType* type;
            float value;
        };
        // One row per lane of sixteen parameters. The texts are printf patterns that receive the
        // step number counted from 1, so "SeqNote%da" becomes "SeqNote1a" to "SeqNote16a". The
        // loop below stops after eleven rows and does not read the empty last one.
        const Lane lanes[12] = {
            {Seq::paramStepOn, "SeqOn%d", "On %d", &onOffType, 1.0f},
            {Seq::paramNoteA, "SeqNote%da", "Note %d-1", &noteAType, 0.5f},
            {Seq::paramNoteB, "SeqNote%db", "Note %d-2", &noteType, 0.0f},
            {Seq::paramNoteC, "SeqNote%dc", "Note %d-3", &noteType, 0.0f},
            {Seq::paramNoteD, "SeqNote%dd", "Note %d-4", &noteType, 0.0f},
            {Seq::paramVelocity, "SeqVelo%d", "Velo%d", &percentType, 0.5f},
            {Seq::paramJoin, "SeqJoin%d", "Join%d", &onOffType, 0.0f},
            {Seq::paramCtrl1, "SeqCtrl1%d", "Ctrl1 %d", &percentType, 0.5f},
            {Seq::paramCtrl2, "SeqCtrl2%d", "Ctrl2 %d", &percentType, 0.5f},
            {Seq::paramNoteMode, "SeqNoteMode%d", "Note Mode %d", &noteModeType, 0.0f},
            {Seq::paramNoteGate, "SeqNoteGate%d", "Note Gate %d", &biPercentType, 0.5f},
            {0, nullptr, nullptr, nullptr, 0.0f},
        };
        for (int32_t l = 0; l < 11; ++l)
            for (int32_t s = 0; s < 16; ++s)
            {
                char id[32];
                char name[32];
                std::snprintf(id, sizeof id, lanes[l].id, s + 1);
                std::snprintf(name, sizeof name, lanes[l].name, s + 1);
                texts[l][s][0] = id;
                texts[l][s][1] = name;
                // The first step's note names end with a blank, as stored documents know them.
                if (s == 0 && l >= 1 && l <= 4) texts[l][s][1] += ' ';
                // Both strings have their final content by now. The descriptor keeps only their
                // c_str() pointers, and changing a string later could move its characters.
                const int32_t index = lanes[l].first + s;
                d[size_t(index)] = {texts[l][s][0].c_str(),
                                    texts[l][s][1].c_str(),
                                    lanes[l].type,
                                    nullptr,
                                    index,
                                    0,
                                    lanes[l].value,
                                    0};
            }
        d[Seq::paramPreset] = {"SeqPreset", "Preset", &presetType, nullptr, Seq::paramPreset, 0, 0.0f, 0};
        d[Seq::paramSaveToFactory] = {
            "SeqFactory", "Save2Factory", &onOffType, nullptr, Seq::paramSaveToFactory, 0, 0.0f, 0};
        // The reserved indices share the twelfth block of texts. 203 to 218 number from 1 to 16
        // and use the first text of each pair; 219 to 228 number from 1 to 10 and use the second,
        // so the two runs do not overwrite each other.
        for (int32_t i = 203; i < Seq::parameterCount; ++i)
        {
            const bool grouped = i >= 219;
            const int32_t n = grouped ? i - 218 : i - 202;
            texts[11][n - 1][grouped ? 1 : 0] = (grouped ? "GRsrvd" : "Rsrvd") + std::to_string(n);
            float value = 0.5f;
            // Defaults within the grouped run: 0 for 219 to 222, 0.5 for 223 to 225 and 1 for 226
            // to 228.
            if (grouped) value = i <= 222 ? 0.0f : i <= 225 ? 0.5f : 1.0f;
            d[size_t(i)] = {
                texts[11][n - 1][grouped ? 1 : 0].c_str(), "-", &reservedType, nullptr, i, 0, value, 0};
        }
        return d;
    }();
    return table.data();
}

// Maps a normalised value to an option and limits it to the type's own range. Callers use the
// result directly as an array index, as with gridBeats and syncBeats, so the limit also keeps
// those reads inside their tables.
int32_t optionIndex(const vqParameterType& type, float x)
{
    return std::clamp(type.normalisedToIndex(x), type.getOffset(), type.getOffset() + type.getStepCount());
}

// The comparison is strict: exactly 0.5 counts as off.
bool isOn(float x)
{
    return x > 0.5f;
}

// File names without extension, by option index of the preset selector; the order must match
// presetType. Entry 0 stands for "Custom", which has no file, and the code that builds paths
// starts at option 1.
constexpr const char* presetNames[Seq::presetOptionCount] = {
    "",       "A",      "B",      "C",      "D",      "E",      "F",      "G",     "H",
    "User A", "User B", "User C", "User D", "User E", "User F", "User G", "User H"};
} // namespace

StepSequencerV2::StepSequencerV2(vqDSP_Parent* parent, vqStreamInfo* info) : TarnMidiPart(parent, info)
{
    noteOnMessage.kind = TarnNoteEvent::noteOn;
    noteOffMessage.kind = 0x80;
    // In MIDI, 0xB0 is a control change and controller 123 means all notes off; 0x80 above is the
    // note-off status.
    allNotesOffMessage.kind = 0xB0;
    allNotesOffMessage.data1 = 123;
    setParameterTable(sequencerTable(), parameterCount, parameterCount);
}

StepSequencerV2::~StepSequencerV2()
{
    // These two hold plain owning pointers, so whatever is still waiting in them must be deleted
    // here. activeCache is a smart pointer and frees its own.
    delete incomingCache.exchange(nullptr);
    delete retiredCache.exchange(nullptr);
}

int32_t StepSequencerV2::correctToScale(int32_t note, int32_t scaleIndex, int32_t rootIndex)
{
    const int32_t s = std::clamp(scaleIndex, 0, 11);
    // Distance of the note above the root, 0 to 11. Root 0 is A, and the 15 aligns MIDI numbers
    // with that: C is root 3, so note 60 gives 72 % 12 = 0. The second modulo keeps the result
    // positive for negative notes.
    const int32_t degree = (((note - rootIndex + 15) % 12) + 12) % 12;
    // With C major, note 61 has degree 1 and shift 1, which gives 62.
    int32_t m = note + scaleShift[s][degree];
    // Leaving the MIDI range moves the note by a whole octave instead of clamping it, so it stays
    // on the same scale degree: 128 becomes 116.
    if (m > 127) m -= 12;
    if (m < 0) m += 12;
    return m;
}

int32_t StepSequencerV2::correctToScale(int32_t note) const
{
    return scaleCorrection ? correctToScale(note, scale, root) : note;
}

// Covers the stored values and the preset selector, which change each other: choosing a preset
// rewrites the values, and editing a value sets the selector back to "Custom".
bool StepSequencerV2::isParameterDescriptorDynamic(int64_t index) const
{
    return index >= firstPresetParameter && index <= paramPreset;
}

void StepSequencerV2::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    // A normalised value outside 0 … 1 would pick options that do not exist.
    const float x = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    const auto i = int32_t(index);
    // The settings are updated before the base class gets the value. For the preset selector this
    // means that the preset's values are in place before the selector's own value is passed on.
    applyParameter(i, x);
    // Editing a stored value by hand means that the named preset no longer describes the settings,
    // so the selector returns to "Custom". During a load or restore loadingPreset holds this back.
    // The nested call ends at once, because the selector lies outside this range and 0 applies no
    // preset.
    if (i >= firstPresetParameter && i <= lastPresetParameter && !loadingPreset)
        setParameter(paramPreset, 0.0f);
    vqDSP::setParameter(i, x);
}

void StepSequencerV2::applyParameter(int32_t i, float x)
{
    if (i >= paramStepOn && i <= lastPresetParameter)
    {
        // The lanes lie one after another in the order of the cases below, so the quotient picks
        // the lane and the remainder the step. With 16 steps per lane, paramStepOn + 35 is lane 2,
        // step 3: the second note of the fourth step.
        const int32_t lane = (i - paramStepOn) / stepCount;
        SeqStep& step = steps[(i - paramStepOn) % stepCount];
        switch (lane)
        {
        case 0:
            step.on = isOn(x) ? 1 : 0;
            return;
        case 1:
            step.notes[0] = optionIndex(noteAType, x);
            return;
        case 2:
        case 3:
        case 4:
            // Option 0 is "--" and becomes -25, one below the lowest real offset, so it stays
            // distinguishable. Option 1 becomes -24, option 25 becomes 0 and option 49 becomes 24.
            step.notes[lane - 1] = optionIndex(noteType, x) - 25;
            return;
        case 5:
            // The factor 127.9 lets truncation reach 127 at full scale without passing it; 0.5
            // gives 63.
            step.velocity = int32_t(127.9f * x);
            return;
        case 6:
            step.join = isOn(x) ? 1 : 0;
            return;
        case 7:
            step.ctrl1 = x;
            return;
        case 8:
            step.ctrl2 = x;
            return;
        case 9:
            step.noteMode = optionIndex(noteModeType, x);
            return;
        default:
            // Spreads 0 to 1 over -1 to 1, so the default of 0.5 means no change to the gate.
            step.gate = 2.0f * x - 1.0f;
            return;
        }
    }
    switch (i)
    {
    case paramOn:
        // Only a real change asks for a restart, so replaying the same value does not disturb a
        // running sequence. The polyphony mode below follows the same rule.
        if (isOn(x) != seqOn) restartRequested = true;
        seqOn = isOn(x);
        return;
    case paramNotesOn:
    {
        // The old state is compared before it is overwritten; all notes off goes out on a change
        // in either direction, but not when the value is repeated.
        const bool changed = isOn(x) != notesOn;
        notesOn = isOn(x);
        if (changed) sendAllNotesOff();
        return;
    }
    case paramCtrl1On:
        ctrl1On = isOn(x);
        return;
    case paramCtrl2On:
        ctrl2On = isOn(x);
        return;
    case paramGrid:
    {
        const int32_t g = optionIndex(gridType, x);
        stepLength = gridBeats[g];
        noteOnGrid = g == gridNoteOn;
        return;
    }
    case paramGate:
        // Maps to 0.01 to 1, so the gate length never reaches zero.
        gateLength = 0.99f * x + 0.01f;
        return;
    case paramSwing:
        swing = x;
        return;
    case paramSyncMode:
        syncMode = optionIndex(syncType, x);
        syncLength = syncBeats[syncMode];
        return;
    case paramVeloMode:
        veloMode = optionIndex(veloType, x);
        return;
    case paramLoop:
        loop = isOn(x);
        return;
    case paramRestartKey:
        // Turns the option into a MIDI note: "C-2" is option 1 and gives 0, "C3" is option 6 and
        // gives 60. "Off" gives -12, which no MIDI note can match. The erase key is converted the
        // same way.
        restartKey = 12 * optionIndex(keyType, x) - 12;
        return;
    case paramScaleCorrection:
        scaleCorrection = isOn(x);
        return;
    case paramScale:
        scale = optionIndex(scaleType, x);
        return;
    case paramRoot:
        root = optionIndex(rootType, x);
        return;
    case paramCtrl1Smooth:
        // The result is kept as well as sent, so that sendSmoothing can repeat it for a target
        // found later.
        ctrl1Smooth = smoothingType.normalisedToValue(1.0f - x);
        sendTarget(targetSmooth1, ctrl1Smooth);
        return;
    case paramCtrl2Smooth:
        ctrl2Smooth = smoothingType.normalisedToValue(1.0f - x);
        sendTarget(targetSmooth2, ctrl2Smooth);
        return;
    case paramPlay:
        play = isOn(x);
        return;
    case paramRecord:
        record = isOn(x);
        return;
    case paramEraseKey:
        eraseKey = 12 * optionIndex(keyType, x) - 12;
        return;
    case paramAutoJoin:
        autoJoin = isOn(x);
        return;
    case paramClick:
        click = isOn(x);
        return;
    case paramClickVolume:
        clickPayload[1] = x;
        return;
    case paramModWheel:
        modWheelLane = optionIndex(modWheelType, x);
        return;
    case paramPolyphony:
    {
        const int32_t mode = optionIndex(polyType, x);
        if (mode != polyMode) restartRequested = true;
        polyMode = mode;
        return;
    }
    case paramNumSteps:
        numSteps = optionIndex(stepCountType, x);
        return;
    case paramPreset:
        // Zero is "Custom" and leaves the current values alone. setParameter relies on this when
        // it resets the selector after an edit.
        if (x > 0.0f) applyPreset(optionIndex(presetType, x));
        return;
    case paramSaveToFactory:
        saveToFactory = isOn(x);
        return;
    default:
        return;
    }
}

// ---- control target -----------------------------------------------------------------------------

void StepSequencerV2::sendTarget(uint32_t code, float value)
{
    // The pointer is loaded once and then used from the local copy, since another thread may
    // replace it between the test and the call. Without a target the value is dropped here.
    vqDSP* target = controlTarget.load(std::memory_order_acquire);
    if (target == nullptr) return;
    // The command carries the address of a member, so the data outlives this call until the next
    // send overwrites it.
    commandValue = value;
    target->handleCommand(code, sizeof commandValue, &commandValue);
}

void StepSequencerV2::sendLegato(bool legato)
{
    vqDSP* target = controlTarget.load(std::memory_order_acquire);
    if (target == nullptr) return;
    legatoFlag = legato ? 1 : 0;
    target->handleCommand(targetLegato, sizeof legatoFlag, &legatoFlag);
}

void StepSequencerV2::sendSmoothing()
{
    sendTarget(targetSmooth1, ctrl1Smooth);
    sendTarget(targetSmooth2, ctrl2Smooth);
}

vqDSP* StepSequencerV2::answeringTarget(vqDSP* dsp)
{
    // A part qualifies as target only if it answers the control target property. This sequencer is
    // ruled out so that it cannot send commands to itself.
    if (dsp == nullptr || dsp == this) return nullptr;
    size_t size = 0;
    return dsp->getProperty(propertyControlTarget, &size) != nullptr ? dsp : nullptr;
}

void StepSequencerV2::reset()
{
    // The exchange reads and clears the request in one step, so a request that arrives during the
    // search is kept for the next reset. Without a request a known target stays, and the search is
    // skipped.
    const bool lookup = needsTargetLookup.exchange(false, std::memory_order_acq_rel);
    if (!lookup && controlTarget.load(std::memory_order_acquire) != nullptr) return;
    auto* owner = dynamic_cast<TarnPatch*>(findPatch(getParent()));
    vqDSP* found = owner != nullptr ? answeringTarget(owner->getPartDsp(1)) : nullptr;
    // If no part answers, the stored pointer is left as it is; while it is null, later resets
    // search again.
    if (found == nullptr) return;
    // The target must be stored before the smoothing is sent, because sendTarget reads it from
    // controlTarget. A newly found target has not yet received these values.
    controlTarget.store(found, std::memory_order_release);
    sendSmoothing();
}

// ---- commands and properties --------------------------------------------------------------------

bool StepSequencerV2::handleCommand(uint32_t code, int64_t size, void* data)
{
    switch (code)
    {
    case commandPresetFolder:
    {
        const auto* text = static_cast<const char*>(data);
        if (text != nullptr && size > 0 && text[0] != 0)
        {
            // The text need not end in a NUL within the given size, so strnlen bounds the copy.
            presetFolder.assign(text, strnlen(text, size_t(size)));
            refreshPresetCache();
        }
        break;
    }
    case commandSavePreset:
        if (data != nullptr && size == 4)
        {
            int32_t slot = 0;
            // The bytes are copied out because the caller's buffer need not be aligned for an
            // integer.
            std::memcpy(&slot, data, sizeof slot);
            savePreset(slot);
        }
        break;
    case commandClearGroup:
    {
        if (data == nullptr || size != 8) return false;
        int64_t group = 0;
        std::memcpy(&group, data, sizeof group);
        clearGroup(group);
        break;
    }
    case commandPresetSubfolder:
    {
        const auto* text = static_cast<const char*>(data);
        if (text != nullptr && size >= 1 && size <= 127)
        {
            std::string name(text, strnlen(text, size_t(size)));
            // A name that is not plain is ignored and the former subfolder stays; the files are
            // read again in either case.
            if (isPlainFolderName(name)) presetSubfolder = std::move(name);
        }
        refreshPresetCache();
        // Setting the selector to its present value applies the chosen preset again, now from the
        // refreshed cache. With "Custom" selected nothing is loaded.
        setParameter(paramPreset, values[paramPreset]);
        break;
    }
    case commandBeginRestore:
        // Until the matching end command, incoming values do not push the selector back to
        // "Custom". Both commands end here and are not passed to the base class.
        loadingPreset = true;
        return true;
    case commandEndRestore:
        loadingPreset = false;
        return true;
    case commandSlot:
        // The patch rebuilt its list: the part the target was may be on its way out, so the
        // target is found again in the list this thread now walks.
        if (TarnPatch* owner = getPatch())
            controlTarget.store(answeringTarget(owner->getCurrentPartDsp(1)), std::memory_order_release);
        needsTargetLookup.store(true, std::memory_order_release);
        break;
    default:
        break;
    }
    return TarnMidiPart::handleCommand(code, size, data);
}

const void* StepSequencerV2::getProperty(uint32_t code, size_t* size)
{
    if (code != propertyCurrentStep) return TarnMidiPart::getProperty(code, size);
    // The step is reported only in note-on grid mode or while playState is 1; otherwise the answer
    // is -1. The caller gets a pointer to a member, which the next query overwrites.
    currentStepAnswer = noteOnGrid || playState == 1 ? shownStep : -1;
    if (size != nullptr) *size = sizeof currentStepAnswer;
    return &currentStepAnswer;
}

void StepSequencerV2::clearGroup(int64_t group)
{
    // Without a known group number the range runs from the step count through the last stored
    // parameter. The cases below end a range one before the start of the next lane, so they depend
    // on the lane order; group 2 spans all four note lanes.
    int32_t first = paramNumSteps;
    int32_t last = lastPresetParameter;
    switch (group)
    {
    case 1:
        first = paramStepOn, last = paramNoteA - 1;
        break;
    case 2:
        first = paramNoteA, last = paramVelocity - 1;
        break;
    case 3:
        first = paramJoin, last = paramCtrl1 - 1;
        break;
    case 4:
        first = paramNoteMode, last = paramNoteGate - 1;
        break;
    case 5:
        first = paramNoteGate, last = lastPresetParameter;
        break;
    case 6:
        first = paramVelocity, last = paramJoin - 1;
        break;
    case 7:
        first = paramCtrl1, last = paramCtrl2 - 1;
        break;
    case 8:
        first = paramCtrl2, last = paramNoteMode - 1;
        break;
    default:
        break;
    }
    // Going through setParameter updates the working steps as well as the stored values, and
    // outside a restore it also sets the selector to "Custom".
    for (int32_t i = first; i <= last; ++i)
        setParameter(i, sequencerTable()[i].defaultValue);
    for (int32_t i = paramStepOn; i < paramNoteA; ++i)
        setParameter(i, 0.0f);
}

// ---- presets ------------------------------------------------------------------------------------

std::string StepSequencerV2::presetPath(const char* name) const
{
    // An empty path means that no preset folder has been set; the callers then skip reading or
    // refuse to save.
    if (presetFolder.empty()) return {};
    return presetFolder + "/Step Sequencer/" + presetSubfolder + "/" + name + ".stsq";
}

void StepSequencerV2::refreshPresetCache()
{
    // Frees the cache given up earlier, which also makes room for the next takeover. Reading files
    // and allocating belong in this function, not in takeOverPresetCache.
    delete retiredCache.exchange(nullptr, std::memory_order_acq_rel);
    auto fresh = std::make_unique<StepSequencerPresetCache>();
    // Starts at 1 because "Custom" has no file. A preset that cannot be read keeps found at false,
    // and applyPreset then leaves the settings alone.
    for (int32_t option = 1; option < presetOptionCount; ++option)
    {
        const std::string path = presetPath(presetNames[option]);
        if (!path.empty()) fresh->presets[option].readFile(path);
    }
    // A cache handed back here was never taken: it is ours to free.
    delete incomingCache.exchange(fresh.release(), std::memory_order_acq_rel);
}

const StepSequencerPresetCache* StepSequencerV2::takeOverPresetCache()
{
    // Until the editing side has freed the cache given up last time, there is nowhere to put
    // the one in use.
    if (retiredCache.load(std::memory_order_acquire) == nullptr)
        if (StepSequencerPresetCache* taken = incomingCache.exchange(nullptr, std::memory_order_acq_rel))
        {
            // The old cache is released into retiredCache before the new one is installed, so
            // reset has nothing to delete and no memory is freed on this side.
            retiredCache.store(activeCache.release(), std::memory_order_release);
            activeCache.reset(taken);
        }
    return activeCache.get();
}

void StepSequencerV2::applyPreset(int32_t option)
{
    // Set even when no preset is found for the option.
    presetChanged = true;
    const StepSequencerPresetCache* cache = takeOverPresetCache();
    if (cache == nullptr || option < 1 || option >= presetOptionCount) return;
    const StepSequencerPreset& preset = cache->presets[option];
    if (!preset.found) return;
    // The flag may already be set by a restore or by prepare, so its former state is put back
    // afterwards rather than simply cleared.
    const bool wasLoading = loadingPreset;
    loadingPreset = true;
    // parse never marks the selector itself as present, so this loop cannot start another preset
    // load.
    for (int32_t i = 0; i < parameterCount; ++i)
        if (preset.present[i]) setParameter(i, preset.values[i]);
    loadingPreset = wasLoading;
}

bool StepSequencerV2::savePreset(int32_t slot)
{
    if (slot < 0 || slot > 7) return false;
    const bool factory = saveToFactory;
    // Slots 0 to 7 map to options 1 to 8 (A to H) or 9 to 16 (User A to User H). Slot 2 is option
    // 3, "C", or option 11, "User C".
    const int32_t option = factory ? slot + 1 : slot + 9;
    const std::string path = presetPath(presetNames[option]);
    if (path.empty()) return false;
    std::string text;
    char line[64];
    for (int32_t i = firstPresetParameter; i <= lastPresetParameter; ++i)
    {
        // Numbers in the file count from the first stored parameter; StepSequencerPreset::parse
        // adds the same distance back.
        ParameterText::format(line, sizeof line, "Param %d: %f\n", i - firstPresetParameter,
                              double(values[i]));
        text += line;
    }
    // A failed write leaves the old preset whole and the selection where it was.
    if (!ReplacingFile::replace(path, text)) return false;
    // The cache must be read again before the selector is set, because setting it applies the
    // preset from the cache. The seventeen options lie 1/16 apart, so option 11 is sent as 0.6875.
    refreshPresetCache();
    setParameter(paramPreset, float(option) / 16.0f);
    return true;
}

// ---- life cycle ---------------------------------------------------------------------------------

bool StepSequencerV2::prepare(vqStreamInfo* info)
{
    vqDSP::prepare(info);
    if (streamInfo != nullptr)
    {
        // Without stream information the earlier timing values stay in force.
        samplesPerBeat = float(streamInfo->samplesPerBeat);
        beatsPerSample = float(streamInfo->usableBeatsPerSample());
    }
    restartRequested = false;
    eraseHeld = false;
    // The replay below sets record and play again from their stored values; the active flags stay
    // cleared.
    record = recordActive = false;
    play = playActive = false;
    referenceNote = 48;
    referenceVelocity = 100;
    recordedVelocity = 1.0f;
    recordStep = 0;
    modWheelValue = 0.5f;
    modWheelStepsLeft = 0;
    modWheelLastStep = -1;
    firstWheelMove = true;
    stop();
    // The presets must be in the cache before the replay, which may apply the selected one.
    refreshPresetCache();
    // Replays the stored values to rebuild the working settings. The selector's index comes after
    // the values a preset stores, so a selected preset that is found overrides them, and
    // loadingPreset keeps the selection from falling back to "Custom".
    loadingPreset = true;
    for (int32_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    loadingPreset = false;
    return true;
}
} // namespace Duzar::Ruzave

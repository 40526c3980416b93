/*
 * Holds the table of parameter rows that patches share, and turns normalised values into the state
 * a patch plays with. A value enters through setParameter, which keeps the base value in the
 * patch's mirror, adds relative assignments, stores the result in the base class and lets
 * applyParameter spread it to gains, ranges, LFOs and settings. updatePartSettings then hands the
 * collected settings to the parts. Rows whose type follows the state are answered from the patch's
 * own TarnPatchDescriptors. Rows that drive many parts at once are queued in atomics and applied
 * later on the audio side, relative to bases that buildPartTable recorded.
 */
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/TarnPatchDescriptors.h"
#include "dsp/patch/TarnPatchTypes.h"

#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/patch/streams/TarnStreamManager.h"
#include "dsp/patch/synthsupport/ModulatorTypes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Duzar::Ruzave
{
// ---- the two types of the patch ----------------------------------------------------------------

vqParameterTypeModSourceMix::vqParameterTypeModSourceMix()
    : vqParameterTypeFloat("%.2f", nullptr, 0.0f, 100.0f)
{
    setFlag(true);
}

void vqParameterTypeModSourceMix::valueToText(char* text, size_t size, float x) const
{
    if (text == nullptr || size == 0) return;
    // Rounded once and the other share taken as the remainder, so the two add up to 100: 0.3 gives
    // a = 30 and the text "70:30".
    const int a = int(x * 100.0f + 0.5f);
    std::snprintf(text, size, "%d:%d", 100 - a, a);
}

void vqParameterTypeModSourceMix::unitText(char* text, size_t size, float) const
{
    // The text already names both shares, so the unit is an empty string.
    if (text != nullptr && size > 0) text[0] = 0;
}

vqParameterTypeMacroKnobDisplay::vqParameterTypeMacroKnobDisplay()
    : vqParameterTypeFloat(nullptr, nullptr, 0.0f, 1.0f)
{
    setFlag(true);
}

// Tells the display what the knob drives. The dsp is stored last with release order, so a reader
// that loads it with acquire order also sees the parameter and value that were stored before it.
void vqParameterTypeMacroKnobDisplay::setTarget(vqDSP* dsp, int32_t parameter, float value) const
{
    targetParameter.store(parameter, std::memory_order_relaxed);
    targetValue.store(value, std::memory_order_relaxed);
    targetDsp.store(dsp, std::memory_order_release);
}

// Ignores the knob's own position and prints the target's value with the target's own type and
// unit. Mute and solo are pseudo parameters without such a type: below 0.5 the text is "On", from
// there "Mute" or "Solo".
void vqParameterTypeMacroKnobDisplay::valueToText(char* text, size_t size, float) const
{
    if (text == nullptr || size == 0) return;
    vqDSP* dsp = targetDsp.load(std::memory_order_acquire);
    const int32_t parameter = targetParameter.load(std::memory_order_relaxed);
    const float value = targetValue.load(std::memory_order_relaxed);
    const bool pseudo =
        parameter == TarnAssignment::parameterMute || parameter == TarnAssignment::parameterSolo;
    if (dsp != nullptr && !pseudo && parameter >= 0)
    {
        const vqParameterDescriptor* d = dsp->getParameterDescriptor(parameter);
        if (d != nullptr && d->type != nullptr)
        {
            d->type->valueWithUnitText(text, size, value);
            return;
        }
    }
    const char* word = value < 0.5f ? "On" : (parameter == TarnAssignment::parameterMute ? "Mute" : "Solo");
    std::snprintf(text, size, "%s", word);
}

namespace
{
constexpr int32_t text = vqParameterDescriptor::groupText;

/** The types of the patch's table, built once. */
struct PatchTypes
{
    vqParameterTypeOnOff onOff;
    vqParameterTypedB levelTrim{"%+.1f", "dB", -100.0f, 12.0f};
    vqParameterTypedB level{"%+.1f", "dB", -100.0f, 6.0f};
    vqParameterTypePan pan{"LCR", nullptr, 0.0f, 200.0f};
    vqParameterTypeOff123 midiChannel{"OMNI", nullptr, 0, 16};
    vqParameterTypeString midiBus{"A|B|C|D|E|F|G|H|FX", -1};
    vqParameterTypeInt octave{"%+d", "oct", -4, 8};
    vqParameterTypeInt semitones{"%+d", "semi", -12, 24};
    vqParameterTypeString liveTranspose{"-12  (C)|-11  (C#)|-10  (D)|-9  (D#)|-8  (E#)|-7  (F)|-6  (F#)|-5  "
                                        "(G)|-4  (G#)|-3  (A)|-2  (A#)|-1  "
                                        "(B)|0  (C)|+1  (C#)|+2  (D)|+3  (D#)|+4  (E#)|+5  (F)|+6  (F#)|+7  "
                                        "(G)|+8  (G#)|+9  (A)|+10  (A#)|+11  "
                                        "(B)|+12  (C)",
                                        -1};
    vqParameterTypeFloat cents{"%+.1f", "cents", -100.0f, 100.0f};
    vqParameterTypeInt bendRange{"%d", nullptr, 0, 24};
    vqParameterTypeNote note{nullptr, 0, 127};
    vqParameterTypeInt keyFade{"%d", nullptr, 0, 127};
    vqParameterTypeInt velocity{"%d", nullptr, 1, 126};
    vqParameterTypeString monoMode{"-|Poly|Mono", -1};
    vqParameterTypeString glideMode{"-|Off|Legato|On", -1};
    vqParameterTypePower glideTime{"%.0f", "%", 0.0f, 1000.0f, 2.0f};
    vqParameterTypeOff123 maxPoly{"Any", nullptr, 0, 256};
    vqParameterTypeString priority{"Low|Normal|High", -1};
    vqParameterTypePercent percent{"%.0f", "%", 0.0f, 100.0f};
    vqParameterTypeBiPercent biPercent{"%+.0f", "%", -100.0f, 100.0f};
    vqParameterTypeBiSquared semitone{"%+.2f", "semi", -12.0f, 12.0f};
    vqParameterTypeFloat randomDepth{"%.0f", "%", 0.0f, 200.0f};
    vqParameterTypeModSourceMix sourceMix;
    vqParameterTypeString lfoDest{"-|Pitch|Cutoff|Reso|Amp|Pan", -1};
    vqParameterTypeInt masterTranspose{"%+d", "semi", -24, 48};
    vqParameterTypeString automationChannel{"-|A|B|C|D|E|F|G|H|I|J|K|L|M|N|O|P", -1};
    vqParameterTypeInt currentKeyswitch{"%+d", nullptr, -1, 32};
    vqParameterTypeString auxPatch{"-|Master|Send 1|Send 2|Send 3|Send 4", -1};
    vqParameterTypeString knobDisplay{"Value|Percent|Bipolar", -1};
    vqParameterTypeInt muteGroupPoly{"%d", nullptr, 1, 31};
    vqParameterTypeString uiGroup{"A|B|C|D|E|F|G|H", -1};
    vqParameterTypeString filterMode{
        "OFF|LP24|LP12|LP6|BP24|BP12|HP24|HP12|HQ LP24|HQ LP18|HQ LP12|HQ LP6|HQ "
        "BP24|HQ BP12|HQ HP24|HQ HP18|HQ HP12|HQ HP6|HQ BR24|HQ BR12|ECO LP6|Multiple",
        -1};
    vqParameterTypeFloat partPercent{"%+.0f", "%", -100.0f, 100.0f};
};

const PatchTypes& patchTypes()
{
    // Built on first use, which C++ makes safe between threads, and kept to the end of the
    // program: the table's rows hold pointers to its members.
    static const PatchTypes built;
    return built;
}

struct Row
{
    const char* id;
    const char* name;
    const vqParameterType* type;
    int32_t group;
    float defaultValue;
    int32_t style;
};

/** The shared table; only enablePartTableMode writes it after it is built (the routing style of
    the four send levels), a library-wide set-up made before patches exist. */
vqParameterDescriptor* sharedTable()
{
    // Filled by the first caller. Rows are numbered by the order of the add calls, and the rest of
    // the code addresses them by number (knobs at 41 to 46, LFO rates at 50 and 63, the part rows
    // from 113), so a row inserted or moved here shifts the meaning of those numbers everywhere.
    static vqParameterDescriptor* table = []
    {
        const PatchTypes& t = patchTypes();
        const ModulatorParams::Types& lfo = ModulatorParams::types();
        static vqParameterDescriptor rows[TarnPatch::parameterCount];
        int32_t i = 0;
        auto add = [&](const char* id, const char* name, const vqParameterType* type, float defaultValue,
                       int32_t style = 0, int32_t group = 0)
        { rows[i] = {id, name, type, nullptr, i, group, defaultValue, style}, ++i; };
        add("Mute", "Mute", &t.onOff, 0.0f);
        add("Solo", "Solo", &t.onOff, 0.0f);
        add("LevelTrim", "Level Trim", &t.levelTrim, 0.5f);
        add("Level", "Level", &t.level, 0.7072f);
        add("Pan", "Pan", &t.pan, 0.5f);
        add("OutputBus", "Output", &SendAndOutputTypes::outputBusNone(), 0.03f, 3);
        static const char* const sendIds[4][3] = {{"Send1On", "Send1Pre", "Send1Level"},
                                                  {"Send2On", "Send2Pre", "Send2Level"},
                                                  {"Send3On", "Send3Pre", "Send3Level"},
                                                  {"Send4On", "Send4Pre", "Send4Level"}};
        static const char* const sendNames[4][3] = {{"Send 1", "Send 1 Pre", "Send 1 Level"},
                                                    {"Send 2", "Send 2 Pre", "Send 2 Level"},
                                                    {"Send 3", "Send 3 Pre", "Send 3 Level"},
                                                    {"Send 4", "Send 4 Pre", "Send 4 Level"}};
        for (int s = 0; s < 4; ++s)
        {
            add(sendIds[s][0], sendNames[s][0], &t.onOff, 1.0f);
            add(sendIds[s][1], sendNames[s][1], &t.onOff, 0.0f);
            add(sendIds[s][2], sendNames[s][2], &SendAndOutputTypes::sendLevel(), 0.0f);
        }
        add("PartSends", "Enable Part Sends", &t.onOff, 1.0f);
        add("PartOutputs", "Enable Part Outputs", &t.onOff, 1.0f);
        add("MidiChannel", "MIDI Channel", &t.midiChannel, 0.0f, 3);
        add("MidiBus", "MIDI Bus", &t.midiBus, 0.0f, 3);
        add("Octave", "Octave", &t.octave, 0.5f);
        add("Transpose", "Semitones", &t.semitones, 0.5f);
        add("LiveTranspose", "Semitones", &t.liveTranspose, 0.5f);
        add("FineTune", "Fine Tune", &t.cents, 0.5f);
        add("BendRangeUp", "Pitch Bend Up", &t.bendRange, 0.1f);
        add("BendRangeDown", "Pitch Bend Down", &t.bendRange, 0.1f);
        add("KeyLow", "Key Range Low", &t.note, 0.0f, 3);
        add("KeyLowFade", "Key Fade Low", &t.keyFade, 0.0f, 3);
        add("KeyHigh", "Key Range High", &t.note, 1.0f, 3);
        add("KeyHighFade", "Key Fade High", &t.keyFade, 0.0f, 3);
        add("VelLow", "Vel Range Low", &t.velocity, 0.0f, 3);
        add("VelLowFade", "Vel Fade Low", &t.keyFade, 0.0f, 3);
        add("VelHigh", "Vel Range High", &t.velocity, 1.0f, 3);
        add("VelHighFade", "Vel Fade High", &t.keyFade, 0.0f, 3);
        add("MonoMode", "Mono/Poly Mode", &t.monoMode, 0.0f);
        add("GlideMode", "Glide Mode", &t.glideMode, 0.0f);
        add("GlideTime", "Glide Time", &t.glideTime, 0.5f);
        add("MaxPoly", "Max Polyphony", &t.maxPoly, 1.0f);
        add("Priority", "Priority", &t.priority, 0.5f);
        static const char* const knobIds[6] = {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Edit6"};
        static const char* const knobNames[6] = {"Smart Knob 1", "Smart Knob 2", "Smart Knob 3",
                                                 "Smart Knob 4", "Smart Knob 5", "Smart Knob 6"};
        for (int k = 0; k < 6; ++k)
            add(knobIds[k], knobNames[k], &t.percent, 0.5f);
        for (int l = 0; l < 2; ++l)
        {
            static const char* const ids[2][13] = {
                {"Mod1On", "Mod1Mode", "Mod1Sync", "Mod1Rate", "Mod1Trig", "Mod1Delay", "Mod1Fade",
                 "Mod1RandomRate", "Mod1RandomDepth", "Mod1RandomStart", "Mod1Source", "Mod1Dest",
                 "Mod1Depth"},
                {"Mod2On", "Mod2Mode", "Mod2Sync", "Mod2Rate", "Mod2Trig", "Mod2Delay", "Mod2Fade",
                 "Mod2RandomRate", "Mod2RandomDepth", "Mod2RandomStart", "Mod2Source", "Mod2Dest",
                 "Mod2Depth"}};
            static const char* const names[2][13] = {
                {"LFO1 On", "LFO1 Mode", "LFO1 Sync", "LFO1 Rate", "LFO1 Key Trig", "LFO1 Delay", "LFO1 Fade",
                 "LFO1 Random Rate", "LFO1 Random Depth", "LFO1 Random Start", "LFO1 Source Mix", "LFO1 Dest",
                 "LFO1 Depth"},
                {"LFO2 On", "LFO2 Mode", "LFO2 Sync", "LFO2 Rate", "LFO2 Key Trig", "LFO2 Delay", "LFO2 Fade",
                 "LFO2 Random Rate", "LFO2 Random Depth", "LFO2 Random Start", "LFO2 Source Mix", "LFO2 Dest",
                 "LFO2 Depth"}};
            add(ids[l][0], names[l][0], &t.onOff, 1.0f);
            add(ids[l][1], names[l][1], &lfo.mode, 0.0f);
            add(ids[l][2], names[l][2], &t.onOff, 0.0f);
            // The first LFO starts faster than the second.
            add(ids[l][3], names[l][3], &lfo.rateHz, l == 0 ? 0.8004f : 0.5f);
            add(ids[l][4], names[l][4], &lfo.trigger, 0.0f);
            add(ids[l][5], names[l][5], &lfo.seconds, 0.0f);
            add(ids[l][6], names[l][6], &lfo.seconds, 0.0f);
            add(ids[l][7], names[l][7], &t.percent, 0.0f);
            add(ids[l][8], names[l][8], &t.randomDepth, 0.0f);
            add(ids[l][9], names[l][9], &t.percent, 0.0f);
            add(ids[l][10], names[l][10], &t.sourceMix, 0.5f);
            add(ids[l][11], names[l][11], &t.lfoDest, l == 0 ? 0.2f : 0.4f);
            add(ids[l][12], names[l][12], &t.biPercent, 0.5f);
        }
        add("MasterVolume", "Global Volume", &t.levelTrim, 0.5f);
        add("MasterTranspose", "Global Transpose", &t.masterTranspose, 0.5f);
        add("MasterFineTune", "Global Fine Tune", &t.cents, 0.5f);
        add("AutomationChannel", "Automation Channel", &t.automationChannel, 0.0f);
        add("SendAllCCsToParts", "Also Send Assigned CCs to Parts", &t.onOff, 0.0f);
        add("KeyswitchStartNote", "Keyswitch Start Note", &t.note, 0.1875f);
        add("KeyswitchMidiEnable", "Keyswitch MIDI Enable", &t.onOff, 1.0f);
        add("CurrentKeyswitch", "Current Keyswitch", &t.currentKeyswitch, 0.0f);
        add("SoloSafe", "Solo Safe", &t.onOff, 0.0f);
        add("AuxEffectPatch", "Patch Renders Aux FX", &t.auxPatch, 0.0f);
        add("AuxMasterSend", "Global Send Level", &t.level, 0.7072f);
        add("BypassAllFX", "Disable All Effects", &t.onOff, 0.0f);
        add("Disabled", "Disable Patch MIDI Input", &t.onOff, 0.0f);
        // Row 86 has no name and no type, so its index is passed on as 0; applyMute reads its
        // value as "a solo is on".
        add("SoloActive", nullptr, nullptr, 0.0f);
        static const char* const displayIds[6] = {"Edit1Display", "Edit2Display", "Edit3Display",
                                                  "Edit4Display", "Edit5Display", "Edit6Display"};
        static const char* const displayNames[6] = {"Smart Knob 1 Display", "Smart Knob 2 Display",
                                                    "Smart Knob 3 Display", "Smart Knob 4 Display",
                                                    "Smart Knob 5 Display", "Smart Knob 6 Display"};
        for (int k = 0; k < 6; ++k)
            add(displayIds[k], displayNames[k], &t.knobDisplay, 0.5f);
        static const char* const groupIds[8] = {"MuteGroup1Poly", "MuteGroup2Poly", "MuteGroup3Poly",
                                                "MuteGroup4Poly", "MuteGroup5Poly", "MuteGroup6Poly",
                                                "MuteGroup7Poly", "MuteGroup8Poly"};
        static const char* const groupNames[8] = {"Mute Group 1 Polyphony", "Mute Group 2 Polyphony",
                                                  "Mute Group 3 Polyphony", "Mute Group 4 Polyphony",
                                                  "Mute Group 5 Polyphony", "Mute Group 6 Polyphony",
                                                  "Mute Group 7 Polyphony", "Mute Group 8 Polyphony"};
        for (int g = 0; g < 8; ++g)
            add(groupIds[g], groupNames[g], &t.muteGroupPoly, 0.0f);
        add("Mod1Name", nullptr, nullptr, 0.0f, 0, text);
        add("Mod1Data", nullptr, nullptr, 0.0f);
        add("Mod2Name", nullptr, nullptr, 0.0f, 0, text);
        add("Mod2Data", nullptr, nullptr, 0.0f);
        add("Comment", nullptr, nullptr, 0.0f, 0, text);
        add("Keywords", nullptr, nullptr, 0.0f, 0, text);
        add("Author", nullptr, nullptr, 0.0f, 0, text);
        add("Name", nullptr, nullptr, 0.0f, 0, text);
        add("MetaData", nullptr, nullptr, 0.0f, 0, text);
        add("LogoBitmap", nullptr, nullptr, 0.0f);
        add("UiRef", nullptr, nullptr, 0.0f, 0, text);
        add("UiGroup", "UI Group", &t.uiGroup, 0.0f);
        // The default 1.0 is the last entry, "Multiple" (index 21 of 0 to 21), which drives no
        // part; see buildPartTable and applyPartTable.
        add("SFFiltMode", "Filter Mode", &t.filterMode, 1.0f);
        static const char* const sfIds[14] = {
            "SFCutoff",    "SFReso",        "SFFiltEnvDepth", "SFFiltAttack", "SFFiltHold",
            "SFFiltDecay", "SFFiltSustain", "SFFiltRelease",  "SFAmpAttack",  "SFAmpHold",
            "SFAmpDecay",  "SFAmpSustain",  "SFAmpRelease",   "SFAmpVel"};
        static const char* const sfNames[14] = {
            "Cutoff",       "Resonance",      "Filter Env Depth", "Filter Attack", "Filter Hold",
            "Filter Decay", "Filter Sustain", "Filter Release",   "Attack",        "Hold",
            "Decay",        "Sustain",        "Release",          "Vel Sens"};
        for (int s = 0; s < 14; ++s)
            add(sfIds[s], sfNames[s], &t.partPercent, 0.5f);
        add("SFPartParamTable", nullptr, nullptr, 0.0f);
        return rows;
    }();
    return table;
}

std::atomic<bool> partTableSwitch{false};

/** The 15 part parameters that rows 113 … 127 drive, in row order. */
constexpr int32_t tableParameters[15] = {46, 47, 48, 52, 56, 60, 64, 67, 69, 82, 86, 90, 93, 95, 100};
constexpr int32_t tableGroup = int32_t(fourCharCode("offs"));

// Tells whether a part has the layout the table rows expect. 100 is the highest number in
// tableParameters, so a count above 100 also covers the other fourteen.
bool qualifiesForTable(const vqDSP* dsp)
{
    if (dsp == nullptr || dsp->getParameterCount(1) <= 100) return false;
    const vqParameterDescriptor* d = dsp->getParameterDescriptor(100);
    return d != nullptr && d->group == tableGroup;
}
} // namespace

// ---- per-patch rows -------------------------------------------------------------------------------

TarnPatchDescriptors::TarnPatchDescriptors()
{
    const vqParameterDescriptor* table = sharedTable();
    const PatchTypes& t = patchTypes();
    const ModulatorParams::Types& lfo = ModulatorParams::types();
    // The order of the types fixes what a choice means: for knobs 0 is percent, 1 bipolar and 2
    // the target's display; for rates 0 is Hz and 1 divisions; for depths 0 is percent and 1
    // semitones. getParameterDescriptor and applyParameter pass these numbers.
    for (int32_t k = 0; k < TarnPatch::knobCount; ++k)
        knobs[k].build(table[41 + k], &t.percent, &t.biPercent, &knobDisplays[k]);
    rates[0].build(table[50], &lfo.rateHz, &lfo.divisions, nullptr);
    rates[1].build(table[63], &lfo.rateHz, &lfo.divisions, nullptr);
    depths[0].build(table[59], &t.biPercent, &t.semitone, nullptr);
    depths[1].build(table[72], &t.biPercent, &t.semitone, nullptr);
}

void TarnPatchDescriptors::ChoiceRow::build(const vqParameterDescriptor& row, const vqParameterType* a,
                                            const vqParameterType* b, const vqParameterType* c)
{
    const vqParameterType* types[3] = {a, b, c};
    for (int i = 0; i < 3; ++i)
    {
        rows[i] = row;
        // A missing type is replaced by the first, so any choice from 0 to 2 yields a usable row.
        rows[i].type = types[i] != nullptr ? types[i] : a;
    }
}

// Answers from the shared table without regard to a patch: knobs show percent, rates Hz and LFO
// depths percent here, whatever a patch has chosen. Outside the table the answer is null.
const vqParameterDescriptor* TarnPatch::getDescriptorRow(int32_t index)
{
    if (index < 0 || index >= parameterCount) return nullptr;
    return &sharedTable()[index];
}

void TarnPatch::enablePartTableMode()
{
    // Writes the shared rows without a lock, hence the need to run before patches exist. The
    // switch is set after the styles are in place.
    vqParameterDescriptor* table = sharedTable();
    for (int32_t row : {8, 11, 14, 17})
        table[row].style = 3;
    partTableSwitch.store(true);
}

bool TarnPatch::isPartTableModeEnabled()
{
    return partTableSwitch.load();
}

void TarnPatch::installParameterTable()
{
    // The switch is copied once, so a patch keeps the mode it was installed with. The descriptors
    // must exist before rows are asked for or applied, since getParameterDescriptor and
    // applyParameter use them without a null check.
    partTableMode = partTableSwitch.load();
    descriptors = std::make_unique<TarnPatchDescriptors>();
    setParameterTable(sharedTable(), visibleParameterCount, parameterCount);
}

bool TarnPatch::isParameterDescriptorDynamic(int64_t index) const
{
    // The same rows that getParameterDescriptor answers from the patch's own copies; the two lists
    // must agree.
    return (index >= 41 && index <= 46) || index == 50 || index == 59 || index == 63 || index == 72;
}

// Picks the row in the type that suits the patch's present state. For a knob, mode 2 gives the
// bipolar row and mode 1 percent. Mode 0 looks up what the knob drives, fills the knob's display
// with it and returns the row using that display, falling back to percent where no target can be
// shown.
const vqParameterDescriptor* TarnPatch::getParameterDescriptor(int64_t index) const
{
    if (index < 0 || index >= parameterCount) return nullptr;
    if (index == 50 || index == 63)
    {
        const auto& row = descriptors->rates[index == 63 ? 1 : 0];
        return row.get(row.choice());
    }
    if (index == 59 || index == 72)
    {
        const auto& row = descriptors->depths[index == 72 ? 1 : 0];
        return row.get(row.choice());
    }
    if (index >= 41 && index <= 46)
    {
        const int32_t k = int32_t(index) - 41;
        const auto& row = descriptors->knobs[k];
        const int32_t mode = descriptors->knobModes[k].load(std::memory_order_acquire);
        if (mode == 2) return row.get(1);
        if (mode != 0) return row.get(0);
        // The head of the knob's list of assignments; where a knob drives several targets, this
        // one alone decides the text.
        const TarnAssignment* a = lists[sourceFirstList[sourceKnob] + k];
        if (a == nullptr || a->target == nullptr || a->target->dsp == nullptr) return row.get(0);
        const TarnPartEntry* e = a->target;
        const int32_t p = a->parameter;
        const bool pseudo = p == TarnAssignment::parameterMute || p == TarnAssignment::parameterSolo;
        float value = 0.0f;
        // The mute and solo values lie behind the part's real parameters: mute at paramCount, solo
        // one further.
        if (pseudo)
            value = e->params[e->paramCount + (p == TarnAssignment::parameterMute ? 0 : 1)].value;
        else
        {
            if (p < 0 || p >= e->dsp->getParameterCount(0)) return row.get(0);
            const vqParameterDescriptor* d = e->dsp->getParameterDescriptor(p);
            if (d == nullptr || d->group == tableGroup) return row.get(0);
            // For the patch's own parameters the effective value is read from values[], because
            // getParameter would give the base value without relative assignments.
            value = e == &ownEntry ? values[p] : e->dsp->getParameter(p);
        }
        descriptors->knobDisplays[k].setTarget(e->dsp, p, value);
        return row.get(2);
    }
    return &sharedTable()[index];
}

// ---- values -------------------------------------------------------------------------------------

float TarnPatch::getParameter(int64_t index) const
{
    // Visible rows answer with the base value from the mirror, not the one shifted by relative
    // assignments, so what is read back is what was set. Hidden rows have no mirror here and come
    // from the base class.
    if (index >= 0 && index < visibleParameterCount) return ownEntry.params[index].value;
    return vqDSP::getParameter(index);
}

void TarnPatch::setParameterFromHost(int32_t index, float value)
{
    // A real change is handed to the parent, if there is one, to carry out; an unchanged value, or
    // a patch standing alone, is set directly.
    if (value == getParameter(index) || parent == nullptr)
        setParameter(index, value);
    else
        parent->setMemberParameter(this, index, value);
}

float TarnPatch::relativeSum(const TarnParameterMirror& mirror) const
{
    float sum = 0.0f;
    for (const TarnAssignment* a = mirror.relative; a != nullptr; a = a->nextRelative)
        sum += a->relativeOffset();
    return sum;
}

void TarnPatch::soundChanged()
{
    // Sound and setup changes have separate counters but share the settingsChanged flag.
    soundCounter.fetch_add(1, std::memory_order_relaxed);
    settingsChanged.store(true, std::memory_order_relaxed);
}

void TarnPatch::setupChanged()
{
    setupCounter.fetch_add(1, std::memory_order_relaxed);
    settingsChanged.store(true, std::memory_order_relaxed);
}

void TarnPatch::setParameter(int64_t index, float x)
{
    if (!isParameterIndex(index)) return;
    const int32_t i = int32_t(index);
    // Keeps the key range from crossing: the end being moved stops at the other. With the low key
    // at 0.5, a high key asked for at 0.3 becomes 0.5. The check comes before the value is stored.
    if (i == 30) x = std::max(x, values[28]);
    if (i == 28) x = std::min(x, values[30]);
    if (i < visibleParameterCount)
    {
        TarnParameterMirror& mirror = ownEntry.params[i];
        mirror.value = x;
        // The mirror keeps the base and only x is shifted: a base of 0.7 with offsets of 0.5 is
        // applied as 1.0, and the base is still 0.7 when the assignments go.
        if (mirror.relative != nullptr) x = std::clamp(x + relativeSum(mirror), 0.0f, 1.0f);
    }
    // The base class stores the value before it is applied, since many cases of applyParameter
    // read values[] instead of x. Rows without a type get index 0.
    vqDSP::setParameter(index, x);
    const vqParameterType* type = sharedTable()[i].type;
    applyParameter(i, x, type != nullptr ? type->normalisedToIndex(x) : 0);
}

void TarnPatch::applyMute()
{
    // Muted by its own mute, or by a solo elsewhere: row 86 is set while this patch is neither
    // soloed nor solo safe. The flag must be set before the calls below, which read it for the
    // part gains and the output gain.
    muted = values[0] >= 0.5f || (values[1] < 0.5f && values[86] >= 0.5f && !soloSafe);
    for (int32_t i : {18, 19})
        applyParameter(i, ownEntry.params[i].value, 0);
    applyOutputGain();
}

void TarnPatch::applyOutputGain()
{
    float p = values[2] * values[3];
    if (muted) p = auxMode == 1 ? 0.7072f * values[2] : 0.0f;
    // Squared law scaled so that the defaults give unity: 0.5 * 0.7072 = 0.3536, and 8 * 0.3536²
    // is about 1. In aux mode 1 a mute does not silence the output: the level is replaced by
    // 0.7072 while the trim still counts.
    const float gain = 8.0f * p * p;
    output.setParameter(TarnSendAndOutput::volumeParameter, gain);
    settings.outputGain = gain;
    soundChanged();
}

// Shapes the depth for the LFO's destination, so it has to run again when either changes; the
// destination must already stand in the settings block.
void TarnPatch::applyLfoDepth(bool second)
{
    const float x = values[second ? 72 : 59];
    const int32_t dest = (second ? settings.lfo2 : settings.lfo1)[2];
    const float y = 2.0f * x - 1.0f;
    float depth = y;
    if (dest == 2)
        depth = 2.7725887f * (y * 0.5f) * std::fabs(y * 0.5f);
    else if (dest == 3)
        depth = 3.80045f * (y + (y < 0.0f ? -1.0f : (y > 0.0f ? 1.0f : 0.0f)) * y * y * y * y);
    (second ? settings.lfo2Depth : settings.lfo1Depth) = depth;
    soundChanged();
}

// Turns one row's value into patch state; x is the effective normalised value and n its index in
// the row's type. It stores nothing in values[], which lets applyMute run rows 18 and 19 again
// without altering them. The single rows of the switch are tried first, then the ranges below it.
void TarnPatch::applyParameter(int32_t i, float x, int32_t n)
{
    switch (i)
    {
    case 0:
    case 86:
        applyMute();
        return;
    case 1:
        if (parent != nullptr) parent->handleCommand(commandSolo, 0, nullptr);
        applyMute();
        return;
    case 2:
    case 3:
        applyOutputGain();
        return;
    case 18:
        // The stored value is untouched by a mute; only the gain handed to the parts drops to 0,
        // and applyMute restores it from the mirror afterwards.
        settings.partSendsGain = muted ? 0.0f : x;
        soundChanged();
        return;
    case 19:
        settings.partOutputsGain = muted ? 0.0f : x;
        soundChanged();
        return;
    case 20:
        if (n != channelFilter)
        {
            channelFilter = n;
            if (n != 0) midiSetupChanged = settingsChanged = true;
        }
        return;
    case 21:
        if (n != midiBus)
        {
            midiBus = n;
            midiSetupChanged = settingsChanged = true;
        }
        return;
    case 22:
    case 23:
    case 74:
    {
        const auto indexOf = [&](int32_t row)
        { return sharedTable()[row].type->normalisedToIndex(values[row]); };
        // Rebuilt from all three rows whichever changed: indices 1, 2 and 0 give 12 + 2 + 0 = 14.
        // Nothing is flagged, because receiveMidi copies the sum into each note-on, so a change is
        // met by the next note.
        transpose = 12 * indexOf(22) + indexOf(23) + indexOf(74);
        return;
    }
    case 24:
    case 25:
    case 75:
        // In semitones. Live transpose is a list whose entry 12 reads "0", hence the -12; each
        // fine tune maps 0 … 1 to -1 … 1. Entry 14 with fine tunes of 0.75 and 0.5 gives 2 + 0.5 +
        // 0 = 2.5.
        finePitch = float(sharedTable()[24].type->normalisedToIndex(values[24]) - 12) + 2.0f * values[25] -
                    1.0f + 2.0f * values[75] - 1.0f;
        setupChanged();
        return;
    case 26:
        bendUp = n;
        setupChanged();
        return;
    case 27:
        bendDown = n;
        setupChanged();
        return;
    case 28:
        keys.setLow(n);
        return;
    case 29:
        keys.setLowFade(n);
        return;
    case 30:
        keys.setHigh(n);
        return;
    case 31:
        keys.setHighFade(n);
        return;
    case 32:
        velocities.setLow(n);
        return;
    case 33:
        velocities.setLowFade(n);
        return;
    case 34:
        velocities.setHigh(n);
        return;
    case 35:
        velocities.setHighFade(n);
        return;
    case 36:
        settings.monoMode = n;
        soundChanged();
        return;
    case 37:
        settings.glideMode = n;
        soundChanged();
        return;
    case 38:
        // Exponential around 1 at x = 0.5, reaching e^3.05, about 21, at x = 1. The exponential
        // alone never gets to 0, so below 0.04 a linear ramp, which is exactly 1 at 0.04, takes it
        // down to 0.
        settings.glideTime = (x > 0.04f ? 1.0f : 25.0f * x) * std::exp(6.1f * (x - 0.5f));
        soundChanged();
        return;
    case 39:
        maxPolyphony = n;
        return;
    case 40:
        voicePriority = n;
        return;
    case 41:
    case 42:
    case 43:
    case 44:
    case 45:
    case 46:
    {
        const int32_t k = i - 41;
        // An unchanged knob stops here, so its assignments are not applied a second time and the
        // change counter stays put. Before the patch is prepared the position is only stored.
        if (x == settings.knobs[k]) return;
        if (prepared) applyAssignments(lists[sourceFirstList[sourceKnob] + k], x);
        settings.knobs[k] = x;
        ++settings.knobChangeCounter;
        soundChanged();
        return;
    }
    case 57:
    case 70:
    {
        int32_t* block = i == 57 ? settings.lfo1 : settings.lfo2;
        const int32_t a = i == 57 ? 1 : 2;
        const int32_t b = i == 57 ? 10 : 8;
        // The source on the side the mix leans to goes first. For LFO 1, 0.25 gives sources 1, 10
        // and a mix of 0.75; 0.75 gives 10, 1 and the same 0.75. The mix is 1 at the centre and
        // 0.5 at both ends.
        block[0] = x < 0.5f ? a : b;
        block[1] = x < 0.5f ? b : a;
        (i == 57 ? settings.lfo1Mix : settings.lfo2Mix) = x < 0.5f ? x + 0.5f : 1.5f - x;
        soundChanged();
        return;
    }
    case 58:
    case 71:
    {
        // List entries 1 to 5 (Pitch to Pan) become destinations 2 to 6, anything else 0. Pitch,
        // now 2, also switches the depth row to semitones, and the depth is shaped again for the
        // new destination.
        const int32_t dest = n >= 1 && n <= 5 ? n + 1 : 0;
        (i == 58 ? settings.lfo1 : settings.lfo2)[2] = dest;
        descriptors->depths[i == 71 ? 1 : 0].choose(dest == 2 ? 1 : 0);
        applyLfoDepth(i == 71);
        return;
    }
    case 59:
    case 72:
        applyLfoDepth(i == 72);
        return;
    case 73:
    {
        // Unity at the default: 4 * 0.5² = 1.
        const float gain = 4.0f * x * x;
        output.setParameter(TarnSendAndOutput::gainBParameter, gain);
        settings.globalGain = gain;
        soundChanged();
        return;
    }
    case 77:
        sendAllCCsToParts = n != 0;
        return;
    case 78:
        keyswitchStartNote = n;
        return;
    case 79:
        keyswitchMidiEnable = n != 0;
        return;
    case 81:
        // Either this row or an aux mode alone makes the patch solo safe, and the case of row 82
        // applies the same rule. Row 86 is applied again so that applyMute weighs the new flag.
        soloSafe = n != 0 || auxMode != 0;
        reapplyParameter(86);
        return;
    case 82:
        auxMode = n;
        soloSafe = n != 0 || values[81] >= 0.5f;
        if (n == 1 && streamManager != nullptr)
        {
            streamManager->setUseAlternateMain(true);
            output.lockOutputBus();
        }
        return;
    case 83:
        // Close to unity at the default: 2 * 0.7072² is about 1.
        auxGainTarget = 2.0f * x * x;
        return;
    case 84:
        bypassAll = n != 0;
        return;
    case 85:
        disabled = n != 0;
        // The parts are told only when the patch becomes disabled. The walk ends at the first slot
        // without an entry.
        if (disabled)
            if (TarnPartList* list = current.load(std::memory_order_acquire))
                for (int32_t s = 0; s < list->count && list->slots[s].entry != nullptr; ++s)
                    if (vqDSP* dsp = list->slots[s].entry->dsp)
                        dsp->handleCommand(commandDisabled, 0, nullptr);
        return;
    default:
        break;
    }
    if (i >= 4 && i <= 17)
    {
        // Rows 4 to 17 are the output's parameters 1 to 14 in the same order: the first send
        // level, row 8, is number 5.
        output.setParameter(i - 3, x);
        return;
    }
    if (i >= 47 && i <= 56)
    {
        // Rows 47 to 56 are the LFO's parameters 0 to 9; its source, destination and depth were
        // caught by the switch above. Sync is read after the LFO has taken the value, because it
        // decides whether the rate row shows Hz or divisions.
        lfo1.setParameter(i - 47, x);
        soundChanged();
        descriptors->rates[0].choose(lfo1.sync ? 1 : 0);
        // Row 49 is sync. The same normalised rate now means something else, so it is applied
        // again; that call arrives with 50 and goes no further.
        if (i == 49) reapplyParameter(50);
        return;
    }
    if (i >= 60 && i <= 69)
    {
        // As for the first LFO, with rows counted from 60, sync at 62 and the rate at 63.
        lfo2.setParameter(i - 60, x);
        soundChanged();
        descriptors->rates[1].choose(lfo2.sync ? 1 : 0);
        if (i == 62) reapplyParameter(63);
        return;
    }
    if (i >= 87 && i <= 92)
    {
        descriptors->knobModes[i - 87].store(n, std::memory_order_release);
        return;
    }
    if (i >= 93 && i <= 100)
    {
        // Read by voiceStarted when a voice of the group starts; voices already sounding are not
        // cut by the change itself.
        muteGroupPoly[i - 93] = n;
        return;
    }
    if (i >= 113 && i <= 127 && partTableMode)
    {
        // Whichever thread sets a row, the parts are driven from the audio side at its next block,
        // through the list and the table it has taken over.
        tableRowValues[i - 113].store(x, std::memory_order_relaxed);
        // The bit is set after the value, with release order, so whoever collects the bit finds
        // the value. Row 115 sets bit 2.
        tableRowsPending.fetch_or(1u << (i - 113), std::memory_order_release);
    }
}

// Completes the fields that depend on several rows at once, then passes the settings to the parts;
// the walk ends at the first empty slot.
void TarnPatch::updatePartSettings()
{
    float pan = 0.0f;
    for (int l = 0; l < 2; ++l)
    {
        const int32_t* block = l == 0 ? settings.lfo1 : settings.lfo2;
        const float s = values[l == 0 ? 57 : 70];
        const float depth = values[l == 0 ? 59 : 72];
        // An LFO aimed at pan (6) adds a fixed offset once its mix passes the middle: a mix of
        // 0.75 and a depth of 0.25 add 0.25 * 2 * 0.25 = 0.125. The offsets of both LFOs are
        // summed.
        if (block[2] == 6 && s > 0.5f) pan += (0.5f - depth) * 2.0f * (s - 0.5f);
    }
    settings.lfoPanOffset = pan;
    // For destination 5 (Amp) the fourth field tells which source leads: 4 for the one chosen from
    // the middle of the mix upwards (10 here, 8 for LFO 2), otherwise 3. Other destinations get 0.
    settings.lfo1[3] = settings.lfo1[2] != 5 ? 0 : (settings.lfo1[0] == 10 ? 4 : 3);
    settings.lfo2[3] = settings.lfo2[2] != 5 ? 0 : (settings.lfo2[0] == 8 ? 4 : 3);
    if (TarnPartList* list = current.load(std::memory_order_acquire))
        for (int32_t s = 0; s < list->count && list->slots[s].entry != nullptr; ++s)
            if (vqDSP* dsp = list->slots[s].entry->dsp)
                dsp->handleCommand(commandSettings, sizeof(TarnPartSettings), &settings);
}

// ---- part table -----------------------------------------------------------------------------------

const float* TarnPatch::getPartTable(size_t* size) const
{
    const PartTable* table = partTables.newestValue();
    // An empty table counts as none: the answer is null and a size of 0.
    const bool kept = table != nullptr && table->size > 0;
    if (size != nullptr) *size = kept ? table->size : 0;
    return kept ? reinterpret_cast<const float*>(table->bytes.get()) : nullptr;
}

void TarnPatch::publishPartTable(std::unique_ptr<uint8_t[]> bytes, size_t size)
{
    auto table = std::make_unique<PartTable>();
    // Without bytes the size is forced to 0, whatever the caller passed, so getPartTable reports
    // no table.
    table->size = bytes ? size : 0;
    table->bytes = std::move(bytes);
    partTables.publish(std::move(table));
}

// Records the parts' present values as the bases that the table rows work from. The layout is two
// int32 (format 1 and the part count), then 15 floats per part: 8 + 60 bytes each, so two parts
// take 128 bytes. applyPartTable reads the same layout.
void TarnPatch::buildPartTable()
{
    TarnPartList* list = newestList();
    const int32_t count = list != nullptr ? list->count : 0;
    const size_t size = 8 + 60 * size_t(count);
    auto bytes = std::make_unique<uint8_t[]>(size);
    int32_t header[2] = {1, count};
    std::memcpy(bytes.get(), header, sizeof header);
    float* rows = reinterpret_cast<float*>(bytes.get() + 8);
    int32_t common = -1;
    // The bases are the parts' values now, which the audio side moves while it applies rows: they
    // are read while it leaves the parts alone.
    const TarnProcessingGuard::Hold hold(partsGuard);
    for (int32_t p = 0; p < count; ++p)
    {
        vqDSP* dsp = list->slots[p].entry != nullptr ? list->slots[p].entry->dsp : nullptr;
        const bool qualifies = qualifiesForTable(dsp);
        // A part without the expected layout gets -1, outside the range of a parameter, which
        // applyPartTable passes over.
        for (int32_t k = 0; k < 15; ++k)
            rows[15 * p + k] = qualifies ? dsp->getParameter(tableParameters[k]) : -1.0f;
        if (p == 0) common = qualifies ? int32_t(dsp->getParameter(46) * 21.0f + 0.5f) : 0;
        // Once two modes differ the row shows 21, "Multiple", and stays there whatever the
        // remaining parts have.
        if (qualifies && common != 21 && int32_t(dsp->getParameter(46) * 21.0f + 0.5f) != common) common = 21;
    }
    publishPartTable(std::move(bytes), size);
    // Goes to the base class directly: setParameter of this class would queue row 113 and drive
    // the parts with the value just read from them. With no parts, common is still -1 and is
    // raised to 0.
    vqDSP::setParameter(113, float(std::max(common, 0)) / 21.0f);
}

void TarnPatch::applyQueuedTableRows()
{
    // The plain load spares an atomic write when nothing waits. The exchange takes all bits at
    // once, so a row set from here on is kept for the next call, and several settings of one row
    // before it count as one, with the latest value.
    uint32_t rows = tableRowsPending.load(std::memory_order_relaxed) != 0
                        ? tableRowsPending.exchange(0, std::memory_order_acq_rel)
                        : 0;
    for (int32_t k = 0; rows != 0; ++k, rows >>= 1)
        if ((rows & 1u) != 0) applyPartTable(k, tableRowValues[k].load(std::memory_order_relaxed));
}

void TarnPatch::applyPartTable(int32_t row, float c)
{
    const PartTable* table = partTables.takeOver();
    if (table == nullptr || table->size < 8) return;
    int32_t header[2];
    std::memcpy(header, table->bytes.get(), sizeof header);
    // Only a table of the one known format, and only as far as both its own count and its size
    // reach: a table from elsewhere must not drive parts it does not describe.
    if (header[0] != 1 || header[1] < 0) return;
    // The audio side walks only the list it took over.
    TarnPartList* list = current.load(std::memory_order_acquire);
    if (list == nullptr) return;
    // Whole rows that really fit: 128 bytes hold (128 - 8) / 60 = 2. The smallest of this, the
    // table's count and the list's count limits the walk, so parts added since the table was built
    // are left alone.
    const int64_t described = std::min<int64_t>(header[1], int64_t((table->size - 8) / 60));
    const int32_t count = int32_t(std::min<int64_t>(described, list->count));
    const float* rows = reinterpret_cast<const float*>(table->bytes.get() + 8);
    const int32_t parameter = tableParameters[row];
    for (int32_t p = 0; p < count; ++p)
    {
        TarnPartEntry* e = list->slots[p].entry;
        if (e == nullptr || !qualifiesForTable(e->dsp)) continue;
        if (row == 0)
        {
            // Full scale is "Multiple" and leaves each part its own mode; the highest real mode,
            // 20 / 21 = 0.952, stays below the limit. Row 0 sets the same mode in all qualifying
            // parts and uses no base.
            if (c > 0.99f) return;
            setPartParameter(e, parameter, c);
            continue;
        }
        const float b = rows[15 * p + row];
        // Written as a negated range test so that NaN fails it too, along with the -1 of parts
        // that had no bases.
        if (!(b >= 0.0f && b <= 1.0f)) continue;
        // The middle leaves the base as it is, 0 and 1 reach the ends of the range, and each half
        // is linear. A base of 0.4 becomes 0.2 at c = 0.25 and 0.4 + 2 * 0.6 * 0.25 = 0.7 at c =
        // 0.75.
        setPartParameter(e, parameter, c < 0.5f ? 2.0f * c * b : b + 2.0f * (1.0f - b) * (c - 0.5f));
    }
}
} // namespace Duzar::Ruzave

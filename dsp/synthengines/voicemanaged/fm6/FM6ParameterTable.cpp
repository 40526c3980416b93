#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTable.h"

#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTypes.h"

#include <cstring>

namespace Duzar::Ruzave::FM6
{
namespace
{
// Every numbered id and display name of one table (467 names and 477 ids), so that building
// never grows the list's array.
constexpr size_t namedTexts = 944;

constexpr int32_t groupFilter1 = 10;
constexpr int32_t groupFilter2 = 11;
constexpr int32_t groupLfos = 12;
constexpr int32_t groupRamps = 13;
constexpr int32_t groupGlide = 46;
constexpr int32_t groupSample = 47;
constexpr int32_t groupFirstEffect = 48;
constexpr int32_t groupGlobal = 53;

/** Fills the rows in ascending order; each call writes the next row. */
class RowWriter
{
public:
    RowWriter(vqParameterDescriptor* rows, ParameterNameList& list) : rows(rows), names(list) {}

    /** The next row with a fixed id (null: its own row number) and display name. */
    void row(const char* id, const char* name, const vqParameterType& type, float defaultValue, int32_t group)
    {
        vqParameterDescriptor& d = rows[next];
        d.id = id != nullptr ? id : names.addNumbered("", next);
        d.name = name;
        d.type = &type;
        d.description = "";
        d.index = next;
        d.group = group;
        d.defaultValue = defaultValue;
        d.style = 0;
        ++next;
    }

    /** The next row, id its own row number, name text + n. */
    void numbered(const char* text, int32_t n, const vqParameterType& type, float defaultValue, int32_t group)
    {
        // The id is made first, so the list holds the row's texts in row order.
        const char* id = names.addNumbered("", next);
        row(id, names.addNumbered(text, n), type, defaultValue, group);
    }

    /** The next row, id its own row number, name text + n + suffix. */
    void numberedWithSuffix(const char* text, int32_t n, const char* suffix, const vqParameterType& type,
                            float defaultValue, int32_t group)
    {
        const char* id = names.addNumbered("", next);
        row(id, names.addNumberedWithSuffix(text, n, suffix), type, defaultValue, group);
    }

    /** The next row, id its own row number, name text + a + b. */
    void doubleNumbered(const char* text, int32_t a, int32_t b, const vqParameterType& type,
                        float defaultValue, int32_t group)
    {
        const char* id = names.addNumbered("", next);
        row(id, names.addDoubleNumbered(text, a, b), type, defaultValue, group);
    }

    /** The next row, id its own row number, a fixed display name. */
    void plain(const char* name, const vqParameterType& type, float defaultValue, int32_t group)
    {
        row(nullptr, name, type, defaultValue, group);
    }

    int32_t position() const { return next; }
    vqParameterDescriptor& last() { return rows[next - 1]; }

private:
    vqParameterDescriptor* rows;
    ParameterNameList& names;
    int32_t next = 0;
};

void writeRows(RowWriter& w, const ParameterTypes& t)
{
    w.row("MasterLevel", "Global Level", t.levelType, 0.25f, groupGlobal);
    w.row("MasterTranspose", "Transpose", t.semitonesType, 0.5f, groupGlobal);
    w.row("MasterTune", "Tune", t.centsType, 0.5f, groupGlobal);
    w.row("MasterPan", "Global Pan", t.panType, 0.5f, groupGlobal);
    w.row("Bus1Pan", "Bus1 Pan", t.panType, 0.5f, groupGlobal);
    w.row("Bus2Pan", "Bus2 Pan", t.panType, 0.5f, groupGlobal);
    w.row("Bus3Pan", "Bus3 Pan", t.panType, 0.5f, groupGlobal);
    w.row("FmScaling", "FM Scaling", t.fmScalingType, 0.5f, groupGlobal);
    for (int32_t i = 1; i <= 8; ++i)
        w.numbered("Macro ", i, t.percentType, 0.0f, groupGlobal);
    w.row("Filter1Cutoff", "Cutoff1", t.cutoffType, 1.0f, groupFilter1);
    w.row("Filter1Resonance", "Res1", t.resonanceType, 0.0f, groupFilter1);
    w.row("Filter1Drive", "Drive1", t.percentType, 0.0f, groupFilter1);
    w.row("Filter2Cutoff", "Cutoff2", t.cutoffType, 1.0f, groupFilter2);
    w.row("Filter2Resonance", "Res2", t.resonanceType, 0.0f, groupFilter2);
    w.row("Filter2Drive", "Drive2", t.percentType, 0.0f, groupFilter2);

    for (int32_t n = 1; n <= 4; ++n)
    {
        const int32_t g = n - 1;
        w.numbered("Ratio", n, t.ratioType, 0.015625f, g);
        w.numbered("Offset", n, t.offsetType, 0.5f, g);
        w.numbered("PW", n, t.pulseWidthType, 0.0f, g);
        w.numbered("Formant", n, t.formantType, 0.0f, g);
        w.numbered("Level", n, t.percentType, 1.0f, g);
        w.numbered("Mix1-", n, t.percentType, 1.0f, g);
        w.numbered("Mix2-", n, t.percentType, 0.0f, g);
        w.numbered("Mix3-", n, t.percentType, 0.0f, g);
        for (int32_t k = 1; k <= 4; ++k)
            w.doubleNumbered("FM", n, k, t.biPercentType, 0.5f, g);
        w.numbered("FM Shaping-", n, t.percentType, 0.0f, g);
        w.numbered("FM Filtering-", n, t.percentType, 0.5f, g);
    }

    for (int32_t m = 1; m <= 2; ++m)
    {
        w.numberedWithSuffix("LFO", m, " Speed", t.lfoRateType, 0.5f, groupLfos);
        w.numberedWithSuffix("LFO", m, " Phase", t.percentType, 0.0f, groupLfos);
        w.numberedWithSuffix("LFO", m, " Level", t.percentType, 1.0f, groupLfos);
        w.numberedWithSuffix("LFO", m, " Delay", t.ms0To15000Type, 0.0f, groupLfos);
        w.numberedWithSuffix("LFO", m, " Fadein", t.ms0To15000Type, 0.0f, groupLfos);
    }

    w.row("SampleLevel", "Sample Level", t.percentType, 1.0f, groupSample);
    w.row("SampleMix1", "Sample Mix1", t.percentType, 0.5f, groupSample);
    w.row("SampleMix2", "Sample Mix2", t.percentType, 0.0f, groupSample);
    w.row("SampleMix3", "Sample Mix3", t.percentType, 0.0f, groupSample);
    w.row("GlobalEnvDelay", "Env Delay Scale", t.percentType, 1.0f, groupGlobal);
    w.row("GlobalEnvAttack", "Env Attack Scale", t.percentType, 1.0f, groupGlobal);
    w.row("GlobalEnvDecay1", "Env Decay1 Scale", t.percentType, 1.0f, groupGlobal);
    w.row("GlobalEnvDecay1Level", "Env Decay1 Level Scale", t.percentType, 1.0f, groupGlobal);
    w.row("GlobalEnvDecay2", "Env Decay2 Scale", t.percentType, 1.0f, groupGlobal);
    w.row("GlobalEnvSustain", "Env Sustain Scale", t.percentType, 1.0f, groupGlobal);
    w.row("GlobalEnvRelease", "Env Release Scale", t.percentType, 1.0f, groupGlobal);

    for (int32_t e = 1; e <= 6; ++e)
    {
        const int32_t g = e + 3;
        w.numbered("Delay", e, t.ms0To15000Type, 0.0f, g);
        w.numbered("Attack", e, t.ms0_5To10000Type, 0.0f, g);
        w.numbered("Decay1", e, t.ms1To10000Type, 0.0f, g);
        w.numbered("Decay1 Level", e, t.percentType, 0.5f, g);
        w.numbered("Decay2", e, t.ms1To10000Type, 0.5f, g);
        w.numbered("Sustain", e, t.percentType, 0.5f, g);
        w.numbered("Release", e, t.releaseType, 0.5f, g);
        w.numbered("Attack Curve", e, t.percentType, 0.0f, g);
        w.numbered("Decay1 Curve", e, t.percentType, 0.0f, g);
        w.numbered("Decay2 Curve", e, t.percentType, 0.0f, g);
        w.numbered("Release Curve", e, t.percentType, 0.0f, g);
        w.numbered("Time Scale", e, t.timeScaleType, 1.0f, g);
    }

    const char* const effectModulationNames[5] = {"Effect1 Mod", "Effect2 Mod", "Effect3 Mod",
                                                  "Global Effect1 Mod", "Global Effect2 Mod"};
    for (int32_t j = 0; j < 5; ++j)
        w.plain(effectModulationNames[j], t.percentType, 0.0f, groupFirstEffect + j);
    for (int32_t s = 1; s <= 32; ++s)
        w.numbered("Modulation Amount", s, t.modulationAmountType, 1.0f, 13 + s);

    for (int32_t r = 1; r <= 2; ++r)
    {
        w.numberedWithSuffix("Ramp", r, " Time", t.ms10To10000Type, 0.0f, groupRamps);
        w.numberedWithSuffix("Ramp", r, " Curve", t.biPercentType, 0.5f, groupRamps);
        w.numberedWithSuffix("Ramp", r, " Global", t.onOffType, 0.0f, groupRamps);
    }

    w.row("GlideTime", "GlideTime", t.ms0To2000Type, 0.0f, groupGlide);
    w.row("GlideLegatoMode", "GlideLegato", t.onOffType, 1.0f, groupGlide);
    w.row("GlideEnabled", "GlideEnable", t.onOffType, 0.0f, groupGlide);
    w.row("SampleTranspose", "Sample Transpose", t.semitonesType, 0.5f, groupSample);
    w.row("SampleFineTune", "Sample FineTune", t.centsType, 0.5f, groupSample);
    w.row("SamplePitchKeyTrack", "Sample KeyTrack", t.percentType, 1.0f, groupSample);
    w.row("SampleDecay", "Sample Decay/Release", t.sampleDecayType, 1.0f, groupSample);
    w.row("SampleVelSense", "Sample Vel", t.percentType, 0.0f, groupSample);

    // A slot's default target is row 7, "FM Scaling".
    const float defaultTarget = float(Row::fmScaling) / float(modulationTargetCount);
    for (int32_t s = 1; s <= 32; ++s)
    {
        w.numbered("Source", s, t.modulationSourcesType, 0.0f, 13 + s);
        w.numbered("Target", s, t.modulationTargetsType, defaultTarget, 13 + s);
        w.numbered("Enabled", s, t.onOffType, 0.0f, 13 + s);
        w.numbered("Min", s, t.slotRangeType, 0.0f, 13 + s);
        w.numbered("Max", s, t.slotRangeType, 1.0f, 13 + s);
        w.numbered("Type", s, t.modulationTypesType, 0.0f, 13 + s);
    }

    for (int32_t e = 1; e <= 6; ++e)
    {
        w.numbered("EnvMode", e, t.envelopeModesType, 0.0f, e + 3);
        w.numbered("TempoSync", e, t.syncDivisionsOrOffType, 0.0f, e + 3);
    }

    w.row("Filter1Type", "Filter1", t.filterTypesType, 0.0f, groupFilter1);
    w.row("Filter2Type", "Filter2", t.filterTypesType, 0.0f, groupFilter2);
    for (int32_t m = 1; m <= 2; ++m)
    {
        w.numberedWithSuffix("LFO", m, " Type", t.lfoShapesType, 0.0f, groupLfos);
        w.numberedWithSuffix("LFO", m, " Sync", t.onOffType, 0.0f, groupLfos);
        w.numberedWithSuffix("LFO", m, " Global", t.onOffType, 0.0f, groupLfos);
    }
    w.row("VelocityScaling1", "VelCurve1", t.biPercentType, 0.5f, groupGlobal);
    w.row("VelocityScaling2", "VelCurve2", t.biPercentType, 0.75f, groupGlobal);
    w.row("SampleLayerSample", "Sample", t.sampleListType, 0.0f, groupSample);
    w.row("SampleLayerLooped", "Sample Looped", t.onOffType, 0.0f, groupSample);
    w.plain("Effect1", t.voiceEffectsType, 0.0f, groupFirstEffect);
    w.plain("Effect2", t.voiceEffectsType, 0.0f, groupFirstEffect + 1);
    w.plain("Effect3", t.voiceEffectsType, 0.0f, groupFirstEffect + 2);
    w.plain("Global Effect1", t.allEffectsType, 0.0f, groupFirstEffect + 3);
    w.plain("Global Effect2", t.globalEffect2Type, 0.0f, groupFirstEffect + 4);

    // Each effect slot's block stands for the parameters of the effect chosen there; the engine
    // gives the rows their real texts and types when an effect is chosen.
    for (int32_t j = 0; j < 5; ++j)
        for (int32_t k = 0; k < Row::effectParameterCount; ++k)
            w.row("--", "--", t.percentType, 0.0f, groupFirstEffect + j);

    w.row("NoteCounterRange1", "NoteCounter1 Range", t.notesType, 0.0f, groupGlobal);
    w.row("NoteCounterRange2", "NoteCounter2 Range", t.notesType, 0.2f, groupGlobal);
    w.row("NoteCounterMode1", "NoteCounter1 Mode", t.noteCounterModesType, 0.0f, groupGlobal);
    w.row("NoteCounterMode2", "NoteCounter2 Mode", t.noteCounterModesType, 1.0f, groupGlobal);
    w.row("Polyphony", "Polyphony", t.polyphonyModesType, 0.75f, groupGlobal);
    for (int32_t n = 1; n <= 4; ++n)
        w.numbered("OpEnabled", n, t.onOffType, n == 1 ? 1.0f : 0.0f, n - 1);
    for (int32_t s = 1; s <= 32; ++s)
        w.numbered("Shaper", s, t.shapersType, 0.0f, 13 + s);
    for (int32_t s = 1; s <= 32; ++s)
        w.numbered("Shaping Amount", s, t.percentType, 1.0f, 13 + s);
    w.row("GlobalEnvelopeTimeStretch", "Env Time Stretch", t.stretchType, 0.0f, groupGlobal);
    w.last().description = "%";
    for (int32_t j = 1; j <= 5; ++j)
        w.numberedWithSuffix("FX", j, " Enable", t.onOffType, 1.0f, groupFirstEffect + j - 1);
}
} // namespace

FM6ParameterTable::FM6ParameterTable() : FM6ParameterTable(parameterTypes()) {}

FM6ParameterTable::FM6ParameterTable(const ParameterTypes& types)
{
    std::memset(static_cast<void*>(descriptors), 0, sizeof(descriptors));
    names.reserve(namedTexts);
    RowWriter writer(descriptors, names);
    writeRows(writer, types);
}
} // namespace Duzar::Ruzave::FM6

/*
 * Supplies the drum synth's parameter descriptions: how each value is shown as text, its range and
 * unit, and the names in its option lists. The type objects are constants shared by all instances,
 * and the descriptor table points at them, so they must be declared ahead of it. The lookup
 * functions at the end hand out pointers into this shared data, which callers must not free. An
 * instrument or component out of range gives null or -1 instead of a read past an array.
 */
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"

#include <cstdio>

namespace Duzar::Ruzave
{
// Glide times under 0.001 read "Off"; unitText uses the same threshold, and the two must change
// together or "Off" would appear with a unit.
void DrumSynth::vqParameterTypeGlide::valueToText(char* text, size_t size, float x) const
{
    if (x < 0.001f)
    {
        if (size > 0) std::snprintf(text, size, "Off");
        return;
    }
    vqParameterTypeExp::valueToText(text, size, x);
}

void DrumSynth::vqParameterTypeGlide::unitText(char* text, size_t size, float x) const
{
    if (x < 0.001f)
    {
        // Writing the terminator needs one byte, hence the size test.
        if (size > 0) text[0] = 0;
        return;
    }
    vqParameterTypeExp::unitText(text, size, x);
}

namespace
{
// Built in this order at load; every instance shares them.
const vqParameterTypeString
    kickModelListType("Eighty|Ninety|Driven 8|Hybrid|Trance|Natural A|Natural B|Hard 1|Hard 2|Clipped", -1);
const vqParameterTypeString snareModelListType("Eighty|Ninety|Natural|Ring|Comp A|Comp B|Bandpass", -1);
const vqParameterTypeString clapModelListType("Noise|Clap|Click", -1);
const vqParameterTypeString hiHatModelListType("Eighty|Noise|Ninety A|Ninety B|Electric|Complex|Bandpass",
                                               -1);
const vqParameterTypeString rideModelListType("Ninety|Eighty|Complex|Bandpass", -1);
const vqParameterTypeString crashModelListType("Eighty|Ninety|Noise|Complex|Bandpass", -1);
const vqParameterTypeString tomModelListType("Ninety|Natural|Eighty|Pitch", -1);
const vqParameterTypeString percussionModelListType("Rim 9|Stick 8|Rim|Cowbell|Clave 8|Conga 8|Conga|Bongo|"
                                                    "Tambourine|Shaker|Darbuka|Timpani|Tabla|FM Synth",
                                                    -1);
// The order must match modelLists below, since both are indexed by instrument number: 0 gives Kick
// and the kick models, 7 Percussion and its models.
const vqParameterTypeString instrumentListType("Kick|Snare|Clap|Hi-Hat|Ride|Crash|Tom|Percussion", -1);
// Entry 0 is no target and entries 1 to 8 are macro slots 0 to 7, the numbering noteOn uses when
// it subtracts 1 from velocity2Target.
const vqParameterTypeString
    velocity2TargetType("None|Param 1|Param 2|Param 3|Param 4|Param 5|Param 6|Param 7|Param 8", -1);
const vqParameterTypeString modalSpectrumListType("Kettle|Conga", -1);
const vqParameterTypeString
    sampleListType("808-1|808-2|808-3|808-4|808-5|909-CL|909-CR|8|9|10|11|12|13|14|15|", -1);
const vqParameterTypeString spectrumListType("Noise|OH909|RD909|4|5|6", -1);
const vqParameterTypeString slopeListType("24|18|12|24db LIN-DEC", -1);
const vqParameterTypeString grainModeListType("Count|Env-Rand|Env", -1);
const vqParameterTypeString bandPassListType("24LH R:L|24LH R:H|6L24H R:H|CLAP MD|2BP Mix|BP Mix", -1);
const vqParameterTypeString nineModeListType("80old|808|909|90old", -1);
const vqParameterTypeString clipListType("Normal|Clip|Swing", -1);
const vqParameterTypeExp exp14000Type("Hz", "%.0f", 80.0f, 14000.0f);
const vqParameterTypeExp expModType("*Freq", "%.3f", 0.125f, 100.0f);
const vqParameterTypeExp exp1000Type("Hz", "%.2f", 2.0f, 1000.0f);
const vqParameterTypeExp expFadeType("ms", "%.1f", 0.1f, 500.0f);
const DrumSynth::vqParameterTypeGlide glideType;

const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeOnOff onOffType;
const vqParameterTypedB dBType("%.1f", "dB", -100.0f, 12.0f);
const vqParameterTypeFloat ms500Type("%.0f", "ms", 0.0f, 500.0f);
const vqParameterTypeFloat ms200Type("%.0f", "ms", 0.0f, 200.0f);
const vqParameterTypeFloat ms100Type("%.0f", "ms", 0.0f, 100.0f);
const vqParameterTypeFloat ms50Type("%.0f", "ms", 0.0f, 50.0f);
const vqParameterTypeFloat ms10Type("%.2f", "ms", 0.0f, 10.0f);
const vqParameterTypeFloat hz80Type("%.0f", "Hz", 30.0f, 80.0f);
const vqParameterTypeFloat hz1000Type("%.0f", "Hz", 30.0f, 1000.0f);
const vqParameterTypeFloat hz10000Type("%.0f", "Hz", 300.0f, 10000.0f);
const vqParameterTypeFloat hz4000Type("%.0f", "Hz", 100.0f, 4000.0f);
const vqParameterTypeFloat ratio20Type("%.2f", "", 1.0f, 20.0f);
const vqParameterTypeFloat us5000Type("%.0f", "us", 0.0f, 5000.0f);

// The included rows may name only types declared above. More rows than parameterCount fail to
// compile, but fewer compile and leave empty descriptors at the end, so the count and the rows
// must change together.
const vqParameterDescriptor drumParameters[DrumSynth::parameterCount] = {
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthParameterTable.inc"
};

// Indexed by instrument number; a new instrument needs its entry at the same position here as in
// instrumentListType.
const vqParameterType* const modelLists[DrumSynth::instrumentCount] = {
    &kickModelListType, &snareModelListType, &clapModelListType, &hiHatModelListType,
    &rideModelListType, &crashModelListType, &tomModelListType,  &percussionModelListType};

// A macro row whose slot has no target shows as an empty routing row with nothing to set.
const vqParameterTypeFloat emptyMacroType("", "", 0.0f, 0.0f);
const vqParameterDescriptor emptyMacroRow = {"", "", &emptyMacroType, nullptr, 0, 0, 0.0f, 3};
} // namespace

const vqParameterDescriptor* DrumSynth::parameterTable()
{
    return drumParameters;
}

const vqParameterType* DrumSynth::modelListType(int32_t instrument)
{
    return instrument >= 0 && instrument < instrumentCount ? modelLists[instrument] : nullptr;
}

// The bound comes from the list itself, so the index cannot run past the names even if
// instrumentCount differs from it.
const char* DrumSynth::instrumentName(int32_t instrument)
{
    int32_t count = 0;
    const char* const* names = instrumentListType.getOptions(&count);
    return instrument >= 0 && instrument < count ? names[instrument] : nullptr;
}

// The tenfold range is exactly ten times the plain one at both ends, 300 to 10000 Hz against 30 to
// 1000 Hz.
const vqParameterType* DrumSynth::modalFrequencyType(bool tenfold)
{
    return tenfold ? &hz10000Type : &hz1000Type;
}

const vqParameterDescriptor* DrumSynth::emptyMacroDescriptor()
{
    return &emptyMacroRow;
}

int32_t DrumSynth::onSwitchRow(Component c)
{
    // Listed in the order of the Component values, which index it. A component added without a row
    // here would silently get 0, a valid-looking row, because missing array entries are zeroed.
    static constexpr int32_t rows[componentCount] = {rowKickOn,   rowKick9On,  rowGrain1On,    rowGrain2On,
                                                     rowModal1On, rowModal2On, rowResonatorOn, rowLayer1On,
                                                     rowLayer2On, rowLayer3On};
    return c >= 0 && c < componentCount ? rows[c] : -1;
}
} // namespace Duzar::Ruzave

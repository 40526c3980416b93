/*
 * Builds the display names of the FM6 modulation sources, modulation types and shapers and, from
 * them, the one set of parameter types the engines share. The name functions turn an index into a
 * text, joined strings such texts into an option list split by bars, and the constructor hands the
 * lists to the types. The member order in the struct matters: each joined text is declared before
 * the type that reads its c_str(). The modulation targets are filled last, from a table that
 * itself needs the other types.
 */
#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTypes.h"

#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTable.h"

namespace Duzar::Ruzave::FM6
{
namespace
{
// The position is the source index, 0 to 10. Entries 1 to 10 must stay in step with the controller
// numbering, since FM6Voice copies controllers[j] into sources[j], except 9, which takes the
// voice's own pressure.
const char* const fixedSourceNames[] = {
    "None",       "Mod Wheel", "Expression",       "Breath Control",  "CC4",       "CC68",
    "CC65 (FS2)", "CC66",      "Channel Pressure", "Poly Aftertouch", "Pitch Bend"};
const char* const modulationTypeNames[modulationTypeCount] = {"Bipolar", "Unipolar", "Bipolar (scaled)",
                                                              "Unipolar (reverse)"};
const char* const shaperNames[shaperCount] = {"OFF",          "Square",       "Cubic",        "InvSquare",
                                              "InvCubic",     "SquareRoot",   "CubeRoot",     "Sine",
                                              "DoubleSine",   "Quantize0025", "Quantize0050", "Quantize0075",
                                              "Quantize2550", "Quantize5075", "Quantize75100"};

std::string numbered(const char* text, int32_t n)
{
    return text + std::to_string(n);
}

template <typename NameOf> std::string joined(int32_t count, NameOf nameOf)
{
    std::string text;
    for (int32_t i = 0; i < count; ++i)
    {
        // The bar goes in front of each name but the first, so an empty name still takes up a
        // position and option i stays tied to index i.
        if (i != 0) text += '|';
        text += nameOf(i);
    }
    return text;
}
} // namespace

std::string modulationSourceName(int32_t index)
{
    // Each group below subtracts the last index of the group before it, so its members count from
    // 1: 12 gives "Env2", 26 "Macro8", 28 "Lfo2" and 35 "NoteCount2".
    if (index < 0 || index >= modulationSourceCount) return {};
    if (index <= 10) return fixedSourceNames[index];
    if (index <= 16) return numbered("Env", index - 10);
    if (index <= 18) return numbered("Ramp", index - 16);
    if (index <= 26) return numbered("Macro", index - 18);
    if (index <= 28) return numbered("Lfo", index - 26);
    switch (index)
    {
    case 29:
        return "Note";
    case 30:
        return "Velocity1";
    case 31:
        return "Velocity2";
    case 32:
        return "Random1";
    case 33:
        return "Random2";
    default:
        return numbered("NoteCount", index - 33);
    }
}

std::string modulationTypeName(int32_t index)
{
    return index >= 0 && index < modulationTypeCount ? modulationTypeNames[index] : "";
}

std::string shaperName(int32_t index)
{
    return index >= 0 && index < shaperCount ? shaperNames[index] : "";
}

// The empty entries between bars hold places: the three effect lists all have 28 positions, so an
// effect keeps its index from list to list, "Compressor" being 21 in each. Likewise
// syncDivisionsOrOffType is syncDivisionsType moved up by one behind "OFF". Members are
// initialised in the order the struct declares them, whatever the order written here.
ParameterTypes::ParameterTypes()
    : polyphonyModesType("Legato|Retrigger|2|3|4|5|6|7|Poly", -1),
      noteCounterModesType("Wrap|Random|Ping Pong", -1), sampleListType(nullptr, -1),
      allEffectsType("Off|Chorus|MultiChorus|Ensemble|Tremolo|Delay|Tape Delay|Multitap Delay|Highpass|"
                     "EQ (Parametric)|EQ (3 bands)|Phaser|Phase (vintage)|Flanger|Flanger (vintage)|Amp Sim|"
                     "TalkBox|FuzzWah|Tube Drive|Overdrive|Decimator|Compressor|Maximizer|Expander|Enhancer|"
                     "Reverb|Spring Reverb|Gated Reverb",
                     -1),
      globalEffect2Type(
          "Off|Chorus|MultiChorus|Ensemble|Tremolo|Delay|Tape Delay|Multitap Delay|Highpass|"
          "EQ (Parametric)|EQ (3 bands)|Phaser|Phase (vintage)|Flanger|Flanger (vintage)||TalkBox|"
          "FuzzWah|Tube Drive|Overdrive||Compressor|Maximizer|Expander|Enhancer||Spring Reverb|"
          "Gated Reverb",
          -1),
      voiceEffectsType("Off|Chorus||Ensemble|Tremolo|Delay||Multitap Delay|Highpass||EQ (3 bands)|Phaser|"
                       "Phase (vintage)||Flanger (vintage)||||Tube Drive|||Compressor||Expander||||",
                       -1),
      lfoRateType("Hz", "%.2f", 0.1f, 50.0f),
      syncDivisionsType("8/4|7/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16", -1),
      syncDivisionsOrOffType("OFF|8/4|7/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16", -1),
      filterTypesType("OFF|LP4|LP3|LP2|LP1|BP2|BP4|HP2+LP1|HP3+LP1|HP4|HP3|HP2|HP1|BR2|BR4|BR2+LP1|BR2+LP2|"
                      "HP1+BR2|BP2+BR2|HP1+LP2|HP1+LP3|AP3|AP3+LP1|HP1+AP3",
                      -1),
      lfoShapesType("RAMP UP|RAMP DOWN|TRIANGLE|SINE|SQUARE|RND1|RND2", -1),
      cutoffType("Hz", nullptr, 55.0f, 20000.0f), resonanceType("", "%.1f", 0.707f, 20.0f),
      envelopeModesType("DADSR|LOOP|ONE-SHOT", -1),
      sampleDecayOffType({1.0f}, {"OFF"}, "%.2f", "ms", 10.0f, 5000.0f),
      modulationSourcesText(joined(modulationSourceCount, modulationSourceName)),
      modulationTypesText(joined(modulationTypeCount, modulationTypeName)),
      shapersText(joined(shaperCount, shaperName)), modulationSourcesType(modulationSourcesText.c_str(), -1),
      modulationTargetsType(nullptr, -1), modulationTypesType(modulationTypesText.c_str(), -1),
      shapersType(shapersText.c_str(), -1), levelType("%+.1f", "dB", -100.0f, 6.0f),
      semitonesType("%+d", "Semitones", -48, 96, 12), centsType("%+d", "Cents", -50, 100, 10),
      notesType("%d", "Notes", 2, 14, 1), panType("LCR", "", 0.0f, 128.0f),
      percentType("%.0f", "%", 0.0f, 100.0f), fmScalingType("%.0f", "%", 0.0f, 100.0f),
      pulseWidthType("%.0f", "%", 0.0f, 100.0f), modulationAmountType("%.0f", "%", 0.0f, 100.0f),
      slotRangeType("%.0f", "%", 0.0f, 100.0f), biPercentType("%+.0f", "%", -100.0f, 100.0f),
      ratioType("%02.4f", "", 0.0f, 64.0f), offsetType("%3.2f", "", -9999.0f, 9999.0f),
      formantType("%.2f", "", 0.0f, 10.0f), timeScaleType("%3.2f", "%", 10.0f, 100.0f),
      stretchType("%3.2f", "%", 100.0f, 400.0f), ms0To15000Type("%.2f", "ms", 0.0f, 15000.0f),
      ms0_5To10000Type("%.2f", "ms", 0.5f, 10000.0f), ms1To10000Type("%.2f", "ms", 1.0f, 10000.0f),
      releaseType("%.2f", "ms", 10.0f, 5000.0f), sampleDecayType("%.2f", "ms", 10.0f, 5000.0f),
      ms10To10000Type("%.2f", "ms", 10.0f, 10000.0f), ms0To2000Type("%.2f", "ms", 0.0f, 2000.0f)
{
    // The target names are the display names of rows 0 … 221, the same for every engine: they
    // are read from one table built here and set before any other thread can see these types,
    // so no engine ever writes a shared type and no reader meets a half-made list.
    const FM6ParameterTable table(*this);
    // The table is given *this because the shared set is still being built here and cannot be
    // asked for. The names are copied into the joined string, which stays a member beside the type
    // that uses it, so the table may go when the constructor ends.
    modulationTargetsText =
        joined(modulationTargetCount, [&](int32_t row) { return table.descriptors[row].name; });
    modulationTargetsType.setOptions(modulationTargetsText.c_str(), -1);
}

const ParameterTypes& parameterTypes()
{
    // A local static is built by its first caller while other threads wait; if the constructor
    // throws, the next call tries again.
    static const ParameterTypes types;
    return types;
}

namespace
{
// The set is complete when the program has loaded, before any engine can be constructed.
[[maybe_unused]] const ParameterTypes& typesBuiltAtLoad = parameterTypes();
} // namespace
} // namespace Duzar::Ruzave::FM6

/*
 * Gathers parameter types of many kinds into one named list, so that a test can run the same
 * checks over all of them. Zoo owns one or more instances of each kind, with ranges and formats
 * chosen to differ, and its constructor lists their addresses together with those of the shared
 * types. everyParameterType() builds the Zoo on its first call and hands out the same list from
 * then on. The entries are plain pointers, so they rely on the Zoo and the shared types staying
 * alive and in place.
 */
#include "EveryParameterType.h"

#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"

using namespace Duzar::Ruzave;

namespace DspFoundationTest
{
namespace
{
// The list points into the object that holds it. A copied or moved Zoo would carry pointers to the
// old object's members, so the single instance has to stay where it was built.
struct Zoo
{
    vqParameterTypeFloat floatBipolar{"%+.1f", "dB", -12.0f, 12.0f};
    // Stretches the text: 1.0e30 printed with %.3f takes 35 characters before the long unit is
    // added.
    vqParameterTypeFloat floatWide{"%.3f", "units with a long name", -1.0e30f, 1.0e30f};
    vqParameterTypeSquared squared{"%.2f", "ms", 0.0f, 5000.0f};
    vqParameterTypeBiSquared biSquared{"%+.2f", "st", -24.0f, 24.0f};
    vqParameterTypePower power{"%.1f", "Hz", 1.0f, 100.0f, 3.0f};
    vqParameterTypePot pot{2, 0, 12, "x", "%.0f"};
    vqParameterTypedB decibels{"%+.1f", "dB", -100.0f, 12.0f};
    vqParameterTypeCutBoost cutBoost{"%+.1f", "dB", -18.0f, 18.0f};
    vqParameterTypeExp expEngineering{"Hz", nullptr, 20.0f, 20000.0f};
    vqParameterTypeExp expSeconds{"s", nullptr, 0.0001f, 100.0f};
    // Differs from expEngineering only in giving a format instead of null.
    vqParameterTypeExp expFormatted{"Hz", "%.0f", 20.0f, 20000.0f};
    vqParameterTypeVariableExp variableExp{"ms", nullptr, 1.0f, 2000.0f, 4.0f};
    vqParameterTypeVariableExp variableLinear{"ms", "%.1f", 0.0f, 100.0f, 0.0f};
    vqParameterTypeVariableExpPower variableExpPower{"Hz", nullptr, 10.0f, 10000.0f, 3.0f, 2.0f};
    vqParameterTypeSec secondsFromZero{0.0f, 10.0f};
    vqParameterTypeSec secondsLong{0.001f, 5000.0f};
    vqParameterTypeInt integer{"%d", "voices", -50, 100, 10};
    vqParameterTypePercent percent{"%.0f", "%", 0.0f, 100.0f};
    vqParameterTypeBiPercent biPercent{"%+.0f", "%", -100.0f, 100.0f};
    vqParameterTypePan pan{"LCR", nullptr, 0.0f, 200.0f};
    vqParameterTypeOnOff onOff;
    vqParameterTypeOff123 off123{"OMNI", nullptr, 0, 16, 4};
    vqParameterTypeNote note{nullptr, 0, 128};
    // Differs from note only in its lower end, -1 instead of 0.
    vqParameterTypeNote noteWithNone{nullptr, -1, 128};
    vqParameterTypeString options{"Off|Low|High", -1};
    vqParameterTypeString emptyOptions{nullptr, 0};
    // Cut at its bars, this text has five pieces: an empty one, "a b", a single space, another
    // empty one and a long name.
    vqParameterTypeString blankOptions{"|a b| ||Very Long Option Name That Fills Most Of A Buffer", 7};
    vqParameterTypeLfoRate lfoRate{"Hz", 0.01f, 10.0f};
    vqParameterTypeDelayRatio delayRatio;
    vqParameterTypeQ q;
    vqParameterTypeLFORateMod rateModFree{true};
    vqParameterTypeLFORateMod rateModStepped{false};
    vqParameterTypePlenumLFOFade fade;
    vqParameterTypeStyleMix styleMix{"Vintage", "Modern"};
    // The interpolated forms of types also held plainly above. This one takes the same arguments
    // as expEngineering, and secondsTabled the same as secondsFromZero, so each pair covers one
    // range.
    vqParameterInterpolated<vqParameterTypeExp> expTabled{"Hz", nullptr, 20.0f, 20000.0f};
    vqParameterInterpolated<vqParameterTypedB> decibelsTabled{"%+.1f", "dB", -100.0f, 0.0f};
    vqParameterInterpolated<vqParameterTypeSec> secondsTabled{0.0f, 10.0f};

    // Filled in the constructor body, by which time the members above are built. A new type needs
    // both a member and an entry in this list; without the entry no caller of everyParameterType()
    // sees it.
    std::vector<NamedType> list;

    Zoo()
    {
        // Taken by reference because the addresses of its members are stored in the list; a local
        // copy would leave them dangling once the constructor returned.
        const SharedParameterTypes& shared = sharedParameterTypes();
        list = {
            {"Float bipolar", &floatBipolar},
            {"Float wide", &floatWide},
            {"Squared", &squared},
            {"BiSquared", &biSquared},
            {"Power", &power},
            {"Pot", &pot},
            {"dB", &decibels},
            {"CutBoost", &cutBoost},
            {"Exp engineering", &expEngineering},
            {"Exp seconds", &expSeconds},
            {"Exp formatted", &expFormatted},
            {"VariableExp", &variableExp},
            {"VariableExp linear", &variableLinear},
            {"VariableExpPower", &variableExpPower},
            {"Sec from 0", &secondsFromZero},
            {"Sec long", &secondsLong},
            {"Int", &integer},
            {"Percent", &percent},
            {"BiPercent", &biPercent},
            {"Pan", &pan},
            {"OnOff", &onOff},
            {"Off123", &off123},
            {"Note", &note},
            {"Note with none", &noteWithNone},
            {"String", &options},
            {"String empty", &emptyOptions},
            {"String blanks", &blankOptions},
            {"LfoRate", &lfoRate},
            {"DelayRatio", &delayRatio},
            {"Q", &q},
            {"LFORateMod free", &rateModFree},
            {"LFORateMod stepped", &rateModStepped},
            {"PlenumLFOFade", &fade},
            {"StyleMix", &styleMix},
            {"Exp tabled", &expTabled},
            {"dB tabled", &decibelsTabled},
            {"Sec tabled", &secondsTabled},
            {"shared input/output", &shared.inputOutputSwitch},
            {"shared delay ratio", &shared.delayRatio},
            {"shared LFO rate", &shared.lfoRate},
            {"shared low frequency", &shared.lowFrequency},
            {"shared high frequency", &shared.highFrequency},
            {"shared low frequency tabled", &shared.lowFrequencyTabled},
            {"shared high frequency tabled", &shared.highFrequencyTabled},
            {"shared level tabled", &shared.levelTabled},
            {"shared level boost tabled", &shared.levelBoostTabled},
        };
    }
};
} // namespace

const std::vector<NamedType>& everyParameterType()
{
    // Being local to the function, the Zoo is built on first use, not during static start-up,
    // where the order against objects in other source files is not fixed. It lasts until the
    // program exits, so callers may keep the returned reference and the pointers in it.
    static const Zoo zoo;
    return zoo.list;
}
} // namespace DspFoundationTest

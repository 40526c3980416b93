/*
 * Checks the drum synth's parameter table against expectations written out by hand. The first test
 * builds the full list of ids and group numbers in row order and compares each row with it, then
 * checks that a new engine starts at the table's defaults. The later tests take chosen rows and
 * check their names, defaults, ranges and option counts, the text shown for the glide time, and
 * which rows the engine reports as dynamic. Rows are mostly given as plain numbers, so inserting
 * or moving a row shifts the expectations of those after it.
 */
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"
#include "tests/dsp/synthengines/voicemanaged/drumsynth/DrumSynthRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// Cuts a list at its commas and drops the spaces before each word; spaces after a word stay. An
// empty list gives no words, while two commas in a row give an empty one.
std::vector<std::string> split(const std::string& list)
{
    std::vector<std::string> out;
    std::stringstream in(list);
    std::string word;
    while (std::getline(in, word, ','))
    {
        while (!word.empty() && word.front() == ' ')
            word.erase(word.begin());
        out.push_back(word);
    }
    return out;
}

// The search resumes behind the inserted text, because the new prefix can contain the old one:
// after "MKt" becomes "MKt2", searching again from the same place would find "MKt" for ever. The
// text to replace must not be empty, or the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The component ids as the groups list them, written out independently of the table's generator.
const char* kickIds =
    "KOn, KLevel, KHold, KDecay, KClick, KFreq, KStartFreq, KPitchSpeed, KPitchSpeedTweak, "
    "KAttack, KPunch, KRumble, KDist, KDistType, KHarm, KHarmTrack, KHarmDecay, KClickNoizLev, "
    "KClickNoizStyle, KClickNoizFilt, KClickNoizDec, KClickNoizFiltDec, KClickNoizPitch, KHarm05, "
    "KRumbleFadeIn, KStartDec, KReserved4, KReserved5";
// Order matters, as a word's position gives its row: this group starts at row 45, so MKtFreq, two
// further on, is row 47. The literals join into one string, so a comma missing at a line's end
// would fuse two ids.
const char* modalIds =
    "MKtOn, MKtLevel, MKtFreq, MKtFreqX10, MKtDecay, MKtRelease, MKtAttack, MKtSpike, "
    "MKtSpikeDecay, MKtHarmLevel, MKtHarmDamp, MKtHarmHigh, MKtHarmWidth, MKtSpectrum, "
    "MKtHarmonizeSpeed, MKtPitch, MKtPitchDecay, MKtFM, MKtFMModFreq, MKtFMModShape, MKtFMDecay, "
    "MKtFMModPitchTrack, MKtFM2, MKtFM2ModFreq, MKtFM2ModShape, MKtFM2Decay, "
    "MKtFM2ModPitchTrack, MKtFM2ToFM1, MKtDist, MKtDistDecay, MKtHold, MKtReserved2, "
    "MKtReserved3, MKtReserved4, MKtReserved5";
const char* grainIds =
    "MGnOn, MGnLevel, MGnWidth, MGnHold, MGnDecay, MGnRelease, MGnMidFreq, MGnBandWidth, "
    "MGnFilterReso, MGnFilterDecay, MGnFilterEnvDepth, MGnGrainSmooth, MGnGrainDecay, "
    "MGnGrainSpeed, MGnGrainSpeedVari, MGnGrainSpeedEnvDepth, MGnGrainSpeedDecay, MGnDensity, "
    "MGnDensityEnvDepth, MGnDensityDecay, MGnTune, MGnAntiBoost, MGnUnused, MGnSpike, "
    "MGnSpikeLen, MGnSpektrum, MGnStart, MGnBandpass, MGnTweakVol, MGnGrainMode";
// Serves three groups of 19 rows, starting at rows 175, 194 and 213. The same entry therefore lies
// 19 rows apart: MSm1Clip is row 190, MSm2Clip 209 and MSm3Clip 228.
const char* layerIds =
    "MSm1On, MSm1Sample, MSm1Tune, MSm1Level, MSm1FadeIn, MSm1Spike, MSm1SpikeDec, MSm1Hold, "
    "MSm1Decay, MSm1HoldDecay, MSm1Release, MSm1Width, MSm1FilterFreq, MSm1FilterReso, "
    "MSm1LevelTweak, MSm1Clip, MSm1ClipLPFreq, MSm1ClipLPMode, MSm1ClipLPReso";
const char* resonatorIds =
    "MRmOn, MRmFreq1, MRmFreq2, MRmFreq3, MRmAtt, MRmLev1, MRmLev2, MRmLev3, MRmDec1, "
    "MRmDec2, MRmDec3, MRmClip, MRmLP, MRmLinDec, MRmHP, MRmNoise, MRmFadeIn, MRmFlam, "
    "MRmFreq05, MRmReserved5, MRmReserved6, MRmReserved7";
const char* kick9Ids =
    "MK9On, MK9Level, MK9BodyLevel, MK9Hold, MK9Decay, MK9Freq, MK9PostSatSoft, MK9StartFreq, "
    "MK9PitchSpeed, MK9PitchSpeedTweak, MK9HiLev, MK9MidLev, MK9Sat, MK9SatShape, MK9NoiseLev, "
    "MK9NoiseLP, MK9NoiseReso, MK9PostSat, MK9NoiseDec, MK9NoiseAtt, MK9PulseLev, MK9PulseDec, "
    "MK9AttackFromStartFreq, MK9StartPhase, MK9Alpha, MK9AlphaDec, MK9NineMode, "
    "MK9PostSatUnbalanced";

// Gives the bounds as text, such as "0.125..100", so that one string comparison covers both. The
// cast yields null for a type not derived from vqParameterTypeFloat, and that reads "-". The
// stream's default six significant digits let a float bound of 0.1 print as "0.1".
std::string rangeOf(const vqParameterType* type)
{
    const auto* linear = dynamic_cast<const vqParameterTypeFloat*>(type);
    if (linear == nullptr) return "-";
    std::ostringstream out;
    out << linear->getMin() << ".." << linear->getMax();
    return out.str();
}
} // namespace

TEST(DrumSynthParameterTable, EveryRowIsWellFormed)
{
    const vqParameterDescriptor* table = DrumSynth::parameterTable();
    std::vector<std::string> ids = {"Model",       "Volume",  "Velo",      "Velo2",
                                    "Velo2Target", "Oneshot", "GlideTime", "Chromatic"};
    for (int k = 1; k <= 8; ++k)
        ids.push_back("Macro" + std::to_string(k));
    ids.push_back("Instrument");
    // Rows 0 to 16, the eight general ids, eight macros and the instrument, belong to group 0.
    std::vector<int> groups(17, 0);
    // Extends both lists together, so that ids and groups stay the same length and one row number
    // indexes both.
    auto add = [&](const std::vector<std::string>& group, int number)
    {
        ids.insert(ids.end(), group.begin(), group.end());
        groups.insert(groups.end(), group.size(), number);
    };
    add(split(kickIds), 1);
    add(split(modalIds), 2);
    add(split(grainIds), 3);
    add(split(replaceAll(modalIds, "MKt", "MKt2")), 4);
    add(split(replaceAll(grainIds, "MGn", "MGn2")), 5);
    add(split(layerIds), 6);
    add(split(replaceAll(layerIds, "MSm1", "MSm2")), 7);
    add(split(replaceAll(layerIds, "MSm1", "MSm3")), 8);
    add(split(resonatorIds), 9);
    add(split(kick9Ids), 10);
    // 17 + 28 + 2 × 35 + 2 × 30 + 3 × 19 + 22 + 28 = 282. A miscounted list stops the test here,
    // before the loop indexes by row.
    ASSERT_EQ(ids.size(), 282u);

    std::set<std::string> seen;
    for (int row = 0; row < DrumSynth::parameterCount; ++row)
    {
        SCOPED_TRACE(row);
        const vqParameterDescriptor& d = table[row];
        ASSERT_NE(d.id, nullptr);
        EXPECT_EQ(std::string(d.id), ids[size_t(row)]);
        EXPECT_TRUE(seen.insert(d.id).second) << "ids are unique";
        ASSERT_NE(d.name, nullptr);
        ASSERT_NE(d.type, nullptr);
        EXPECT_EQ(d.description, nullptr);
        EXPECT_EQ(d.index, row);
        EXPECT_EQ(d.group, groups[size_t(row)]);
        EXPECT_EQ(d.style, 0);
        EXPECT_GE(d.defaultValue, 0.0f);
        EXPECT_LE(d.defaultValue, 1.0f);
    }
    // The rows the on-switch handling relies on.
    for (int c = 0; c < DrumSynth::componentCount; ++c)
        EXPECT_NE(std::string(table[DrumSynth::onSwitchRow(DrumSynth::Component(c))].id).find("On"),
                  std::string::npos);

    DrumSynthRig rig;
    // The first figure is not the size of group 0, which has 17 rows.
    EXPECT_EQ(rig.e().getParameterCount(0), 16);
    EXPECT_EQ(rig.e().getParameterCount(1), 282);
    for (int row = 0; row < DrumSynth::parameterCount; ++row)
        EXPECT_FLOAT_EQ(rig.e().getParameter(row), table[row].defaultValue) << row;
}

TEST(DrumSynthParameterTable, NamesDefaultsAndTypesOfChosenRows)
{
    const vqParameterDescriptor* table = DrumSynth::parameterTable();
    struct Case
    {
        int row;
        const char* name;
        float defaultValue;
        const char* range; // linear or exponential bounds, "-" for other types
    };
    // Display names are compared literally and can differ from the ids: row 26 has the id KAttack
    // but the name "Kick Attach". Matching rows of repeated groups can differ too, as in the names
    // of rows 59 and 124 or the defaults of rows 190 and 228.
    const Case cases[] = {
        {0, "Model", 0.0f, "-"},
        {3, "Velocity 2", 0.5f, "-100..100"},
        {5, "One-Shot", 1.0f, "-"},
        {6, "Glide Time", 0.3f, "1..2000"},
        {10, "Parameter 3", 0.5f, "0..100"},
        {19, "Kick Hold", 0.25f, "0..500"},
        {22, "Kick Freq", 0.3f, "30..80"},
        {23, "Kick Start Pitch", 1.0f, "80..14000"},
        {26, "Kick Attach", 0.6f, "0..100"},
        {39, "Kick Click-Noize Tune", 0.5f, "0..100"},
        {47, "MKtFreq", 0.1f, "30..1000"},
        {51, "MKtAttack", 0.5f, "0..10"},
        {55, "MKtHarmDecay", 0.7f, "0..100"},
        {59, "Harmonize Speed", 0.0f, "0..100"},
        {63, "MKtFMModFreq", 0.2f, "0.125..100"},
        {120, "MKt2HarmDecay", 0.7f, "0..100"},
        {124, "MKt2HarmonizeSpeed", 0.0f, "0..100"},
        {93, "MGnGrainSpeed", 1.0f, "2..1000"},
        {106, "MGnStart", 0.0f, "0..200"},
        {179, "MSm1FadeIn", 0.0f, "0.1..500"},
        {190, "MSm1Clip", 0.0f, "-"},
        {209, "MSm2Clip", 0.0f, "-"},
        {228, "MSm3Clip", 0.5f, "-"},
        {233, "MRmFreq1", 0.0305f, "100..4000"},
        {235, "MRmFreq3", 0.1865f, "1..20"},
        {273, "MK9NoiseAtt", 0.4f, "0..5000"},
        {280, "MK9NineMode", 1.0f, "-"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.row);
        EXPECT_STREQ(table[c.row].name, c.name);
        EXPECT_FLOAT_EQ(table[c.row].defaultValue, c.defaultValue);
        EXPECT_EQ(rangeOf(table[c.row].type), c.range);
    }

    // Option lists: the instrument list and each instrument's models.
    int32_t count = 0;
    table[DrumSynth::rowInstrument].type->getOptions(&count);
    EXPECT_EQ(count, 8);
    const int models[8] = {10, 7, 3, 7, 4, 5, 4, 14};
    for (int i = 0; i < 8; ++i)
    {
        DrumSynth::modelListType(i)->getOptions(&count);
        EXPECT_EQ(count, models[i]) << DrumSynth::instrumentName(i);
    }
    EXPECT_STREQ(DrumSynth::instrumentName(3), "Hi-Hat");
    // Indices run from 0 to 7; the first one past the end must give null.
    EXPECT_EQ(DrumSynth::instrumentName(8), nullptr);
    const struct
    {
        int row;
        int options;
    } lists[] = {{4, 9}, {58, 2}, {105, 6}, {107, 6}, {109, 3}, {176, 16}, {190, 3}, {192, 4}, {280, 4}};
    for (const auto& l : lists)
    {
        table[l.row].type->getOptions(&count);
        EXPECT_EQ(count, l.options) << l.row;
    }
}

TEST(DrumSynthParameterTable, GlideTimeReadsOffBelowOneThousandth)
{
    const vqParameterType* glide = DrumSynth::parameterTable()[DrumSynth::rowGlideTime].type;
    char text[32];
    char unit[32];
    const struct
    {
        float x;
        const char* text;
        const char* unit;
    } cases[] = {{0.0f, "Off", ""}, {0.0009f, "Off", ""}, {0.5f, "45", "ms"}, {1.0f, "2000", "ms"}};
    // The middle value shows that the scale is exponential: over 1 to 2000 ms, 0.5 gives 2000^0.5
    // = 44.7, shown as 45, where a linear scale would give about 1000. "Off" must come with an
    // empty unit.
    for (const auto& c : cases)
    {
        glide->valueToText(text, sizeof text, c.x);
        glide->unitText(unit, sizeof unit, c.x);
        EXPECT_STREQ(text, c.text) << c.x;
        EXPECT_STREQ(unit, c.unit) << c.x;
    }
}

TEST(DrumSynthParameterTable, VariableTypesAreTheModelVelocityAndMacroRows)
{
    DrumSynthRig rig;
    // Starts one row before the table and ends one past it, so both out-of-range rows must answer
    // false.
    for (int row = -1; row <= DrumSynth::parameterCount; ++row)
    {
        const bool variable = row == 0 || (row >= 2 && row <= 4) || (row >= 8 && row <= 15);
        EXPECT_EQ(rig.e().isParameterDescriptorDynamic(row), variable) << row;
    }
}

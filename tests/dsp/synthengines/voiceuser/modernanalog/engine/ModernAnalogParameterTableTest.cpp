// The modern analogue engine's 578 rows as a host enumerates them: count, ids, the display names
// as they stand, defaults and the option they select, the phase display and the option lists.
#include "dsp/foundation/vqParameterType.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"

#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::StreamDescription;
using TestSupport::Dsp::StubParent;

// Each test gets a fresh engine built on a stub parent and a 48 kHz stream with blocks of 512, so
// a parameter set in one test cannot reach the next.
class ModernAnalogRows : public ::testing::Test
{
protected:
    // Runs a normalised position x through the type of the row the engine reports, without storing
    // x in the engine. The returned string is a copy, so it outlives the local buffer.
    std::string text(int64_t index, float x)
    {
        char buffer[64];
        engine.getParameterDescriptor(index)->type->valueToText(buffer, sizeof buffer, x);
        return buffer;
    }
    /** The default of the constant row, shown by the row's own type. */
    std::string defaultText(int64_t index)
    {
        // Reads the static table instead of asking the engine, so the text comes from the row's
        // constant default and not from the engine's current parameter value.
        const vqParameterDescriptor& row = ModernAnalogTable::rows()[index];
        char buffer[64];
        row.type->valueToText(buffer, sizeof buffer, row.defaultValue);
        return buffer;
    }

    // The order of these three members matters: members are constructed as declared, and the
    // engine's initialiser takes pointers to the parent and the stream. Destruction runs the other
    // way, so both outlive the engine.
    StubParent parent;
    StreamDescription stream{48000.0f, 512};
    ModernAnalogV2 engine{&parent, stream.get()};
};

TEST_F(ModernAnalogRows, EveryRowIsVisibleWithAUniqueIdAndADefaultInRange)
{
    // The arguments 0 and 1 must give the same count, which the loop below also uses as its bound.
    ASSERT_EQ(engine.getParameterCount(0), 578);
    ASSERT_EQ(engine.getParameterCount(1), 578);
    // Index 577 is the last valid one. The positions just outside the range, 578 and -1, must give
    // a null descriptor instead of reading past the table.
    EXPECT_STREQ(engine.getParameterDescriptor(577)->id, "Rsrvd49");
    EXPECT_EQ(engine.getParameterDescriptor(578), nullptr);
    EXPECT_EQ(engine.getParameterDescriptor(-1), nullptr);
    std::set<std::string> ids;
    for (int64_t i = 0; i < 578; ++i)
    {
        SCOPED_TRACE(i);
        const vqParameterDescriptor* d = engine.getParameterDescriptor(i);
        // These three are assertions because the lines after them dereference the pointers; a null
        // ends the test here instead of crashing it.
        ASSERT_NE(d, nullptr);
        ASSERT_NE(d->type, nullptr);
        ASSERT_NE(d->name, nullptr);
        // The stored index has to agree with the row's position, since the other tests address
        // rows by plain number.
        EXPECT_EQ(d->index, i);
        EXPECT_EQ(d->group, 0);
        EXPECT_EQ(d->style, 0);
        EXPECT_EQ(d->description, nullptr);
        EXPECT_GE(d->defaultValue, 0.0f);
        EXPECT_LE(d->defaultValue, 1.0f);
        EXPECT_EQ(std::string(d->id).find(' '), std::string::npos);
        // insert reports false in second when the id is already in the set, so a duplicate fails
        // here and its id is printed.
        EXPECT_TRUE(ids.insert(d->id).second) << d->id;
        // Looking the id up must lead back to the same index, which could not hold for two rows
        // sharing an id.
        EXPECT_EQ(engine.findParameter(d->id, 0), i);
        // Nothing has been set on this engine yet, so the current value of a row must still be its
        // default.
        EXPECT_FLOAT_EQ(engine.getParameter(i), d->defaultValue);
    }
}

// Display names are not keys. Rows 255 to 258 have four different ids but share the name "Mod On
// 1", so code that looks up a row has to use the id.
TEST_F(ModernAnalogRows, RowsCarryTheirIdsAndDisplayNamesAsTheyStand)
{
    struct Row
    {
        int64_t index;
        const char* id;
        const char* name;
    };
    // A sample of rows, compared character by character in both columns. Inserting or removing a
    // row shifts the indices after it and shows up here as a mismatch.
    const Row rows[] = {
        {0, "Macro1", "Macro 1"},
        {6, "PitchTrack1", "Pitch Track 1"},
        {14, "O1_P6", "O1_P6"},
        {22, "FMOn2", "FM2On"},
        {33, "Sub1On", "Sub11On"},
        {65, "FiltFdbkHP", "FiltFdbkHP"},
        {80, "Filter2Input", "Filter1Input"},
        {104, "MixerDrivePost", "MixerDrivePost"},
        {113, "Env1AttackVel", "Env1 Vel 2 Att"},
        {124, "Env2Curve", "Env2 Curves"},
        {125, "Env3Del", "Env3 Delay"},
        {140, "SpikeEnvTime", "SpikeEnvTime"},
        {146, "Mod1TriggerMode", "Mod1 Mode"},
        {149, "Mod1NumSteps", "Mod1 LoopEnd"},
        {152, "Mod1LoopEnd", "Mod1 LoopEnd"},
        {158, "Mod1Step3Shape", "Mod1 Step3Shape"},
        {228, "Mod2Step16Shape", "Mod2 Step16Shape"},
        {235, "Rand1Smooth", "Rand1 Smnooth"},
        {236, "Rand1Global", "Random 1 Global"},
        {243, "Rand2Smooth", "Rand2 Smnooth"},
        {248, "LFO1TriggerMode", "LFO1 Mode"},
        {255, "MMOn1to5", "Mod On 1"},
        {256, "MMOn6to10", "Mod On 1"},
        {257, "MMOn11to20", "Mod On 1"},
        {258, "MMOn1", "Mod On 1"},
        {298, "MMDepth1", "MM Depth 1"},
        {308, "MMDepth11", "MM Depth 1"},
        {317, "MMDepth20", "MM Depth 10"},
        {318, "MMDst1", "Mod Dst 1"},
        {377, "MMCtrlMod20", "Mod Ctrl Mod 20"},
        {378, "MM2On1to5", "Mod On 1"},
        {421, "MM2Depth1", "MM 2 Depth 1"},
        {440, "MM2Depth20", "MM 2 Depth 10"},
        {441, "MM2Dst1", "Mod Dst 1"},
        {500, "MM2CtrlMod20", "Mod Ctrl Mod 20"},
        {508, "VibShape", "Vib Fade"},
        {526, "Polyphonie", "Polyphonie"},
        {527, "BendRangeDown", "PW Range Down"},
        {545, "LockSeq", "Lock Seq"},
        {546, "Unused00", "-"},
        {556, "Rsrvd19", "-"},
        {561, "MacroName1", "MacroName1"},
        {570, "Rsrvd42", "-"},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.index);
        EXPECT_STREQ(engine.getParameterDescriptor(r.index)->id, r.id);
        EXPECT_STREQ(engine.getParameterDescriptor(r.index)->name, r.name);
    }
}

TEST_F(ModernAnalogRows, DefaultsSelectTheirOptionsAndValues)
{
    struct Case
    {
        int64_t index;
        const char* text;
    };
    // The comparison with these texts is exact, so the trailing space in "Ladder LP24 " counts. A
    // changed default, a reordered option list or a shifted row would each select another text.
    const Case cases[] = {
        {141, "Triangle"}, {185, "Triangle"}, {66, "Mixer"},    {80, "Filt 1 Out"}, {52, "Blue"},
        {7, "Saw"},        {45, "Squr -1"},   {63, "Post Mix"}, {99, "Sine 1"},     {146, "Note"},
        {149, "4"},        {151, "1"},        {153, "1/8"},     {154, "ZERO"},      {247, "Ramp Down"},
        {248, "Note"},     {515, "Vibrato"},  {518, "Tremolo"}, {520, "Poly"},      {524, "Max"},
        {526, "10"},       {527, "12"},       {512, "15"},      {513, "24"},        {529, "0"},
        {530, "Auto"},     {532, "Smart"},    {561, "--"},      {548, "-"},         {67, "Ladder LP24 "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(defaultText(c.index), c.text);
    }
    // Continuous defaults through their own types.
    const vqParameterType* cutoff = engine.getParameterDescriptor(68)->type;
    // The arguments from here on are normalised positions chosen by the test, not values read from
    // the descriptors. Position 1.0 is the top of the range for rows 68 and 44, while the middle
    // of row 108 is 1.0 and the middle of row 6 is 100.
    EXPECT_NEAR(cutoff->normalisedToValue(1.0f), 40000.0f, 1.0f);
    EXPECT_NEAR(engine.getParameterDescriptor(44)->type->normalisedToValue(1.0f), 20000.0f, 1.0f);
    EXPECT_NEAR(engine.getParameterDescriptor(108)->type->normalisedToValue(0.5f), 1.0f, 1e-4);
    EXPECT_NEAR(engine.getParameterDescriptor(111)->type->normalisedToValue(0.25f), 0.25f, 1e-4);
    EXPECT_NEAR(engine.getParameterDescriptor(6)->type->normalisedToValue(0.5f), 100.0f, 1e-4);
}

TEST_F(ModernAnalogRows, PhaseReadsDegreesUpTo360AndRandomAbove)
{
    EXPECT_EQ(text(8, 0.995f), "Random");
    EXPECT_EQ(text(8, 0.5f), "182 deg");
    EXPECT_EQ(text(8, 0.99f), "360 deg");
    EXPECT_EQ(text(8, 0.0f), "0 deg");
    EXPECT_EQ(text(19, 1.0f), "Random");
}

TEST_F(ModernAnalogRows, OptionListsAndShapeParameterNames)
{
    int32_t count = 0;
    const char* const* options = engine.getParameterDescriptor(318)->type->getOptions(&count);
    // The count is asserted before the entries are read, because options[68] exists only when the
    // list has at least 69 of them.
    ASSERT_EQ(count, 69);
    EXPECT_STREQ(options[67], "Env 1 Del");
    EXPECT_STREQ(options[68], "Env 3 Del");
    options = engine.getParameterDescriptor(561)->type->getOptions(&count);
    ASSERT_EQ(count, 112);
    EXPECT_STREQ(options[0], "--");
    EXPECT_STREQ(options[111], "4");
    // The loop reuses the count of 112 from row 561, so it has to run before count is overwritten
    // by the next call.
    for (int32_t i = 0; i < count; ++i)
        EXPECT_STRNE(options[i], "O");
    // The returned list is ignored here; the length alone is checked.
    engine.getParameterDescriptor(278)->type->getOptions(&count);
    EXPECT_EQ(count, 33);

    struct Name
    {
        float shape;
        int32_t parameter;
        const char* name;
    };
    const Name names[] = {
        {0.0f, 0, "Width"},      {10.0f, 0, "Freq 1"},  {10.0f, 5, "KeyT"},
        {12.0f, 0, "Voices"},    {13.0f, 2, "Octaves"}, {15.0f, 3, "PU Height"},
        {17.0f, 0, "Start Bin"}, {19.0f, 5, "Cl-Dens"}, {9.0f, 3, "Fold 1 LP"},
    };
    for (const Name& n : names)
    {
        SCOPED_TRACE(n.name);
        // Row 7 is set by option: 20 shapes numbered 0 to 19 spread over 0 to 1, so shape 10 is 10
        // / 19, about 0.526. The name is then asked for the first argument 0, which follows this
        // row.
        engine.setParameter(7, n.shape / 19.0f);
        EXPECT_STREQ(engine.shapeParameterName(0, n.parameter), n.name);
    }
    // Parameter 6 and first argument 2 both lie just past the valid indices and must give null
    // instead of a stale name.
    EXPECT_EQ(engine.shapeParameterName(0, 6), nullptr);
    EXPECT_EQ(engine.shapeParameterName(2, 0), nullptr);
    // The loop left row 7 at shape 9, yet argument 1 still answers with its own first name: the
    // two are selected independently.
    EXPECT_STREQ(engine.shapeParameterName(1, 0), "Width");
}
} // namespace

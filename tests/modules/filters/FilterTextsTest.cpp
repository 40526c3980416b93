// The texts and value mappings of every filter module of the folder, as one table.
#include "FilterRig.h"

#include "modules/filters/OnePoleLowpassEffect.h"
#include "modules/filters/ReruButterFilter.h"

#include <gtest/gtest.h>

namespace
{
TEST(FilterTexts, DisplaysNamesAndDefaults)
{
    FilterTest::Rig rig;
    struct Case
    {
        const char* key;
        int index;
        float value;
        const char* text;
    };
    // 641 Hz is value 0.5 at note 127 * 0.5 + 12 = 75.5, halfway between 622.25 and 659.26 Hz; 561
    // Hz is note 63.5, 320.38 Hz, times 1.75. Rows in pairs pin the edges: a switch is still OFF
    // at exactly 0.5, the RC and "@OTAF" modes change at 0.25 and 0.75, and "@1PLP" turns to
    // HiPass only at the very top. The bare numbers round halves to even: 12.5 shows as 12 and
    // 37.5 as 38.
    const Case cases[] = {
        {"@TRF", 5, 0.5f, "641 Hz"},     {"@TRF0", 5, 0.5f, "641 Hz"},      {"@1PLP", 5, 0.5f, "641 Hz"},
        {"@RCSMPL", 5, 0.5f, "561 Hz"},  {"@2PLP", 5, 0.5f, "561 Hz"},      {"@2ZHP", 5, 0.5f, "561 Hz"},
        {"@TRF", 6, 0.25f, "25 %"},      {"@TRF", 7, 0.5f, "OFF"},          {"@TRF0", 7, 0.51f, "ON"},
        {"@1PLP", 6, 0.0f, "LowPass"},   {"@1PLP", 6, 0.99f, "LowPass"},    {"@1PLP", 6, 1.0f, "HiPass"},
        {"@RCSMPL", 6, 0.0f, "LowPass"}, {"@RCSMPL", 6, 0.24f, "LowPass"},  {"@RCSMPL", 6, 0.25f, "HiPass"},
        {"@RCSMPL", 6, 0.74f, "HiPass"}, {"@RCSMPL", 6, 0.75f, "Bandpass"}, {"@RCSMPL", 6, 1.0f, "Bandpass"},
        {"@2PLP", 6, 0.5f, "50"},        {"@2PLP", 6, 0.125f, "12"},        {"@2ZHP", 6, 0.375f, "38"},
        {"@2ZHP", 3, 0.5f, "50 %"},      {"@2PLP", 7, 0.5f, "50 %"},        {"@OTAF", 5, 0.5f, "641 Hz"},
        {"@OTAF", 5, 1.0f, "25.09 kHz"}, {"@OTAF", 6, 0.5f, "50 %"},        {"@OTAF", 7, 0.5f, "OFF"},
        {"@OTAF", 7, 0.5001f, "ON"},     {"@OTAF", 8, 0.2499f, "LP"},       {"@OTAF", 8, 0.25f, "HP"},
        {"@OTAF", 8, 0.7499f, "HP"},     {"@OTAF", 8, 0.75f, "BP"},         {"@OTAF", 8, 1.0f, "BP"},
        {"@SH101F", 5, 0.0f, "16 Hz"},   {"@SH101F", 6, 0.5f, "50 %"},      {"@SH101F", 7, 0.0f, "0 %"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.index) + " " + std::to_string(c.value));
        // Each row adds its own module to the one rack. The value goes in as an argument and no
        // parameter is set, so the order of the rows does not matter.
        auto* module = rig.add(c.key);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(module->getParameterDisplay(c.index, c.value), c.text);
        EXPECT_EQ(module->getPluginKey(), c.key);
    }
    for (const char* key : {"@1PLP", "@RCSMPL", "@2PLP", "@2ZHP"})
    {
        SCOPED_TRACE(key);
        auto* module = rig.add(key);
        // Indices 0 to 4 come before a module's own parameters, so seven means two of its own, 5
        // and 6. The "@2PLP" row for index 7 above therefore asks past the end and still gets a
        // percentage.
        EXPECT_EQ(module->getNumParameters(), 7);
        EXPECT_EQ(module->getParameterName(5), "Cutoff");
        EXPECT_EQ(module->getParameterName(6), "");
        EXPECT_EQ(module->getParameterDefault(5), 0.5f);
        EXPECT_EQ(module->getParameterDefault(6), 0.0f);
        EXPECT_EQ(module->getParameterName(3), "Dry/Wet");
        EXPECT_TRUE(module->isResponseParameter(6));
        EXPECT_FALSE(module->isResponseParameter(3));
    }
    auto* butter = rig.add("@TRF");
    EXPECT_EQ(butter->getNumParameters(), 8);
    EXPECT_EQ(butter->getParameterName(6), "Rez");
    EXPECT_EQ(butter->getParameterName(7), "HP");
    EXPECT_EQ(butter->getParameterDefault(6), 0.5f);
    EXPECT_EQ(butter->getPluginName(), "Butter -24dB");
    EXPECT_EQ(rig.add("@2ZHP")->getPluginName(), "2-Zeroes HP");

    // The state-variable modules: names, defaults, the parameters that shape the response.
    struct Own
    {
        const char* key;
        const char* name;
        std::vector<std::string> names;
    };
    const Own owns[] = {{"@OTAF", "Zeroved Filter", {"Cutoff", "Rez", "12dB", "Mode"}},
                        {"@SH101F", "SH101 Filter", {"Cutoff", "Rez", "12dB"}}};
    for (const auto& own : owns)
    {
        SCOPED_TRACE(own.key);
        auto* module = rig.add(own.key);
        EXPECT_EQ(module->getPluginName(), own.name);
        const auto count = static_cast<std::int32_t>(own.names.size());
        // The names list holds only the parameters from index 5 up, so four names for "@OTAF" make
        // nine parameters and three for "@SH101F" make eight.
        EXPECT_EQ(module->getNumParameters(), 5 + count);
        for (std::int32_t i = 0; i < count; ++i)
        {
            EXPECT_EQ(module->getParameterName(5 + i), own.names[static_cast<std::size_t>(i)]);
            EXPECT_TRUE(module->isResponseParameter(5 + i));
            // Cutoff and Rez start in the middle; the parameters after them start at 0, which
            // "@OTAF" shows as OFF and LP.
            EXPECT_EQ(module->getParameterDefault(5 + i), i < 2 ? 0.5f : 0.0f);
        }
        EXPECT_FALSE(module->isResponseParameter(3));
        // The first index past the last parameter must answer false, just as the dry/wet at 3
        // does.
        EXPECT_FALSE(module->isResponseParameter(5 + count));
        // The range is in displayed units: notes 12 and 139 in Hz for the cutoff, and up to 100
        // percent for the resonance.
        EXPECT_NEAR(module->getParameterRange(5).first, 16.3516f, 1e-4f);
        EXPECT_NEAR(module->getParameterRange(5).second, 25087.71f, 0.01f);
        EXPECT_EQ(module->getParameterRange(6).second, 100.0f);
    }
}

TEST(FilterTexts, TypedCutoffsAndHeldTops)
{
    FilterTest::Rig rig;
    auto* onePole = rig.add<Reru::OnePoleLowpassEffect>("@1PLP");
    // Hz for the one-pole, a percentage for the RC module.
    EXPECT_NEAR(onePole->getCutoffFrequency(onePole->parseParameterText(5, "1000")), 1000.0f, 0.05f);
    // The same kind of typed text is read in each module's own unit, so "50" here is half the
    // travel and not 50 Hz.
    EXPECT_FLOAT_EQ(rig.add("@RCSMPL")->parseParameterText(5, "50"), 0.5f);
    // Value 0 is note 12, one octave above the 8.1758 Hz of note 0, hence the factor 2; value 1 is
    // note 127 + 12 = 139.
    const auto range = onePole->getParameterRange(5);
    EXPECT_NEAR(range.first, 8.1758f * 2.0f, 1e-3f);
    EXPECT_NEAR(range.second, 25087.7f, 0.1f);
    // Value 1 is note 139, held to 0.4999 of 44100 Hz (22045.6 Hz) by the one-pole.
    EXPECT_FLOAT_EQ(onePole->computeG(1.0f), static_cast<float>(std::tan(3.141592653589793 * 0.4999f)));
    EXPECT_NEAR(0.4999f * 44100.0f, 22045.6f, 0.05f);

    auto* butter = rig.add<Reru::ReruButterFilter::Engine>("@TRF0");
    const float top = butter->getCutoffFrequency(1.0f);
    EXPECT_NEAR(top, 25087.7f, 0.1f);
    // The top is 25087.7 / 44100 = 0.569 of the sample rate, past the 0.5 limit where the tangent
    // changes sign. The coefficients must come out exactly as for 21609 / 44100 = 0.49, while the
    // displayed frequency above stays unclamped.
    const auto held = Vuvazi::Dsp::computeButterCoefficients(top / 44100.0f, 0.5f, false, false, 1);
    const auto at21609 = Vuvazi::Dsp::computeButterCoefficients(21609.0f / 44100.0f, 0.5f, false, false, 1);
    EXPECT_EQ(held.a1, at21609.a1);
    EXPECT_EQ(held.b0, at21609.b0);
    // Going from value to Hz and back must return the value, so typed and shown cutoffs agree.
    EXPECT_NEAR(butter->normalizeParameterValue(5, butter->getCutoffFrequency(0.3f)), 0.3f, 1e-5f);
}

// A stored state without "pluginSettings" takes the reset values: no MIDI tuning, no offset.
TEST(FilterTexts, AStateWithoutSettingsMovesTheOnePoleCutoff)
{
    FilterTest::Rig rig;
    auto* onePole = rig.add<Reru::OnePoleLowpassEffect>("@1PLP");
    auto program = FilterTest::Rig::programState(onePole);
    // The settings must be in the saved state to begin with, or erasing them would prove nothing.
    ASSERT_TRUE(program.get("pluginSettings").is<picojson::object>());
    program.get<picojson::object>().erase("pluginSettings");
    ASSERT_TRUE(onePole->setProgramState(program, false));
    // With the offset gone, 0.5 is note 63.5: (311.13 + 329.63) / 2 = 320.38 Hz, times 1.75
    // without MIDI tuning gives 560.66 Hz. With its settings the module shows 641 Hz.
    EXPECT_EQ(onePole->getParameterDisplay(5, 0.5f), "561 Hz");
    EXPECT_NEAR(onePole->getCutoffFrequency(0.5f), 560.66f, 0.05f);
}
} // namespace

/*
 * Pins the text form of the ordinary parameter types in both directions. Display and Parsing walk
 * tables of cases over constant objects; the parsing cases also pass a current position for a type
 * to fall back on. Further tests cover stepping, index conversion, type codes and number
 * formatting under a locale with a decimal comma. Two pieces of process-wide state are involved,
 * the middle-C octave and the C locale; the tests that change them put them back, because the note
 * cases expect middle C to be C3.
 */
#include "dsp/foundation/vqParameterType.h"

#include <gtest/gtest.h>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace Duzar::Ruzave;

namespace
{
const vqParameterTypeExp frequency("Hz", nullptr, 20.0f, 20000.0f);
const vqParameterTypeExp seconds("s", nullptr, 0.0001f, 100.0f);
const vqParameterTypeFloat bipolar("%+.1f", "dB", -12.0f, 12.0f);
const vqParameterTypeFloat unipolar("%+.1f", nullptr, 0.0f, 100.0f);
const vqParameterTypeFloat unitless("%.2f", nullptr, 0.0f, 1.0f);
const vqParameterTypeBiSquared biSquared("%+.2f", nullptr, -24.0f, 24.0f);
const vqParameterTypePot pot(2, 0, 12, nullptr, "%.0f");
const vqParameterTypedB level("%+.1f", "dB", -100.0f, 12.0f);
const vqParameterTypeSec secondsType(0.0f, 10.0f);
// Positions are spread over 0 to 128, so note n sits at n/128, and 128 itself shows "-". The
// second object starts at -1, which gives the text "-" a place at the bottom.
const vqParameterTypeNote note(nullptr, 0, 128);
const vqParameterTypeNote noteWithNone(nullptr, -1, 128);
const vqParameterTypeString mode("Off|Low|High", -1);
const vqParameterTypeString noOptions(nullptr, 0);
const vqParameterTypePan pan("LCR", nullptr, 0.0f, 200.0f);
const vqParameterTypeOnOff onOff;
const vqParameterTypeInt count("%d", nullptr, 0, 100, 10);
const vqParameterTypeOff123 channel("OMNI", nullptr, 0, 16, 4);

std::string valueText(const vqParameterType& type, float x)
{
    char text[72];
    type.valueToText(text, sizeof text, x);
    return text;
}

std::string fullText(const vqParameterType& type, float x)
{
    char text[72];
    type.valueWithUnitText(text, sizeof text, x);
    return text;
}

// Finds the position of a round value for the display cases, which thus lean on the type's own
// inverse; Parsing compares positions with closed formulas instead.
float normalisedOf(const vqParameterTypeExp& type, float value)
{
    return type.valueToNormalised(value);
}
} // namespace

TEST(ParameterTypes, Display)
{
    struct Case
    {
        const char* label;
        const vqParameterType& type;
        float x;
        const char* value;
        const char* withUnit; // null: not checked
    };
    // The dB type follows 40·log10(x) + 12: 0.25 gives −24.08 + 12, shown as -12.1, and
    // 10^(−12/40), about 0.501, gives 0 dB. The bi-squared type squares the distance from the
    // middle: 0.25 is half-way down, so −24·0.5² = −6. The pot shows 2^6 = 64 at the middle of 0
    // to 12.
    const Case cases[] = {
        {"Exp at 0", frequency, 0.0f, "20.0", "20.0 Hz"},
        {"Exp at 1", frequency, 1.0f, "20.0", "20.0 kHz"},
        {"Exp 1500 Hz", frequency, normalisedOf(frequency, 1500.0f), "1.50", "1.50 kHz"},
        {"Exp 2.5 ms", seconds, normalisedOf(seconds, 0.0025f), "2.50", "2.50 ms"},
        {"Float -12..12 at 0.5", bipolar, 0.5f, "0.0", "0.0 dB"},
        {"Float -12..12 at 0.25", bipolar, 0.25f, "-6.0", nullptr},
        {"Float 0..100 keeps its sign", unipolar, 0.0f, "+0.0", nullptr},
        {"no unit ends with a blank", unitless, 1.0f, "1.00", "1.00 "},
        {"BiSquared at 0.25", biSquared, 0.25f, "-6.00", nullptr},
        {"BiSquared at 0.5", biSquared, 0.5f, "0.00", nullptr},
        {"Pot at 0.5", pot, 0.5f, "64", nullptr},
        {"dB at 0", level, 0.0f, "-Inf", "-Inf dB"},
        {"dB at 1", level, 1.0f, "+12.0", "+12.0 dB"},
        {"dB at 0 dB", level, std::pow(10.0f, -12.0f / 40.0f), "0.0", nullptr},
        {"dB a quarter", level, 0.25f, "-12.1", nullptr},
        {"Sec at 0.01", secondsType, 0.01f, "5", "5 ms"},
        {"Sec at 0", secondsType, 0.0f, "0", "0 ms"},
        {"Sec at 1", secondsType, 1.0f, "10.0", "10.0 s"},
        {"Note 60", note, 60.0f / 128.0f, "C3", nullptr},
        {"Note 73", note, 73.0f / 128.0f, "C#4", nullptr},
        {"Note 0", note, 0.0f, "C-2", nullptr},
        {"Note 128", note, 1.0f, "-", nullptr},
        {"Note -1", noteWithNone, 0.0f, "B-3", nullptr},
        {"String 0", mode, 0.0f, "Off", nullptr},
        {"String 0.5", mode, 0.5f, "Low", nullptr},
        {"String 1", mode, 1.0f, "High", nullptr},
        {"String without options", noOptions, 0.0f, "", ""},
        {"Pan 0", pan, 0.0f, "L 100", nullptr},
        {"Pan 0.5", pan, 0.5f, "<C>", nullptr},
        {"Pan 0.75", pan, 0.75f, "R 50", nullptr},
        {"OnOff 0.5", onOff, 0.5f, "Off", nullptr},
        {"OnOff 0.51", onOff, 0.51f, "On", nullptr},
        {"Int 0.42", count, 0.42f, "42", nullptr},
        {"Off123 lowest", channel, 0.0f, "OMNI", nullptr},
        {"Off123 top", channel, 1.0f, "16", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(valueText(c.type, c.x), c.value);
        if (c.withUnit != nullptr)
        {
            EXPECT_EQ(fullText(c.type, c.x), c.withUnit);
        }
    }
}

TEST(ParameterTypes, Parsing)
{
    const float ln1000 = std::log(1000.0f);
    // Differs from the position that any readable text here leads to, so 0.3 in the answer means
    // the text was refused.
    const float keep = 0.3f;
    // A range from 0 starts its exponential part at max·0.0008685113.
    const float secondsMin = 10.0f * 0.0008685113f;
    struct Case
    {
        const char* label;
        const vqParameterType& type;
        const char* text;
        float expected;
    };
    // In "1k5" the letter stands for the decimal point, so the ratio is 1500/20 = 75. A bare "5"
    // lies below 20 Hz and is taken as 5 kHz, while "50000" lies above the top and is taken as 50
    // Hz. The divisor 7.04873 is ln(1/0.0008685113), so the clamped 20 s lands at about 1. Pan
    // "-50" gives (−50 + 100) / 200 = 0.25. The octave 2147483647 would overflow a 32-bit
    // multiplication by 12, yet has to end at the top.
    const Case cases[] = {
        {"Exp 1k", frequency, "1k", std::log(50.0f) / ln1000},
        {"Exp 1k5", frequency, "1k5", std::log(75.0f) / ln1000},
        {"Exp comma", frequency, "2,5 kHz", std::log(125.0f) / ln1000},
        {"Exp 5 means 5 kHz", frequency, "5", std::log(250.0f) / ln1000},
        {"Exp 50000 means 50 Hz", frequency, "50000", std::log(2.5f) / ln1000},
        {"Exp 0 keeps", frequency, "0", keep},
        {"Exp abc keeps", frequency, "abc", keep},
        {"Exp empty keeps", frequency, "", keep},
        {"Exp tiny is min", frequency, "1u", 0.0f},
        {"Float 6", bipolar, "6", 0.75f},
        {"Float 1.5", bipolar, "1.5", 13.5f / 24.0f},
        {"Float clamped", bipolar, "100", 1.0f},
        {"Float unreadable keeps", bipolar, "x", keep},
        {"Float inf keeps", bipolar, "inf", keep},
        {"Float nan keeps", bipolar, "nan", keep},
        {"dB -200", level, "-200", 0.0f},
        {"dB +20", level, "+20", 1.0f},
        {"dB 0", level, "0", std::pow(10.0f, -12.0f / 40.0f)},
        {"Sec 250ms", secondsType, "250ms", std::log(0.25f / secondsMin) / 7.04873f},
        {"Sec 0.005 on the linear start", secondsType, "0.005", 0.01f},
        {"Sec -1", secondsType, "-1", 0.0f},
        {"Sec 20 clamped", secondsType, "20", std::log(10.0f / secondsMin) / 7.04873f},
        {"Note C#4", note, "C#4", 73.0f / 128.0f},
        {"Note c3", note, "  c3", 60.0f / 128.0f},
        {"Note Db3", note, "Db3", 61.0f / 128.0f},
        {"Note C-1", note, "C-1", 12.0f / 128.0f},
        {"Note G9 clamped", note, "G9", 1.0f},
        {"Note 60", note, "60", 60.0f / 128.0f},
        {"Note -", note, "-", 1.0f},
        {"Note - with a none position", noteWithNone, "-", 0.0f},
        {"Note x keeps", note, "x", keep},
        {"Note huge octave", note, "C2147483647", 1.0f},
        {"String lo", mode, "lo", 0.5f},
        {"String HIGH", mode, "HIGH", 1.0f},
        {"String blanks", mode, "  o f f", 0.0f},
        {"String x keeps", mode, "x", keep},
        {"String without options keeps", noOptions, "Low", keep},
        {"Pan R 50", pan, "R 50", 0.75f},
        {"Pan -50", pan, "-50", 0.25f},
        {"Pan L 50", pan, "L 50", 0.25f},
        {"Pan l100", pan, "l100", 0.0f},
        {"Pan bare 50", pan, "50", 0.75f},
        {"Pan +25", pan, "+25", 0.625f},
        {"Pan centre", pan, "<C>", 0.5f},
        {"Pan beyond", pan, "R 500", 1.0f},
        {"OnOff on", onOff, "on", 1.0f},
        {"OnOff 1", onOff, "1", 1.0f},
        {"OnOff no", onOff, "no", 0.0f},
        {"OnOff None", onOff, "None", 0.0f},
        {"OnOff yes", onOff, "yes", 1.0f},
        {"OnOff TRUE", onOff, " TRUE", 1.0f},
        {"OnOff false", onOff, "false", 0.0f},
        {"OnOff Off", onOff, "Off", 0.0f},
        {"OnOff 0", onOff, "0", 0.0f},
        {"OnOff empty", onOff, "", 0.0f},
        {"OnOff null", onOff, nullptr, 0.0f},
        {"Int 42", count, "42", 0.42f},
        {"Int clamped", count, "500", 1.0f},
        {"Int x keeps", count, "x", keep},
        {"Off123 5", channel, "5", 5.0f / 16.0f},
        {"Off123 word is lowest", channel, "OMNI", 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        EXPECT_NEAR(c.type.textToNormalised(c.text, keep), c.expected, 1e-5f);
    }
    // Checks the value rather than the position, so an error shared by the formula above and the
    // parser still shows.
    EXPECT_NEAR(secondsType.normalisedToValue(secondsType.textToNormalised("250ms", 0.0f)), 0.25f, 1e-5f);
    EXPECT_NEAR(secondsType.normalisedToValue(secondsType.textToNormalised("20", 0.0f)), 10.0f, 1e-4f);
}

TEST(ParameterTypes, StepsIndexesAndCodes)
{
    EXPECT_EQ(bipolar.stepNormalised(3, vqParameterType::stepCoarse, 0.9f), 1.0f);
    EXPECT_FLOAT_EQ(bipolar.stepNormalised(1, 0, 0.5f), 0.505f);
    EXPECT_EQ(bipolar.stepNormalised(-30, vqParameterType::stepCoarse, 0.5f), 0.0f);
    // The coarse step given to the constructor is 10 on a range of 100, so 0.2 + 3·0.1 = 0.5; a
    // fine step is one unit, 0.01.
    EXPECT_FLOAT_EQ(count.stepNormalised(3, vqParameterType::stepCoarse, 0.2f), 0.5f);
    EXPECT_FLOAT_EQ(count.stepNormalised(3, 0, 0.2f), 0.23f);
    // INT32_MAX steps of 10 do not fit in 32 bits, so the result must be limited rather than wrap
    // to a negative position.
    EXPECT_EQ(count.stepNormalised(INT32_MAX, vqParameterType::stepCoarse, 0.5f), 1.0f);

    EXPECT_EQ(channel.normalisedToIndex(0.5f), 8);
    EXPECT_EQ(channel.indexToNormalised(-3), 0.0f);
    EXPECT_EQ(channel.indexToNormalised(17), 1.0f);
    EXPECT_EQ(count.normalisedToIndex(std::nanf("")), 0);
    // Converting a float beyond the integer range is undefined in C++, so the limit has to apply
    // before the conversion.
    EXPECT_EQ(count.normalisedToIndex(1.0e30f), 100);

    int32_t n = -1;
    const char* const* options = mode.getOptions(&n);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(options[2], "High");
    EXPECT_EQ(mode.getStepCount(), 2);
    // The count still holds 3 here, so 0 shows that a type without options writes it as well.
    EXPECT_EQ(bipolar.getOptions(&n), nullptr);
    EXPECT_EQ(n, 0);

    struct Code
    {
        const vqParameterType& type;
        int32_t code;
    };
    // Plain numbers instead of the named constants, so renumbering the codes makes this test fail.
    const Code codes[] = {{bipolar, 1},   {biSquared, 3},   {pot, 5},    {level, 6},
                          {frequency, 8}, {secondsType, 9}, {count, 10}, {pan, 13},
                          {onOff, 14},    {channel, 15},    {note, 16},  {mode, 17}};
    for (const auto& c : codes)
        EXPECT_EQ(c.type.getTypeCode(), c.code);
    EXPECT_EQ(onOff.getStepCount(), 1);
    EXPECT_TRUE(level.getFlag());
}

TEST(ParameterTypes, MiddleCOctaveSetting)
{
    vqParameterTypeNote::setMiddleCOctave(0);
    EXPECT_EQ(valueText(note, 60.0f / 128.0f), "60");
    // The octave changes the name only: note 60 stays at 60/128 and is now called C5.
    vqParameterTypeNote::setMiddleCOctave(5);
    EXPECT_EQ(valueText(note, 60.0f / 128.0f), "C5");
    EXPECT_NEAR(note.textToNormalised("C5", 0.0f), 60.0f / 128.0f, 1e-6f);
    // The setting is shared by all note objects, and the other cases expect C3. The EXPECT checks
    // above carry on after a failure, so this line is still reached.
    vqParameterTypeNote::setMiddleCOctave(3);
    EXPECT_EQ(valueText(note, 60.0f / 128.0f), "C3");
}

namespace
{
/** Switches the process to a locale with a decimal comma, as a host may; when none is
    installed, one is compiled into a temporary folder. Restores the previous locale. */
class CommaLocale
{
public:
    CommaLocale() : saved(currentLocale())
    {
        if (trySystemLocales()) return;
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + folder.path().string() + "/de_DE.UTF-8' > /dev/null 2>&1";
        // A non-zero exit alone does not count as failure: localedef can report warnings and still
        // write the locale, so the folder decides.
        if (std::system(command.c_str()) != 0 && !std::filesystem::exists(folder.path() / "de_DE.UTF-8"))
            return;
        const std::string localePath = folder.path().string();
        // The variable must be set before the second attempt, because the C library looks up
        // compiled locales in that folder.
        TestSupport::ScopedEnv path("LOCPATH", localePath.c_str());
        active = trySystemLocales();
    }
    // Runs before the members are destroyed, so the saved name is still valid and the process has
    // left the temporary locale when its folder goes.
    ~CommaLocale() { std::setlocale(LC_ALL, saved.c_str()); }

    bool active = false;

private:
    // Copies the name, because a later setlocale call may overwrite the string it returned.
    static std::string currentLocale()
    {
        const char* name = std::setlocale(LC_ALL, nullptr);
        return name != nullptr ? name : "C";
    }
    bool trySystemLocales()
    {
        // A name can be accepted and still use a decimal point, so the separator is checked after
        // the switch; for the same reason a search without success puts the saved locale back.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
            if (std::setlocale(LC_ALL, name) != nullptr && std::localeconv()->decimal_point[0] == ',')
                return active = true;
        std::setlocale(LC_ALL, saved.c_str());
        return false;
    }

    std::string saved;
    TestSupport::TempFolder folder;
};
} // namespace

TEST(ParameterTypes, NumbersUseTheCLocaleWhateverTheHostSet)
{
    CommaLocale locale;
    if (!locale.active) GTEST_SKIP() << "no locale with a decimal comma could be set";
    char host[16];
    std::snprintf(host, sizeof host, "%.1f", 1.5);
    EXPECT_STREQ(host, "1,5"); // the host's own formatting does change
    EXPECT_EQ(valueText(unitless, 0.5f), "0.50");
    // A parser that followed the locale would stop at the point and read 1, giving 13/24 instead
    // of 13.5/24.
    EXPECT_NEAR(bipolar.textToNormalised("1.5", 0.0f), 13.5f / 24.0f, 1e-6f);
    EXPECT_NEAR(count.textToNormalised("42", 0.0f), 0.42f, 1e-6f);
}

/*
 * Runs two tables of cases, one through the functions that turn a value into display text and one
 * through the parser that reads a number at the start of a text. A formatting case carries a
 * callable, so functions with different arguments share one loop. A parsing case gives the
 * expected number, or none, and the text that must be left after it. Both loops trace the case, so
 * a failure names its row.
 */
#include "framework/modules/ValueFormatters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

using namespace Vuvazi;

TEST(ValueFormatters, Texts)
{
    struct Case
    {
        const char* name;
        std::function<std::string()> format;
        const char* text;
    };
    // The rows sit on the edges. ON starts above 0.5. A balance of 0.25 reads as 75 to 25 percent,
    // and 0.005 still counts as fully left. The unit is picked before rounding: 999.6 is below
    // 1000 and so becomes "1000 Hz", while 1000 itself becomes "1.00 kHz".
    const Case cases[] = {
        {"on/off 0.5", [] { return formatOnOff(0.5f); }, "OFF"},
        {"on/off 0.51", [] { return formatOnOff(0.51f); }, "ON"},
        {"balance 0", [] { return formatBalance(0.0f); }, "L"},
        {"balance 1", [] { return formatBalance(1.0f); }, "R"},
        {"balance 0.5", [] { return formatBalance(0.5f); }, "C"},
        {"balance 0.25", [] { return formatBalance(0.25f); }, "75:25"},
        {"balance 0.005", [] { return formatBalance(0.005f); }, "L"},
        {"balance 0.015", [] { return formatBalance(0.015f); }, "98:02"},
        {"balance 0.99", [] { return formatBalance(0.99f); }, "01:99"},
        {"balance NaN", [] { return formatBalance(std::nanf("")); }, "C"},
        {"time 0.0123", [] { return formatTime(0.0123f); }, "12.3 ms"},
        {"time 0.25", [] { return formatTime(0.25f); }, "250 ms"},
        {"time 1.5", [] { return formatTime(1.5f); }, "1.50 s"},
        {"frequency 440.4", [] { return formatFrequency(440.4f); }, "440 Hz"},
        {"frequency 999.6", [] { return formatFrequency(999.6f); }, "1000 Hz"},
        {"frequency 1000", [] { return formatFrequency(1000.0f); }, "1.00 kHz"},
        {"frequency negative", [] { return formatFrequency(-20.0f); }, "0 Hz"},
        {"frequency NaN", [] { return formatFrequency(std::nanf("")); }, "0 Hz"},
        {"decibels", [] { return formatDecibels(-6.02f); }, "-6.0 dB"},
        {"two decimals", [] { return formatTwoDecimals(0.256f); }, "0.26"},
        {"range 0.5 of 0..10", [] { return formatRangeValue(0.5f, 0.0f, 10.0f); }, "5"},
        {"range 0.25 of -12..12", [] { return formatRangeValue(0.25f, -12.0f, 12.0f); }, "-6"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.format(), c.text);
    }
}

TEST(ValueFormatters, ALeadingNumberIsADecimalNumberAndWhatFollowsIt)
{
    struct Case
    {
        const char* text;
        std::optional<double> number;
        const char* rest;
    };
    const Case cases[] = {
        {"  -6.5 dB ", -6.5, "dB"},
        {"+7st", 7.0, "st"},
        {"1e3", 1000.0, ""},
        {".5", 0.5, ""},
        {"75:25", 75.0, ":25"},
        // No hexadecimal number: its "0" is the number and the rest is what follows it.
        {"0x1p", 0.0, "x1p"},
        {"+-5", std::nullopt, ""},
        {"- 5", std::nullopt, ""},
        {"nan", std::nullopt, ""},
        {"inf dB", std::nullopt, ""},
        {"1e99999", std::nullopt, ""},
        {"dB", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // Starts with a text that no case expects, so a parser that finds a number but forgets to
        // set the rest fails.
        std::string_view rest = "untouched";
        const auto number = readLeadingNumber(c.text, rest);
        ASSERT_EQ(number.has_value(), c.number.has_value());
        // Without a number the rest is not compared; those rows leave their third column empty
        // only to fill it.
        if (!number) continue;
        EXPECT_EQ(*number, *c.number);
        EXPECT_EQ(rest, c.rest);
    }
}

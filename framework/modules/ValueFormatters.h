#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Vuvazi
{
/** "OFF" up to 0.5, "ON" above. */
std::string formatOnOff(float x);
/** "L", "C", "R" or left:right percentages such as "75:25". */
std::string formatBalance(float x);
/** Seconds as "12.3 ms", "250 ms" or "1.50 s". */
std::string formatTime(float x);
/** Hertz as "440 Hz" or "1.00 kHz". */
std::string formatFrequency(float x);
/** "-6.0 dB". */
std::string formatDecibels(float x);
/** "0.25". */
std::string formatTwoDecimals(float x);
/** A 0..1 value mapped onto whole steps of minimum..maximum. */
std::string formatRangeValue(float x, float minimum, float maximum);

// Typed texts read back by the laws above. Each reader accepts what its formatter writes (the
// unit may be left out, letters in either case, spaces around), and nothing else: a text it
// cannot read gives no value, so that a host leaves the parameter as it was.

/** The text without the white space around it. */
std::string_view trimmedText(std::string_view text);
/** Whether the texts are the same but for the case of their letters. */
bool sameLetters(std::string_view a, std::string_view b);
/** The finite decimal number at the start of the text (white space and a '+' before it allowed),
    and in rest what follows it, without the white space around; nothing when the text does not
    start with one. */
std::optional<double> readLeadingNumber(std::string_view text, std::string_view& rest);
/** A number as the whole text, or followed by unit (compared without case); a unit may be
    written with or without the space before it. */
std::optional<double> readNumberWithUnit(std::string_view text, std::string_view unit);
/** "ON" as 1, "OFF" as 0 (any case). */
std::optional<float> readOnOff(std::string_view text);
/** The 0..1 value of "L", "C", "R" or "75:25" (left:right); the parts need not add to 100. */
std::optional<float> readBalance(std::string_view text);
/** Decibels of "-6.0 dB" or "-6"; "-oo" and "-inf" as minus infinity. */
std::optional<double> readDecibels(std::string_view text);
/** The number of "50 %" or "50". */
std::optional<double> readPercent(std::string_view text);
} // namespace Vuvazi

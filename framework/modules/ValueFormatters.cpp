/*
 * Writes parameter values as display text and reads typed text back into values. The readers share
 * one path: white space is trimmed, a leading number is parsed, and what follows must be empty or
 * the expected unit. Special words such as L or -inf are compared before any number is tried. Text
 * that does not fit gives nullopt instead of a default, and the views returned point into the
 * caller's characters.
 */
#include "framework/modules/ValueFormatters.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace Vuvazi
{
std::string formatOnOff(float x)
{
    return x <= 0.5f ? "OFF" : "ON";
}

std::string formatBalance(float x)
{
    // Rounded in single precision, ties to even: 0.015 shows as 98:02, 0.005 as L.
    const float scaled = x * 100.0f;
    // Infinity, NaN and a product that overflows show as C; the clamp on the next line keeps the
    // cast to int in range.
    if (!std::isfinite(scaled)) return "C";
    const float rounded = std::nearbyint(std::fmax(-1.0e6f, std::fmin(scaled, 1.0e6f)));
    const int a = static_cast<int>(rounded);
    if (a == 0) return "L";
    if (a == 100) return "R";
    if (a == 50) return "C";
    return fmt::format("{:02d}:{:02d}", 100 - a, a);
}

// The unit is chosen before rounding: 0.0123 gives 12.3 ms, 0.25 gives 250 ms, and 0.9996 still
// gives 1000 ms, not 1.00 s.
std::string formatTime(float x)
{
    if (x < 0.02f) return fmt::format("{:.1f} ms", x * 1000.0f);
    if (x < 1.0f) return fmt::format("{:.0f} ms", x * 1000.0f);
    return fmt::format("{:.2f} s", x);
}

std::string formatFrequency(float x)
{
    if (x >= 1000.0f) return fmt::format("{:.2f} kHz", x * 0.001f);
    // A negative or NaN value has no unsigned display; it shows as 0.
    const float rounded = x + 0.5f;
    const unsigned hz = rounded >= 1.0f ? static_cast<unsigned>(rounded) : 0u;
    return fmt::format("{} Hz", hz);
}

std::string formatDecibels(float x)
{
    return fmt::format("{:.1f} dB", x);
}

std::string formatTwoDecimals(float x)
{
    return fmt::format("{:.2f}", x);
}

std::string_view trimmedText(std::string_view text)
{
    // The cast matters: isspace is undefined for a negative char, which bytes above 127 can be.
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool sameLetters(std::string_view a, std::string_view b)
{
    // The size test comes first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) {
                                                  return std::tolower(static_cast<unsigned char>(x)) ==
                                                         std::tolower(static_cast<unsigned char>(y));
                                              });
}

std::optional<double> readLeadingNumber(std::string_view text, std::string_view& rest)
{
    text = trimmedText(text);
    // from_chars takes a minus sign but neither a plus sign nor leading white space, so both are
    // removed beforehand.
    if (!text.empty() && text.front() == '+')
    {
        text.remove_prefix(1);
        // One sign only: the reader below takes a '-' of its own.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    double x = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), x);
    // from_chars also reads words such as inf and nan, which the finite test turns away; rest is
    // left untouched on failure.
    if (error != std::errc() || !std::isfinite(x)) return std::nullopt;
    rest = trimmedText(text.substr(static_cast<std::size_t>(end - text.data())));
    return x;
}

namespace
{
std::optional<int> wholeNumber(std::string_view text)
{
    text = trimmedText(text);
    int n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The number must reach the end of the text, so 75x is refused; a minus sign passes here and
    // is left to the caller to check.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}
} // namespace

std::optional<double> readNumberWithUnit(std::string_view text, std::string_view unit)
{
    std::string_view rest;
    const auto x = readLeadingNumber(text, rest);
    if (!x) return std::nullopt;
    if (rest.empty() || sameLetters(rest, trimmedText(unit))) return x;
    return std::nullopt;
}

std::optional<float> readOnOff(std::string_view text)
{
    text = trimmedText(text);
    if (sameLetters(text, "ON")) return 1.0f;
    if (sameLetters(text, "OFF")) return 0.0f;
    return std::nullopt;
}

std::optional<float> readBalance(std::string_view text)
{
    text = trimmedText(text);
    if (sameLetters(text, "L")) return 0.0f;
    if (sameLetters(text, "C")) return 0.5f;
    if (sameLetters(text, "R")) return 1.0f;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto left = wholeNumber(text.substr(0, colon));
    const auto right = wholeNumber(text.substr(colon + 1));
    if (!left || !right || *left < 0 || *right < 0 || *left + *right == 0) return std::nullopt;
    // The share of the right part in the sum: 75:25 gives 25 / 100 = 0.25 and 1:3 gives 3 / 4 =
    // 0.75. A sum of 0 was refused above, as it would divide by zero.
    return static_cast<float>(static_cast<double>(*right) / static_cast<double>(*left + *right));
}

std::optional<double> readDecibels(std::string_view text)
{
    const std::string_view bare = trimmedText(text);
    // These must be matched before the number reader, which gives no value for infinity.
    for (const std::string_view silence : {"-oo", "-oo dB", "-inf", "-inf dB"})
        if (sameLetters(bare, silence)) return -std::numeric_limits<double>::infinity();
    return readNumberWithUnit(text, "dB");
}

std::optional<double> readPercent(std::string_view text)
{
    return readNumberWithUnit(text, "%");
}

std::string formatRangeValue(float x, float minimum, float maximum)
{
    // Adding 0.5 before trunc rounds to the nearest step counted from minimum: for 0 to 10, 0.26
    // becomes trunc(3.1) = 3.
    return fmt::format("{}", std::trunc((maximum - minimum) * x + 0.5f) + minimum);
}
} // namespace Vuvazi

#pragma once

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>

// The number syntax of Scala ".scl" text, shared by every reader of those files: the framework's
// tuning scale and the DSP library's tuning blocks read pitch lines the same way. Header only, so
// that a reader needs no more than this file.
namespace Vuvazi::ScalaText
{
inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/** Reads a decimal integer the way "%d" does: leading white space, an optional sign, digits.
    False (p unchanged) when there is none or it does not fit an int. */
inline bool scanInt(const char*& p, const char* end, int& out)
{
    const char* at = p;
    while (at < end && isSpace(*at))
        ++at;
    if (at < end && *at == '+') ++at;
    long long value = 0;
    const auto result = std::from_chars(at, end, value);
    if (result.ec != std::errc() || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(value);
    p = result.ptr;
    return true;
}

/** Reads a number the way "%f" does, independent of the process locale. */
inline bool scanFloat(const char* p, const char* end, float& out)
{
    while (p < end && isSpace(*p))
        ++p;
    if (p < end && *p == '+') ++p;
    const auto result = std::from_chars(p, end, out);
    return result.ec == std::errc();
}

/** One pitch of a scale: a value in cents, or the ratio numerator / denominator. */
struct Pitch
{
    bool inCents = false;
    float cents = 0.0f;
    int numerator = 1;
    int denominator = 1;
};

/** A pitch line: with a '.' it is a value in cents, otherwise a ratio "n/d" or a whole number n
    meaning n/1. False when the line holds no such pitch, the cents are not finite or either
    number of a ratio is not above 0; whatever follows the pitch is a comment. */
inline bool readPitch(std::string_view line, Pitch& out)
{
    const char* p = line.data();
    const char* end = line.data() + line.size();
    if (line.find('.') != std::string_view::npos)
    {
        float cents = 0.0f;
        if (!scanFloat(p, end, cents) || !std::isfinite(cents)) return false;
        out = Pitch{true, cents, 1, 1};
        return true;
    }
    int numerator = 0;
    int denominator = 1;
    if (!scanInt(p, end, numerator)) return false;
    if (line.find('/') != std::string_view::npos)
    {
        if (p >= end || *p != '/') return false;
        ++p;
        if (!scanInt(p, end, denominator)) return false;
    }
    if (numerator <= 0 || denominator <= 0) return false;
    out = Pitch{false, 0.0f, numerator, denominator};
    return true;
}
} // namespace Vuvazi::ScalaText

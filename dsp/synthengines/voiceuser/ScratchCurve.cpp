/*
 * Builds scratch curves from text, writes them back as text and manages their memory. A curve is
 * one block in which the points follow the count directly, so a curve object is usable only inside
 * a block that create() made. parse() reads the count, takes a zeroed block from create() and
 * fills it number by number; toText() goes the other way with four decimals at most.
 */
#include "dsp/synthengines/voiceuser/ScratchCurve.h"

#include "dsp/foundation/ParameterText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

namespace Duzar::Ruzave
{
namespace
{
bool endsToken(char c)
{
    return c == ',' || c == '\n';
}

bool skippedAfterToken(char c)
{
    return c == '\n' || c == ' ' || c == ',' || c == 't';
}

/** Reads the next token from [p, end) and moves p past it and what follows it; 0 when it does
    not read as a finite number. */
float nextNumber(const char*& p, const char* end)
{
    char token[ScratchCurve::maxTokenLength + 1];
    size_t n = 0;
    // Stopping at the length limit leaves room in the buffer for the terminator.
    while (p < end && !endsToken(*p) && n < ScratchCurve::maxTokenLength)
        token[n++] = *p++;
    token[n] = 0;
    while (p < end && skippedAfterToken(*p))
        ++p;
    float value = 0.0f;
    if (!ParameterText::readFloat(token, value)) return 0.0f;
    return value;
}

/** "%.4f" with at most three trailing zeros dropped. */
void appendNumber(std::string& out, float value)
{
    char digits[64];
    // Unlike printf, to_chars ignores the locale, so the decimal separator is always a point. The
    // largest float needs 39 digits before it, which fits the buffer.
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 4);
    size_t length = size_t(result.ptr - digits);
    // 0.5 is written "0.5000" and becomes "0.5"; the limit of three keeps one digit after the
    // point, as in "1.0".
    for (int dropped = 0; dropped < 3 && length > 0 && digits[length - 1] == '0'; ++dropped)
        --length;
    out.append(digits, length);
}
} // namespace

ScratchCurve* ScratchCurve::create(int32_t count)
{
    if (count < 1 || count > maxPoints) return nullptr;
    const size_t bytes = size_t(count) * sizeof(ScratchPoint) + spareBytes;
    void* block = ::operator new(bytes);
    std::memset(block, 0, bytes);
    auto* curve = new (block) ScratchCurve;
    curve->count = count;
    return curve;
}

// Frees the raw block without a destructor call, which the plain count and points do not need.
// Null is accepted.
void ScratchCurve::destroy(ScratchCurve* curve)
{
    ::operator delete(static_cast<void*>(curve));
}

ScratchCurve* ScratchCurve::parse(const char* text, size_t size)
{
    if (text == nullptr) return nullptr;
    const char* p = text;
    const char* end = text + (size > 0 ? strnlen(text, size) : std::strlen(text));
    // Rounds to the nearest whole number: 2.6 becomes 3, and an unreadable count becomes 0 and is
    // refused. The range is checked as double, before a huge value could overflow the integer.
    const double declared = std::trunc(double(nextNumber(p, end)) + 0.5);
    if (declared < 1.0 || declared > double(maxPoints)) return nullptr;
    ScratchCurve* curve = create(int32_t(declared));
    ScratchPoint* points = curve->points();
    for (int32_t i = 0; i < curve->count; ++i)
    {
        points[i].time = nextNumber(p, end);
        points[i].value = nextNumber(p, end);
        points[i].slope = nextNumber(p, end);
    }
    return curve;
}

std::string ScratchCurve::toText() const
{
    std::string out = std::to_string(count) + "\n";
    const ScratchPoint* p = points();
    for (int32_t i = 0; i < count; ++i)
    {
        appendNumber(out, p[i].time);
        out += ", ";
        appendNumber(out, p[i].value);
        out += ", ";
        appendNumber(out, p[i].slope);
        if (i + 1 < count) out += "\r\n";
    }
    return out;
}

bool ScratchCurve::isFinite() const
{
    const ScratchPoint* p = points();
    for (int32_t i = 0; i < count; ++i)
        if (!std::isfinite(p[i].time) || !std::isfinite(p[i].value) || !std::isfinite(p[i].slope))
            return false;
    return true;
}
} // namespace Duzar::Ruzave

/*
 * Formats and parses parameter text independently of the process locale. Printing switches the
 * calling thread to a shared C locale for the length of one call, while reading passes that locale
 * directly to the library. The number formatters print in full into a local buffer, tidy the sign
 * and only then cut through copy(), which, like append(), leaves a terminated result whenever
 * there is room for one byte.
 */
#include "dsp/foundation/ParameterText.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

namespace Duzar::Ruzave::ParameterText
{
namespace
{
locale_t cLocale()
{
    // Created once, on first use, and kept for the life of the process, so no scope can outlive
    // it.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

/** Switches the calling thread (only) to the C locale for its lifetime. */
class CLocaleScope
{
public:
    // uselocale() answers the locale it replaces, which the destructor puts back; nested scopes
    // therefore unwind correctly.
    CLocaleScope() : previous(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(previous); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous;
};
} // namespace

void format(char* text, size_t size, const char* pattern, ...)
{
    if (text == nullptr || size == 0) return;
    text[0] = 0;
    if (pattern == nullptr) return;
    CLocaleScope scope;
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, size, pattern, args);
    va_end(args);
}

void formatList(char* text, size_t size, const char* pattern, va_list args)
{
    if (text == nullptr || size == 0) return;
    text[0] = 0;
    if (pattern == nullptr) return;
    CLocaleScope scope;
    std::vsnprintf(text, size, pattern, args);
}

namespace
{
// Room for any number the types print ("%.3f" of the largest float is 43 characters).
constexpr size_t fullNumberSize = 160;
} // namespace

void formatNumber(char* text, size_t size, const char* pattern, double value, bool unsignedZero)
{
    char full[fullNumberSize];
    format(full, sizeof full, pattern, value);
    // The sign is judged on the whole number: -0.004 under "%.3f" with a size of 5 gives "-0.0".
    // Judged after the cut, the 4 would be gone and the sign lost with it.
    if (unsignedZero) removeSignOfZero(full);
    copy(text, size, full);
}

void formatIndex(char* text, size_t size, const char* pattern, int32_t index, bool unsignedZero)
{
    char full[fullNumberSize];
    format(full, sizeof full, pattern, index);
    if (unsignedZero) removeSignOfZero(full);
    copy(text, size, full);
}

void copy(char* text, size_t size, const char* source)
{
    if (text == nullptr || size == 0) return;
    size_t n = 0;
    if (source != nullptr)
        for (; n + 1 < size && source[n] != 0; ++n)
            text[n] = source[n];
    text[n] = 0;
}

void append(char* text, size_t size, const char* source)
{
    if (text == nullptr || size == 0) return;
    // The search stops at size - 1, so at least one byte is left for copy() to terminate, even
    // when text had no terminator within its bound.
    const size_t used = strnlen(text, size - 1);
    copy(text + used, size - used, source);
}

bool readFloat(const char* text, float& value, const char** end)
{
    if (end != nullptr) *end = text;
    if (text == nullptr) return false;
    char* stop = nullptr;
    const double v = strtod_l(text, &stop, cLocale());
    // A reading too large for a double comes back infinite, so "1e999" is refused, whereas "1e300"
    // is finite and becomes FLT_MAX. On refusal value is untouched and end stays at the start of
    // text.
    if (stop == text || !std::isfinite(v)) return false;
    value = float(std::clamp(v, double(-FLT_MAX), double(FLT_MAX)));
    if (end != nullptr) *end = stop;
    return true;
}

bool readInt(const char* text, int32_t& value, const char** end)
{
    if (end != nullptr) *end = text;
    if (text == nullptr) return false;
    char* stop = nullptr;
    const long long v = strtoll_l(text, &stop, 10, cLocale());
    if (stop == text) return false;
    // strtoll_l() itself stops at the ends of long long, so longer digit strings still land on the
    // right end here: "99999999999" gives 2147483647.
    value = int32_t(
        std::clamp<long long>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    if (end != nullptr) *end = stop;
    return true;
}

void removeSignOfZero(char* text)
{
    if (text == nullptr || (text[0] != '-' && text[0] != '+') || text[1] != '0') return;
    // Any later digit 1 … 9 keeps the sign, even one in a unit after the number: "-0.05" stays,
    // "-0.00 dB" loses its minus.
    for (const char* p = text + 2; *p != 0; ++p)
        if (*p >= '1' && *p <= '9') return;
    std::memmove(text, text + 1, std::strlen(text + 1) + 1);
}

int32_t truncateToInt(double x)
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(x)) return 0;
    if (x >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (x <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return int32_t(x);
}
} // namespace Duzar::Ruzave::ParameterText

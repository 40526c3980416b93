/*
 * Turns normalised 0 … 1 values into physical values and text and back, for the base scale and the
 * continuous scales. Showing a value goes through the virtual normalisedToValue and then a text
 * helper, so a derived scale often needs only its own curve. Parsing inverts that curve: it
 * usually starts from the physical value of the current setting, lets the reader replace it,
 * limits the result and solves for x. A change to a forward curve must therefore be matched in
 * textToNormalised and, where present, valueToNormalised. The latter is not virtual, so the static
 * type of the caller's pointer decides which version runs.
 */
#include "dsp/foundation/vqParameterType.h"

#include "dsp/foundation/ParameterText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace Text = ParameterText;

namespace
{
/** Result guard: a typed text never yields a non-finite normalised value. */
float finiteOr(float value, float fallback)
{
    return std::isfinite(value) ? value : fallback;
}
} // namespace

std::unique_ptr<char[]> duplicateText(const char* text)
{
    if (text == nullptr || text[0] == 0) return nullptr;
    // The count includes the terminator, so the single memcpy also ends the copy: "ms" takes 3
    // bytes.
    const size_t n = std::strlen(text) + 1;
    auto copy = std::make_unique<char[]>(n);
    std::memcpy(copy.get(), text, n);
    return copy;
}

// ---- base -------------------------------------------------------------------------------------

vqParameterType::vqParameterType(const char* formatText, const char* unitName, int32_t firstIndex,
                                 int32_t stepCount)
    : format(formatText), unit(unitName), offset(firstIndex), steps(stepCount)
{
}

void vqParameterType::unitText(char* text, size_t size, float x) const
{
    Text::copy(text, size, unit);
}

void vqParameterType::valueWithUnitText(char* text, size_t size, float x) const
{
    valueToText(text, size, x);
    if (text == nullptr || size == 0 || text[0] == 0) return;
    Text::append(text, size, " ");
    // Searching at most size − 1 bytes keeps used below size, so unitText gets at least one byte
    // for its terminator. The call is virtual, which lets a scale choose the unit from x.
    const size_t used = strnlen(text, size - 1);
    unitText(text + used, size - used, x);
}

int32_t vqParameterType::normalisedToIndex(float x) const
{
    // Rounds to the nearest step. With offset 1 and 4 steps, x = 0.5 gives 2.5 before truncation,
    // t = 2 and index 3. Only the upper end is limited to steps, so x should not be negative. The
    // sum is 64-bit because offset + steps may exceed 32 bits.
    const float scaled = float(steps) * x;
    const int32_t t = Text::truncateToInt(double(scaled) + 0.5);
    return int32_t(std::clamp<int64_t>(int64_t(offset) + std::min(steps, t), INT32_MIN, INT32_MAX));
}

float vqParameterType::indexToNormalised(int32_t index) const
{
    // The two end tests also cover a scale with 0 steps, so the division below never sees a zero
    // divisor. With offset 1 and 4 steps, index 3 gives 2/4 = 0.5.
    if (index <= offset) return 0.0f;
    if (int64_t(index) >= int64_t(offset) + steps) return 1.0f;
    return float(double(int64_t(index) - offset) / double(steps));
}

float vqParameterType::textToNormalised(const char* text, float current) const
{
    return current;
}

float vqParameterType::normalisedToValue(float x) const
{
    return float(normalisedToIndex(x));
}

// Moves in fixed fractions of the whole range and ignores the step count: from 0.5, three fine
// steps give 0.515 and three coarse ones 0.65. A negative count moves down, and the ends hold.
float vqParameterType::stepNormalised(int32_t count, int32_t mode, float current) const
{
    const float step = mode == stepCoarse ? 0.05f : 0.005f;
    return std::clamp(current + float(count) * step, 0.0f, 1.0f);
}

const char* const* vqParameterType::getOptions(int32_t* count) const
{
    if (count != nullptr) *count = 0;
    return nullptr;
}

// ---- Float ------------------------------------------------------------------------------------

vqParameterTypeFloat::vqParameterTypeFloat(const char* formatText, const char* unitName, float minValue,
                                           float maxValue)
    : vqParameterType(formatText, unitName, 0, 0), min(minValue), max(maxValue)
{
}

void vqParameterTypeFloat::valueToText(char* text, size_t size, float x) const
{
    Text::formatNumber(text, size, format, double(normalisedToValue(x)), min < 0.0f);
}

float vqParameterTypeFloat::clampedRatio(float v) const
{
    if (min == max) return 0.0f;
    // The bounds are sorted first because std::clamp needs low ≤ high, while a scale may run
    // downwards: with min 10 and max 0, a value of 2.5 gives −7.5/−10 = 0.75.
    v = std::clamp(v, std::min(min, max), std::max(min, max));
    return finiteOr((v - min) / (max - min), 0.0f);
}

float vqParameterTypeFloat::textToNormalised(const char* text, float current) const
{
    // The current physical value is the starting point, so it is also the result if the reader
    // stores nothing. The call is virtual: derived scales that reuse this parser start from their
    // own curve.
    float v = normalisedToValue(current);
    Text::readFloat(text, v);
    return clampedRatio(v);
}

float vqParameterTypeFloat::normalisedToValue(float x) const
{
    return min + (max - min) * x;
}

float vqParameterTypeFloat::valueToNormalised(float v) const
{
    return min == max ? 0.0f : (v - min) / (max - min);
}

// ---- Squared, BiSquared, Power ----------------------------------------------------------------

float vqParameterTypeSquared::textToNormalised(const char* text, float current) const
{
    // The inherited parser returns a ratio already limited to 0 … 1, so the root is defined. On 0
    // … 10, "2.5" gives 0.25 and then x = 0.5.
    return std::sqrt(vqParameterTypeFloat::textToNormalised(text, current));
}

float vqParameterTypeSquared::normalisedToValue(float x) const
{
    return min + (max - min) * x * x;
}

float vqParameterTypeSquared::valueToNormalised(float v) const
{
    // The ratio is not limited here, so a value above max gives more than 1: on 0 … 10, 40 gives
    // 2. The test below keeps a negative ratio or a NaN away from the root.
    const float ratio = vqParameterTypeFloat::valueToNormalised(v);
    return ratio > 0.0f ? std::sqrt(ratio) : 0.0f;
}

float vqParameterTypeBiSquared::textToNormalised(const char* text, float current) const
{
    float v = normalisedToValue(current);
    Text::readFloat(text, v);
    if (max == 0.0f) return 0.5f;
    // Only max sets the width; min plays no part in this scale. With max 100, "-25" gives d =
    // 0.25, f = 0.5 and x = 0.5 − 0.25 = 0.25.
    const float d = std::fabs(v) / std::fabs(max);
    const float f = d > 1.0f ? 1.0f : std::sqrt(d);
    const float sign = v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f);
    return finiteOr(0.5f + 0.5f * f * sign, 0.5f);
}

float vqParameterTypeBiSquared::normalisedToValue(float x) const
{
    // Recentres x to −1 … 1. Squaring loses the sign, so the two branches below put it back.
    const float y = 2.0f * x - 1.0f;
    return y < 0.0f ? -max * y * y : max * y * y;
}

vqParameterTypePower::vqParameterTypePower(const char* formatText, const char* unitName, float minValue,
                                           float maxValue, float exponent)
    : vqParameterTypeFloat(formatText, unitName, minValue, maxValue), power(exponent)
{
}

float vqParameterTypePower::textToNormalised(const char* text, float current) const
{
    if (min == max) return 0.0f;
    const float ratio = vqParameterTypeFloat::textToNormalised(text, current);
    // The inverse of x^power: with power 3, a ratio of 0.125 gives 0.5. The guard catches an
    // infinite result, such as a ratio of 0 with a negative power.
    return finiteOr(std::pow(ratio, 1.0f / power), 0.0f);
}

float vqParameterTypePower::normalisedToValue(float x) const
{
    return min + (max - min) * std::pow(x, power);
}

// ---- Pot --------------------------------------------------------------------------------------

vqParameterTypePot::vqParameterTypePot(int32_t powerBase, int32_t minExponent, int32_t maxExponent,
                                       const char* unitName, const char* formatText)
    : vqParameterTypeFloat(formatText, unitName, float(minExponent), float(maxExponent)), base(powerBase),
      logBase(std::log(float(powerBase)))
{
}

float vqParameterTypePot::valueToNormalised(float v) const
{
    if (max == min) return 0.0f;
    // The exponent is not rounded. With base 2 and exponents 0 … 10, a value of 40 gives e ≈ 5.32
    // and x ≈ 0.532, which normalisedToValue then turns into 2^5 = 32.
    float e = std::log(v) / logBase;
    if (!(e > min)) e = min; // also a NaN from a value ≤ 0 or a base of 1
    return finiteOr((std::min(max, e) - min) / (max - min), 0.0f);
}

float vqParameterTypePot::textToNormalised(const char* text, float current) const
{
    float v = normalisedToValue(current);
    Text::readFloat(text, v);
    return valueToNormalised(v);
}

float vqParameterTypePot::normalisedToValue(float x) const
{
    // Dropping the fraction makes the scale move in whole powers: on exponents 0 … 10, x = 0.57
    // gives 5.7, so 5.
    const int32_t e = Text::truncateToInt(double(min + (max - min) * x));
    return float(std::pow(double(base), double(e)));
}

// ---- Decibels ---------------------------------------------------------------------------------

vqParameterTypedB::vqParameterTypedB(const char* formatText, const char* unitName, float minValue,
                                     float maxValue, const char* belowMin)
    : vqParameterTypeFloat(formatText, unitName, minValue, maxValue), belowMinText(belowMin)
{
}

void vqParameterTypedB::valueToText(char* text, size_t size, float x) const
{
    const float v = normalisedToValue(x);
    if (v < min)
    {
        Text::copy(text, size, belowMinText);
        return;
    }
    Text::formatNumber(text, size, format, double(v), true);
}

float vqParameterTypedB::textToNormalised(const char* text, float current) const
{
    float v = normalisedToValue(current);
    Text::readFloat(text, v);
    if (v < min) return 0.0f;
    v = std::min(v, max);
    // Inverts 20·log10(x²), which equals 40·log10(x); the factor 0.025 is 1/40. With max 0 and min
    // −60, "-40" gives 10^−1 = 0.1. Anything below min has already become 0.
    return finiteOr(std::pow(10.0f, (v - max) * 0.025f), 0.0f);
}

float vqParameterTypedB::normalisedToValue(float x) const
{
    // For x at or near 0 the square underflows to 0 and the logarithm would be minus infinity, so
    // a finite floor is returned instead.
    if (x < 1e-20f) return -200.0f;
    return 20.0f * std::log10(x * x) + max;
}

// ---- Exp --------------------------------------------------------------------------------------

namespace
{
// SI prefixes from pico to tera; index 4 is no prefix.
constexpr char siPrefixes[] = {'p', 'n', 'u', 'm', 0, 'k', 'M', 'G', 'T'};
constexpr int siNone = 4;
// Four shifts either way from index 4 reach 0 … 8, exactly the nine entries of siPrefixes. Raising
// this without extending the table would read outside it.
constexpr int siMaxShift = 4;

/** Brings v to three significant digits before the point by powers of 1000, at most four
    each way (a value of 0 would otherwise never get there). Returns the prefix index. */
int engineeringScale(float& v)
{
    int prefix = siNone;
    // The limits sit at the rounding edge of the display, not at 1 and 1000: 0.9994 becomes 999.4
    // and prints "999", while 0.9996 stays and prints "1.00". The second loop sends 999.6 to the
    // next prefix for the same reason, avoiding "1000".
    while (v < 0.9995f && prefix > siNone - siMaxShift)
    {
        v *= 1000.0f;
        --prefix;
    }
    while (v > 999.5f && prefix < siNone + siMaxShift)
    {
        v *= 0.001f;
        ++prefix;
    }
    return prefix;
}

void formatThreeDigits(char* text, size_t size, float v)
{
    // The limits allow for rounding, so three digits remain: 9.996 takes one decimal and prints
    // "10.0", not "10.00".
    const char* pattern = v < 9.995f ? "%.2f" : (v < 99.95f ? "%.1f" : "%.0f");
    Text::format(text, size, pattern, double(v));
}
} // namespace

vqParameterTypeExp::vqParameterTypeExp(const char* unitName, const char* formatText, float minValue,
                                       float maxValue)
    : vqParameterTypeFloat(formatText, unitName, minValue, maxValue), logRatio(std::log(maxValue / minValue))
{
}

void vqParameterTypeExp::valueToText(char* text, size_t size, float x) const
{
    float v = normalisedToValue(x);
    if (format != nullptr)
    {
        Text::format(text, size, format, double(v));
        return;
    }
    // The prefix index is dropped here because unitText repeats the scaling to find it. Both must
    // use the same rule or number and unit would disagree: 1500 gives "1.50" here and "k" there.
    engineeringScale(v);
    formatThreeDigits(text, size, v);
}

void vqParameterTypeExp::unitText(char* text, size_t size, float x) const
{
    if (format != nullptr)
    {
        Text::copy(text, size, unit);
        return;
    }
    float v = normalisedToValue(x);
    // Index 4 holds a 0 character, which makes this an empty text and leaves the plain unit.
    const char prefix[2] = {siPrefixes[engineeringScale(v)], 0};
    Text::copy(text, size, prefix);
    Text::append(text, size, unit);
}

float vqParameterTypeExp::textToNormalised(const char* text, float current) const
{
    if (text == nullptr || text[0] == 0) return current;
    double n = 0.0;
    double w = 0.0;
    bool fraction = false;
    int64_t e = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
    {
        const unsigned char c = *p;
        // Skips blanks, control characters and non-ASCII bytes, so spacing inside the text does
        // not matter.
        if (c < '!' || c > 127) continue;
        if (c >= '0' && c <= '9')
        {
            if (fraction)
            {
                n += (c - '0') * w;
                w *= 0.1;
            }
            else
                n = 10.0 * n + (c - '0');
            continue;
        }
        int shift = 0;
        switch (c)
        {
        case '.':
        case ',':
            fraction = true;
            w = 0.1;
            continue;
        case 'k':
            shift = 3;
            break;
        case 'M':
            shift = 6;
            break;
        case 'G':
            shift = 9;
            break;
        case 'T':
            shift = 12;
            break;
        case 'm':
            shift = -3;
            break;
        case 'u':
            shift = -6;
            break;
        case 'n':
            shift = -9;
            break;
        case 'p':
            shift = -12;
            break;
        default:
            continue;
        }
        // An SI letter also acts as the decimal point: "1k5" reads 1, adds 3 to the exponent, then
        // adds 5 · 0.1, giving 1.5 and finally 1500. Several letters add up.
        e += shift;
        fraction = true;
        w = 0.1;
    }
    // Past 0 or infinity more factors change nothing.
    for (int64_t k = e / 3; k > 0 && n != 0.0 && std::isfinite(n); --k)
        n *= 1000.0;
    for (int64_t k = -e / 3; k > 0 && n != 0.0; --k)
        n *= 0.001;
    // Text without digits leaves n at 0, so it keeps the current setting, as does a typed 0, which
    // has no logarithm.
    if (!(n > 0.0)) return current;
    if (n < min)
    {
        const double up = n * 1000.0;
        n = (up >= min && up <= max) ? up : min;
    }
    else if (n > max)
    {
        // The missing-factor guess also works downwards: on 20 … 20000, 50000 becomes 50. If the
        // scaled value misses the range too, the nearer end is taken.
        const double down = n * 0.001;
        n = (down >= min && down <= max) ? down : max;
    }
    return finiteOr(float(std::log(n / min) / logRatio), current);
}

float vqParameterTypeExp::normalisedToValue(float x) const
{
    return min * std::exp(x * logRatio);
}

float vqParameterTypeExp::valueToNormalised(float v) const
{
    if (v >= 0.0f && min > 0.0f && logRatio > 0.0f) return std::log(v / min) / logRatio;
    return 0.0f;
}

// ---- VariableExp, VariableExpPower ------------------------------------------------------------

vqParameterTypeVariableExp::vqParameterTypeVariableExp(const char* unitName, const char* formatText,
                                                       float minValue, float maxValue, float curveAmount)
    : vqParameterTypeFloat(formatText != nullptr ? formatText : "%.2f", unitName, minValue, maxValue)
{
    setCurve(curveAmount);
}

// Sets scale, slope and curve together so that x = 1 lands on max. A curve of 0 would divide by
// zero, so it switches to a straight line with scale 0, which textToNormalised tests to pick its
// inverse. On 0 … 10 with curve 2, scale is about 1.565 and x = 0.5 gives about 2.69.
void vqParameterTypeVariableExp::setCurve(float newCurve)
{
    if (newCurve != 0.0f)
    {
        scale = (max - min) / (std::exp(newCurve) - 1.0f);
        slope = 0.0f;
    }
    else
    {
        scale = 0.0f;
        slope = max - min;
    }
    curve = newCurve;
}

float vqParameterTypeVariableExp::normalisedToValue(float x) const
{
    return min + scale * (std::exp(curve * x) - 1.0f) + slope * x;
}

float vqParameterTypeVariableExp::textToNormalised(const char* text, float current) const
{
    float v = 0.0f;
    // Unlike the linear parser, this one ignores current: unreadable text gives 0.
    if (!Text::readFloat(text, v)) return 0.0f;
    const float d = v - min;
    if (scale == 0.0f) return finiteOr(d / slope, 0.0f);
    // Undoes the forward steps in reverse. On 0 … 10 with curve 2, 2.69 gives u ≈ 2.718, whose
    // logarithm 1 divided by 2 is 0.5.
    const float u = d / scale + 1.0f;
    return u > 0.0f ? finiteOr(std::log(u) / curve, 0.0f) : 0.0f;
}

vqParameterTypeVariableExpPower::vqParameterTypeVariableExpPower(const char* unitName, const char* formatText,
                                                                 float minValue, float maxValue,
                                                                 float curveAmount, float exponent)
    : vqParameterTypeVariableExp(unitName, formatText, minValue, maxValue, curveAmount), power(exponent),
      inversePower(1.0f / exponent)
{
}

float vqParameterTypeVariableExpPower::normalisedToValue(float x) const
{
    return min + scale * (std::exp(curve * std::pow(x, power)) - 1.0f) + slope * x;
}

float vqParameterTypeVariableExpPower::textToNormalised(const char* text, float current) const
{
    // With a non-zero curve, the inherited inverse yields x^power, so the root recovers x: for
    // power 2, 0.25 gives 0.5. A negative base makes pow return NaN, which becomes 0.
    const float r = vqParameterTypeVariableExp::textToNormalised(text, current);
    return finiteOr(std::pow(r, inversePower), 0.0f);
}

// ---- Seconds ----------------------------------------------------------------------------------

vqParameterTypeSec::vqParameterTypeSec(float minValue, float maxValue)
    : vqParameterTypeFloat(nullptr, nullptr, minValue, maxValue)
{
    if (minValue > 0.0f)
    {
        logRatio = std::log(maxValue / minValue);
        // A slope of 0 marks the purely exponential form: normalisedToValue and textToNormalised
        // then never enter their linear branch, so nothing divides by it.
        linearSlope = 0.0f;
    }
    else
    {
        // A linear start from 0 that meets the exponential at x = 0.02 (max/1000 there).
        min = maxValue * 0.0008685113f;
        // From here min is the exponential's value at x = 0, not the start of the range. With max
        // 10 the slope is 0.5, and both pieces meet at 0.01 s.
        linearSlope = 0.001f * maxValue / 0.02f;
        // This is ln(max/min) for the min set above: e^7.04873 ≈ 1151.4, which brings x = 1 back
        // to max.
        logRatio = 7.04873f;
    }
}

float vqParameterTypeSec::normalisedToValue(float x) const
{
    if (x < 0.02f && linearSlope > 0.0f) return linearSlope * x;
    return min * std::exp(x * logRatio);
}

void vqParameterTypeSec::valueToText(char* text, size_t size, float x) const
{
    float v = normalisedToValue(x);
    if (format != nullptr)
    {
        Text::format(text, size, format, double(v));
        return;
    }
    // unitText must switch at this same limit, or the number and "ms" or "s" would disagree. At
    // 0.9994 s the text is still "999"; from the limit on it is "1.00".
    if (v < 0.9995f)
    {
        Text::format(text, size, "%.0f", double(v * 1000.0f));
        return;
    }
    for (int k = 0; v > 999.5f && k < siMaxShift; ++k)
        v *= 0.001f;
    formatThreeDigits(text, size, v);
}

void vqParameterTypeSec::unitText(char* text, size_t size, float x) const
{
    Text::copy(text, size, normalisedToValue(x) < 0.9995f ? "ms" : "s");
}

float vqParameterTypeSec::textToNormalised(const char* text, float current) const
{
    float v = normalisedToValue(current);
    Text::readFloat(text, v);
    // Any "m" in the text marks milliseconds, so "250 ms" becomes 0.25 s.
    if (text != nullptr && std::strchr(text, 'm') != nullptr) v *= 0.001f;
    if (v <= 0.0f) return 0.0f;
    // The joint at x = 0.02 chooses the inverse. With max 10 it lies at 0.01 s, so 0.005 s gives
    // 0.005/0.5 = 0.01.
    if (v < 0.02f * linearSlope) return v / linearSlope;
    v = std::clamp(v, min, max);
    return finiteOr(std::log(v / min) / logRatio, 0.0f);
}

// ---- Pan --------------------------------------------------------------------------------------

namespace
{
// Picks one character of the side letters by position; a null or too short text gives the fallback
// instead of a read past its end.
char sideLetter(const char* letters, size_t position, char fallback)
{
    if (letters == nullptr || std::strlen(letters) <= position) return fallback;
    return letters[position];
}
} // namespace

void vqParameterTypePan::valueToText(char* text, size_t size, float x) const
{
    // Distance from the centre, rounded to a whole number. With max 200, x = 0.25 gives 50 on the
    // left, while x = 0.501 gives 0.2, which rounds to 0 and shows the centre.
    const int32_t amount = Text::truncateToInt(double(std::fabs(x - 0.5f) * max) + 0.5);
    if (amount == 0)
    {
        Text::format(text, size, "<%c>", sideLetter(format, 1, 'C'));
        return;
    }
    const char side = x <= 0.5f ? sideLetter(format, 0, 'L') : sideLetter(format, 2, 'R');
    Text::format(text, size, "%c %d", side, amount);
}

float vqParameterTypePan::textToNormalised(const char* text, float current) const
{
    if (text == nullptr || !(max > 0.0f)) return 0.5f;
    while (*text == ' ' || *text == '\t')
        ++text;
    const char c = *text;
    const char left = sideLetter(format, 0, 'L');
    bool isLeft = false;
    // A bare number ("50", "+50", ".5") is read whole, as the right side.
    const bool bareNumber = (c >= '0' && c <= '9') || c == '+' || c == '.';
    if (!bareNumber)
    {
        // The cast to unsigned char is needed because tolower is undefined for negative char
        // values. A first character that is neither "-" nor the left letter leaves the right side
        // chosen.
        isLeft = c == '-' || (c != 0 && std::tolower(static_cast<unsigned char>(c)) ==
                                            std::tolower(static_cast<unsigned char>(left)));
        // Steps over the side letter or sign, but never past the terminator of an empty text.
        if (c != 0) ++text;
    }
    float v = 0.0f;
    Text::readFloat(text, v);
    // Each side spans half of max. With max 200, "R 100" gives 100/200 + 0.5 = 1, and "L 50" gives
    // 0.75, mirrored to 0.25. A lone centre letter leaves v at 0 and so gives 0.5.
    v = std::clamp(v, 0.0f, max * 0.5f);
    const float right = v / max + 0.5f;
    return isLeft ? 1.0f - right : right;
}
} // namespace Duzar::Ruzave

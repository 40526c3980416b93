/*
 * Gives parameters with their own curves a display text and, for some, a parser that solves the
 * curve backwards. valueToText works from the normalised x, either directly or through the type's
 * normalisedToValue, and textToNormalised must invert the same formula, so the two have to be
 * changed together. The rate multiplier, fade and style mix define only the way out and leave
 * parsing to the base class.
 */
#include "dsp/foundation/vqParameterTypeSpecial.h"

#include "dsp/foundation/ParameterText.h"

#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace Text = ParameterText;

// ---- LfoRate ----------------------------------------------------------------------------------

vqParameterTypeLfoRate::vqParameterTypeLfoRate(const char* unitName, float minValue, float maxValue)
    : vqParameterTypeFloat("%.2f", unitName, minValue, maxValue), lowSlope(2.0f * (1.0f - minValue)),
      highCurve(8.0f * (maxValue - (2.0f - minValue)))
{
}

// The halves meet at 1 with the same slope, and the constructor's coefficients make the ends land
// on the limits. With min 0.1 and max 10, lowSlope is 1.8 and highCurve 64.8, so x = 0.75 gives 1
// + 0.25 * (1.8 + 4.05) = 2.4625.
float vqParameterTypeLfoRate::normalisedToValue(float x) const
{
    const float y = x - 0.5f;
    if (y < 0.0f) return 1.0f + y * lowSlope;
    return 1.0f + y * (lowSlope + highCurve * y * y);
}

void vqParameterTypeLfoRate::valueToText(char* text, size_t size, float x) const
{
    const float v = normalisedToValue(x);
    Text::format(text, size, v < 9.95f ? "%.2f" : "%.1f", double(v));
}

float vqParameterTypeLfoRate::textToNormalised(const char* text, float current) const
{
    float v = current;
    Text::readFloat(text, v);
    if (v < 1.0f)
    {
        const float r = (v - 1.0f) / lowSlope + 0.5f;
        // A minimum of 1 makes lowSlope 0 and the quotient infinite; that case ends at 0.
        return std::isfinite(r) ? std::max(0.0f, r) : 0.0f;
    }
    if (v > max) return 1.0f;
    // Newton's method on the cubic upper half, four steps from the middle of that half.
    float y = 0.25f;
    // With min 0.1, max 10 and v = 10, y runs through 0.25, 0.790, 0.592, 0.513 and 0.500.
    for (int step = 0; step < 4; ++step)
    {
        const float f = 1.0f + y * (lowSlope + highCurve * y * y) - v;
        const float slope = lowSlope + 3.0f * highCurve * y * y;
        y -= f / slope;
    }
    const float r = y + 0.5f;
    return std::isfinite(r) ? r : current;
}

// ---- DelayRatio -------------------------------------------------------------------------------

vqParameterTypeDelayRatio::vqParameterTypeDelayRatio() : vqParameterTypeFloat("%.2f", nullptr, 0.0f, 100.0f)
{
}

void vqParameterTypeDelayRatio::valueToText(char* text, size_t size, float x) const
{
    // The longer side stays at 100: x = 0.75 reads "100:75", x = 0.25 "75:100", and the shorter
    // side never drops below 50 for x within 0 to 1.
    if (x > 0.5f)
        Text::format(text, size, "100:%.0f", double(150.0f - 100.0f * x));
    else
        Text::format(text, size, "%.0f:100", double(100.0f * x + 50.0f));
}

float vqParameterTypeDelayRatio::textToNormalised(const char* text, float current) const
{
    float a = 100.0f;
    float b = 100.0f;
    if (text != nullptr && text[0] != 0)
    {
        const char* end = nullptr;
        if (!Text::readFloat(text, a, &end)) return current;
        if (*end == ':') Text::readFloat(end + 1, b);
    }
    // "100:75" gives 1.5 - 0.75 = 0.75 and "75:100" gives 0.75 - 0.5 = 0.25. A missing second
    // number counts as 100, and empty text as 100:100, the middle. Ratios beyond 2 to 1 are
    // clamped to an end.
    float r;
    if (a > 0.1f && a >= b)
        r = 1.5f - b / a;
    else if (a < b && b > 0.1f)
        r = a / b - 0.5f;
    else
        r = a;
    return std::clamp(r, 0.0f, 1.0f);
}

// ---- Q ----------------------------------------------------------------------------------------

vqParameterTypeQ::vqParameterTypeQ() : vqParameterTypeFloat("%.2f", nullptr, 0.5f, 10.0f) {}

void vqParameterTypeQ::valueToText(char* text, size_t size, float x) const
{
    Text::format(text, size, format, double(1.0f / (2.0f - 1.9f * x)));
}

float vqParameterTypeQ::textToNormalised(const char* text, float current) const
{
    float v = normalisedToValue(current);
    Text::readFloat(text, v);
    if (v < min) return 0.0f;
    if (v > max) return 1.0f;
    // Solves the display curve for x: a Q of 1 gives 1 / 1.9, about 0.526.
    return (2.0f - 1.0f / v) / 1.9f;
}

// ---- LFORateMod -------------------------------------------------------------------------------

namespace
{
constexpr float rateRatios[11] = {1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f, 8.0f, 12.0f, 16.0f, 24.0f, 32.0f};
}

vqParameterTypeLFORateMod::vqParameterTypeLFORateMod(bool isFreeRunning)
    : vqParameterTypeFloat("%.2f", nullptr, 0.0f, 1.0f), freeRunning(isFreeRunning)
{
}

int32_t vqParameterTypeLFORateMod::ratioPosition(float x)
{
    // Truncating x * 20.9 lets x = 1 reach 20 without passing it, and puts x = 0.5 (10.45) on
    // position 10, the ratio 1.
    return std::clamp(Text::truncateToInt(double(x * 20.9f)), 0, 20);
}

float vqParameterTypeLFORateMod::normalisedToValue(float x) const
{
    if (freeRunning)
    {
        const float y = 2.0f * (x - 0.5f);
        return y >= 0.0f ? std::exp2(5.0f * y) : 1.0f / std::exp2(-5.0f * y);
    }
    const int32_t n = ratioPosition(x);
    // Positions mirror around 10: 13 gives 3 and 7 gives 1/3.
    return n >= 10 ? rateRatios[n - 10] : 1.0f / rateRatios[10 - n];
}

void vqParameterTypeLFORateMod::valueToText(char* text, size_t size, float x) const
{
    if (freeRunning)
    {
        Text::format(text, size, "%.2f %%", double(normalisedToValue(x) * 100.0f));
        return;
    }
    const int32_t n = ratioPosition(x);
    const double ratio = std::round(double(rateRatios[n >= 10 ? n - 10 : 10 - n]) * 100.0) / 100.0;
    Text::format(text, size, n >= 10 ? "%.0f / 1" : "1 / %.0f", ratio);
}

// ---- PlenumLFOFade ----------------------------------------------------------------------------

vqParameterTypePlenumLFOFade::vqParameterTypePlenumLFOFade()
    : vqParameterTypeFloat("%.2f", nullptr, 0.0f, 1.0f)
{
}

void vqParameterTypePlenumLFOFade::valueToText(char* text, size_t size, float x) const
{
    // Fade-in time grows linearly, 10 s at x = 0.75 and 20 s at 1. Fade-out time follows the
    // square of x, 5 s at 0.25 and 0 at x = 0.
    if (x > 0.505f)
        Text::format(text, size, "%.2fs fadein", double((x - 0.5f) * 2.0f * 20.0f));
    else if (x < 0.495f)
        Text::format(text, size, "%.2fs fadeout", double(4.0f * x * x * 10.0f * 2.0f));
    else
        Text::copy(text, size, "No Fade");
}

// ---- StyleMix ---------------------------------------------------------------------------------

vqParameterTypeStyleMix::vqParameterTypeStyleMix(const char* first, const char* second)
    : vqParameterTypeFloat("%.2f", nullptr, 0.0f, 100.0f), nameA(first != nullptr ? first : ""),
      nameB(second != nullptr ? second : "")
{
}

void vqParameterTypeStyleMix::valueToText(char* text, size_t size, float x) const
{
    // The louder style stays at 100%: x = 0.25 gives 100 and 50, x = 0.75 gives 50 and 100. The
    // names are held as pointers, so the caller's strings must outlive this object.
    if (x < 0.5f)
        Text::format(text, size, "%s:100%% %s:%.0f%%", nameA, nameB, double(x * 200.0f));
    else
        Text::format(text, size, "%s:%.0f%% %s:100%%", nameA, double(100.0f - 200.0f * (x - 0.5f)), nameB);
}
} // namespace Duzar::Ruzave

/*
 * Turns delay times into display text for two parameter types on a squared law. Number and unit
 * are worked out in separate calls from the same x, and both test the same threshold, so they
 * agree.
 */
#include "dsp/effects/delays/DelayTimeTypes.h"

#include "dsp/foundation/ParameterText.h"

namespace Duzar::Ruzave
{
namespace
{
// Whole-number formatting would read 1000 from here on, so the switch to seconds comes first:
// 999.4 shows 999 ms, 999.5 shows 1.00 s.
constexpr float secondsFrom = 999.5f;

void millisecondsText(char* text, size_t size, float ms, const char* millisecondsFormat = "%.0f")
{
    if (ms < secondsFrom)
        ParameterText::formatNumber(text, size, millisecondsFormat, double(ms), false);
    else
        ParameterText::format(text, size, "%.2f", double(ms * 0.001f));
}

void millisecondsUnit(char* text, size_t size, float ms)
{
    ParameterText::copy(text, size, ms < secondsFrom ? "ms" : "s");
}
} // namespace

DelayMillisecondsType::DelayMillisecondsType(float maximum, const char* millisecondsFormat)
    : vqParameterTypeSquared(millisecondsFormat, "ms", 1.0f, maximum)
{
}

void DelayMillisecondsType::valueToText(char* text, size_t size, float x) const
{
    millisecondsText(text, size, normalisedToValue(x), format);
}

void DelayMillisecondsType::unitText(char* text, size_t size, float x) const
{
    millisecondsUnit(text, size, normalisedToValue(x));
}

HalvedDelayTimeType::HalvedDelayTimeType(float maximum) : vqParameterTypeSquared("%.0f", "ms", 1.0f, maximum)
{
}

float HalvedDelayTimeType::shownMilliseconds(float x) const
{
    // A raw 3000 is halved to 1500 and reads 1.50 s; a raw 2 gives 1, which is replaced by 1.01.
    const float v = normalisedToValue(x) * 0.5f;
    // The shortest steps (down to half a millisecond) read 1 ms, never 0.
    return v < 1.5f ? 1.01f : v;
}

void HalvedDelayTimeType::valueToText(char* text, size_t size, float x) const
{
    millisecondsText(text, size, shownMilliseconds(x));
}

void HalvedDelayTimeType::unitText(char* text, size_t size, float x) const
{
    millisecondsUnit(text, size, shownMilliseconds(x));
}
} // namespace Duzar::Ruzave

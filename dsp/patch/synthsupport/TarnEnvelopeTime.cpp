#include "dsp/patch/synthsupport/TarnEnvelopeTime.h"

#include "dsp/foundation/ParameterText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace Text = ParameterText;

TarnEnvelopeTime::TarnEnvelopeTime(float newScale)
    : vqParameterTypeFloat("%.2f", "s", 0.0f, newScale), scale(newScale)
{
}

float TarnEnvelopeTime::curve(float s, float x)
{
    // Held within 0 ... 1: below 0 the square would grow again, so a time pushed below its
    // start by modulation would lengthen instead of staying at its shortest.
    if (!(x > 0.0f)) return 0.0f;
    if (x < 0.5f) return s * 0.04f * x * x;
    const float u = std::min(x, 1.0f) - 0.5f;
    return s * std::exp(12.42068f * u * u + 3.0f * u - 4.60517f);
}

void TarnEnvelopeTime::valueToText(char* text, size_t size, float x) const
{
    const float v = normalisedToValue(x);
    if (v < 0.995f)
        Text::format(text, size, v < 0.0995f ? "%.1f" : "%.0f", double(v * 1000.0f));
    else
        Text::format(text, size, v < 9.995f ? "%.2f" : "%.1f", double(v));
}

void TarnEnvelopeTime::unitText(char* text, size_t size, float x) const
{
    Text::copy(text, size, normalisedToValue(x) < 0.995f ? "ms" : "s");
}

float TarnEnvelopeTime::textToNormalised(const char* text, float current) const
{
    float c = normalisedToValue(current);
    const char* end = nullptr;
    if (!Text::readFloat(text, c, &end)) return current;
    // The value text of a time below one second is in milliseconds: typed back with its unit it
    // must land where it was shown.
    if (end != nullptr && std::strstr(end, "ms") != nullptr) c *= 0.001f;
    if (c < 0.01f * scale) return c < 0.0f ? 0.0f : std::sqrt(25.0f * c / scale);
    if (c >= scale) return 1.0f;
    return 0.28376f * std::sqrt(std::log(c / scale) + 4.7865f) + 0.37918f;
}

void TarnEnvelopeTimeSync::valueToText(char* text, size_t size, float x) const
{
    const float v = normalisedToValue(x);
    Text::format(text, size, v < 9.995f ? "%.2f" : "%.1f", double(v));
}

void TarnEnvelopeTimeSync::unitText(char* text, size_t size, float) const
{
    Text::copy(text, size, "/16th");
}

EnvelopeTimeTypes::EnvelopeTimeTypes()
    : seconds100(100.0f), seconds30(30.0f), seconds5(5.0f), sixteenths800(800.0f)
{
}

const EnvelopeTimeTypes& envelopeTimeTypes()
{
    static const EnvelopeTimeTypes types;
    return types;
}
} // namespace Duzar::Ruzave

/*
 * Turns positions 0 … 1 into values along a freely shaped curve, and typed text back into
 * positions. The text is read as a number, held to the curve's end values and then searched for by
 * halving, so no curve needs an inverse. The search relies on the curve rising.
 */
#include "dsp/synthengines/template/CurveParameterTypes.h"

#include "dsp/foundation/ParameterText.h"

#include <algorithm>
#include <cassert>

namespace Duzar::Ruzave
{
namespace
{
/** Where a rising curve reaches v: halves 0 … 1 until the interval is 1e-5 wide (about 17
    halvings) and answers the last midpoint. */
template <class Curve> float bisect(const Curve& curve, float v)
{
    float lo = 0.0f;
    float hi = 1.0f;
    float mid = 0.5f;
    for (int i = 0; i < 10000; ++i)
    {
        mid = (lo + hi) * 0.5f;
        if (hi - lo <= 1e-5f) break;
        // A value equal to v moves hi, so on a flat stretch the search settles at its left edge.
        if (curve(mid) < v)
            lo = mid;
        else
            hi = mid;
    }
    return mid;
}

/** The typed number, or the value at current when the text holds none, held to lo … hi. */
float typedValue(const char* text, float fallback, float lo, float hi)
{
    float v = fallback;
    ParameterText::readFloat(text, v);
    return std::clamp(v, std::min(lo, hi), std::max(lo, hi));
}
} // namespace

// ---- function curve -----------------------------------------------------------------------------

template <class F>
vqParameterTypeCustomFunc<F>::vqParameterTypeCustomFunc(float (*f)(float), const char* unitName,
                                                        const char* formatText)
    : vqParameterTypeFloat(formatText, unitName, 0.0f, 1.0f), function(f)
{
    // The base is built before function exists, so it gets 0 … 1 first and the real ends are
    // written here.
    min = function(0.0f);
    max = function(1.0f);
}

template <class F> float vqParameterTypeCustomFunc<F>::normalisedToValue(float x) const
{
    return function(x);
}

template <class F> float vqParameterTypeCustomFunc<F>::textToNormalised(const char* text, float current) const
{
    const float v = typedValue(text, normalisedToValue(current), min, max);
    return bisect(function, v);
}

template class vqParameterTypeCustomFunc<std::function<float(float)>>;

// ---- measured curve -----------------------------------------------------------------------------

vqParameterTypeCustomMeasurements::vqParameterTypeCustomMeasurements(const CurvePoint* list, size_t n,
                                                                     const char* formatText)
    : vqParameterTypeFloat(formatText, nullptr, list[0].y, list[n - 1].y), points(list), count(n)
{
    assert(n > 0);
}

float vqParameterTypeCustomMeasurements::normalisedToValue(float x) const
{
    if (!(x > 0.0f)) return points[0].y;
    // Finds the first segment whose right end reaches x. There a.x < x <= b.x, so the division is
    // never by zero, even with two points at one x. With points (0, 0), (0.5, 10), (1, 40), x =
    // 0.75 gives 10 + 30 · 0.25 / 0.5 = 25.
    for (size_t k = 1; k < count; ++k)
    {
        const CurvePoint& a = points[k - 1];
        const CurvePoint& b = points[k];
        if (b.x >= x) return a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
    }
    return points[count - 1].y;
}

float vqParameterTypeCustomMeasurements::textToNormalised(const char* text, float current) const
{
    const float v = typedValue(text, normalisedToValue(current), min, max);
    return bisect([this](float x) { return normalisedToValue(x); }, v);
}
} // namespace Duzar::Ruzave

#include "framework/SampleProvider.h"

#include <cmath>

namespace Vuvazi
{
SampleProvider::~SampleProvider() = default;

float SampleProvider::getInterpolatedValue(float position)
{
    // A negative or NaN position has no integer part to read from.
    if (!(position >= 0.0f)) position = 0.0f;
    const float whole = std::trunc(position);
    if (whole >= 18446744073709551616.0f) return 0.0f;
    const auto index = static_cast<std::uint64_t>(whole);
    // Positions at or past the end read 0, as the peak walk counts missing values.
    const std::uint64_t count = size();
    const float a = index < count ? getValue(index) : 0.0f;
    const float b = index + 1 < count ? getValue(index + 1) : 0.0f;
    return a + (position - whole) * (b - a);
}

float SampleProvider::score(float value) const
{
    switch (peakMode)
    {
    case positivePeaks:
        return value > 0.0f ? value : 0.0f;
    case negativePeaks:
        return value < 0.0f ? -value : 0.0f;
    case peaksOfEitherSign:
        return std::fabs(value);
    default:
        return 0.0f;
    }
}

float SampleProvider::getPeak(std::uint64_t start, float span)
{
    if (!(span >= 1.0f))
    {
        const float a = start < size() ? getValue(start) : 0.0f;
        const float b = getInterpolatedValue(static_cast<float>(start) + span);
        return score(b) < score(a) ? a : b;
    }
    // Values past the end read as 0 and never beat the starting score of 0, so the walk can stop
    // at the end: a huge span costs no more than the data it covers.
    const std::uint64_t count = size();
    const std::uint64_t available = start < count ? count - start : 0;
    const double wanted = std::trunc(static_cast<double>(span));
    const std::uint64_t n =
        wanted < static_cast<double>(available) ? static_cast<std::uint64_t>(wanted) : available;
    if (const float* data = getContiguousValues()) return peakOver(data + start, n, 1);
    float best = 0.0f;
    float bestScore = 0.0f;
    for (std::uint64_t i = 0; i < n; ++i)
    {
        const float x = getValue(start + i);
        const float s = score(x);
        if (s > bestScore)
        {
            best = x;
            bestScore = s;
        }
    }
    return best;
}

float SampleProvider::peakOver(const float* data, std::uint64_t count, std::uint64_t stride) const
{
    // One loop per mode, so the score is no branch inside the walk.
    float best = 0.0f;
    float bestScore = 0.0f;
    auto walk = [&](auto scoreOf)
    {
        const float* end = data + count * stride;
        for (const float* p = data; p != end; p += stride)
        {
            const float s = scoreOf(*p);
            if (s > bestScore)
            {
                best = *p;
                bestScore = s;
            }
        }
    };
    switch (peakMode)
    {
    case positivePeaks:
        walk([](float x) { return x; });
        break;
    case negativePeaks:
        walk([](float x) { return -x; });
        break;
    case peaksOfEitherSign:
        walk([](float x) { return std::fabs(x); });
        break;
    default:
        break;
    }
    return best;
}

bool SampleProvider::setVersion(int newVersion)
{
    if (newVersion == version) return false;
    version = newVersion;
    notifyChanged();
    return true;
}

void SampleProvider::notifyChanged()
{
    if (onChanged) onChanged(*this);
}
} // namespace Vuvazi

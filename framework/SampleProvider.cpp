#include "framework/SampleProvider.h"

#include <cmath>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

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

namespace
{
/** The smallest and largest of count values, stride apart, starting from 0 for both: a value
    replaces the running one only when strictly beyond it, so NaNs are skipped and a -0 never
    displaces the starting +0. */
void extremesOver(const float* data, std::uint64_t count, std::uint64_t stride, float& low, float& high)
{
    float lo = 0.0f;
    float hi = 0.0f;
    std::uint64_t i = 0;
#if defined(__SSE2__)
    // (x < m ? x : m) and (x > m ? x : m) are what minps and maxps do with x first.
    __m128 lo0 = _mm_setzero_ps(), lo1 = lo0, hi0 = lo0, hi1 = lo0;
    if (stride == 1)
    {
        for (; i + 8 <= count; i += 8)
        {
            const __m128 a = _mm_loadu_ps(data + i);
            const __m128 b = _mm_loadu_ps(data + i + 4);
            lo0 = _mm_min_ps(a, lo0);
            hi0 = _mm_max_ps(a, hi0);
            lo1 = _mm_min_ps(b, lo1);
            hi1 = _mm_max_ps(b, hi1);
        }
    }
    else if (stride == 2)
    {
        // Two interleaved channels: the even lanes of eight values are the four wanted.
        for (; i + 8 <= count; i += 8)
        {
            const float* p = data + 2 * i;
            const __m128 a = _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 b =
                _mm_shuffle_ps(_mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12), _MM_SHUFFLE(2, 0, 2, 0));
            lo0 = _mm_min_ps(a, lo0);
            hi0 = _mm_max_ps(a, hi0);
            lo1 = _mm_min_ps(b, lo1);
            hi1 = _mm_max_ps(b, hi1);
        }
    }
    // The running values hold no NaN, so the order of folding the lanes does not matter.
    alignas(16) float lows[4], highs[4];
    _mm_store_ps(lows, _mm_min_ps(lo0, lo1));
    _mm_store_ps(highs, _mm_max_ps(hi0, hi1));
    for (int k = 0; k < 4; ++k)
    {
        lo = lows[k] < lo ? lows[k] : lo;
        hi = highs[k] > hi ? highs[k] : hi;
    }
#endif
    // Four independent running pairs keep the walk from waiting on one comparison chain.
    float lo2[4] = {lo, lo, lo, lo};
    float hi2[4] = {hi, hi, hi, hi};
    const float* p = data + i * stride;
    for (; i + 4 <= count; i += 4, p += 4 * stride)
        for (int k = 0; k < 4; ++k)
        {
            const float x = p[k * stride];
            lo2[k] = x < lo2[k] ? x : lo2[k];
            hi2[k] = x > hi2[k] ? x : hi2[k];
        }
    for (; i < count; ++i, p += stride)
    {
        lo2[0] = *p < lo2[0] ? *p : lo2[0];
        hi2[0] = *p > hi2[0] ? *p : hi2[0];
    }
    for (int k = 0; k < 4; ++k)
    {
        lo = lo2[k] < lo ? lo2[k] : lo;
        hi = hi2[k] > hi ? hi2[k] : hi;
    }
    low = lo;
    high = hi;
}
} // namespace

float SampleProvider::peakOver(const float* data, std::uint64_t count, std::uint64_t stride) const
{
    // The extremes decide every mode; only a tie of magnitudes between signs needs the order.
    if (peakMode != positivePeaks && peakMode != negativePeaks && peakMode != peaksOfEitherSign) return 0.0f;
    float low = 0.0f;
    float high = 0.0f;
    extremesOver(data, count, stride, low, high);
    if (peakMode == positivePeaks) return high;
    if (peakMode == negativePeaks) return low;
    if (high > -low) return high;
    if (-low > high) return low;
    if (high == 0.0f) return 0.0f;
    // Equal magnitudes of both signs: the earlier one wins.
    const float* end = data + count * stride;
    for (const float* p = data; p != end; p += stride)
        if (*p == high || *p == low) return *p;
    return high;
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

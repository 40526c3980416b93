#include "dsp/foundation/Autocorrelator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
typedef float Floats4 __attribute__((vector_size(16)));

// Σ a[j]·b[j] over count values, in eight interleaved partial sums (two four-lane vectors), which
// is several times faster than one running sum and differs from it only in rounding.
float dotProduct(const float* a, const float* b, int32_t count)
{
    Floats4 sum0 = {}, sum1 = {};
    int32_t j = 0;
    for (; j + 8 <= count; j += 8)
    {
        Floats4 a0, a1, b0, b1;
        std::memcpy(&a0, a + j, sizeof a0);
        std::memcpy(&a1, a + j + 4, sizeof a1);
        std::memcpy(&b0, b + j, sizeof b0);
        std::memcpy(&b1, b + j + 4, sizeof b1);
        sum0 += a0 * b0;
        sum1 += a1 * b1;
    }
    const Floats4 sum = sum0 + sum1;
    float total = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    for (; j < count; ++j)
        total += a[j] * b[j];
    return total;
}
} // namespace

Autocorrelator::Autocorrelator() = default;

void Autocorrelator::setSize(int32_t newFrameSize, int32_t maxLag)
{
    frameSize = std::max(0, newFrameSize);
    maxLagCapacity = std::max(0, maxLag);
    windowed.assign(static_cast<size_t>(frameSize), 0.0f);
    window.assign(static_cast<size_t>(frameSize), 0.0f);
    correlation.assign(static_cast<size_t>(maxLagCapacity) + 1, 0.0f);
    fillWindow(window.data(), frameSize);
}

void Autocorrelator::fillWindow(float* values, int32_t count)
{
    if (count <= 0) return;
    const float step = 6.2831855f / static_cast<float>(count + 1);
    double angle = 0.0;
    for (int32_t i = 0; i < count; ++i)
    {
        angle += step;
        values[i] = static_cast<float>(0.5 - 0.5 * std::cos(angle));
    }
}

float Autocorrelator::compute(const float* samples, int32_t minLag, int32_t maxLag, float* clarityOut)
{
    if (clarityOut != nullptr) *clarityOut = 0.0f;
    if (correlation.empty()) return static_cast<float>(maxLag);
    // Lags beyond the sized range would write past the correlation array.
    maxLag = std::min(maxLag, maxLagCapacity);
    minLag = std::max(1, minLag);

    float energy = 0.0f;
    for (int32_t i = 0; i < frameSize; ++i)
    {
        windowed[i] = window[i] * samples[i];
        energy += windowed[i] * samples[i];
    }
    const float normaliser = energy > 0.0f ? 1.0f / energy : 0.0f;

    if (minLag - 1 <= maxLagCapacity) correlation[minLag - 1] = 0.0f;
    float bestLag = static_cast<float>(maxLag);
    float bestClarity = 0.0f;
    bool armed = false;
    const float* w = windowed.data();
    for (int32_t lag = minLag; lag < maxLag; ++lag)
    {
        const float r = normaliser * dotProduct(w, samples + lag, frameSize);
        correlation[lag] = r;

        const float g = correlation[lag - 1];
        if (armed && g > r && g > correlation[lag - 2])
        {
            // No peak before the correlation has first gone negative; a peak must reach 70 % of
            // the best so far, and a longer lag must beat it by its logarithmic penalty.
            if (g > 0.7f * bestClarity)
            {
                const float f = correlation[lag - 2];
                const float h = 1.0f / (2.0f * g - r - f);
                const float peak = g + 0.125f * (r - f) * (r - f) * h;
                correlation[lag - 1] = peak;
                const float position = static_cast<float>(lag - 1) + 0.5f * (r - f) * h;
                const float clipped = std::min(1.0f, peak);
                const float weight = bestClarity == 0.0f ? 1.0f : 1.0f - 0.15f * std::log(position / bestLag);
                if (bestClarity < weight * clipped)
                {
                    bestLag = position;
                    bestClarity = clipped;
                }
            }
        }
        else if (r < 0.0f && lag > minLag)
            armed = true;
    }
    if (clarityOut != nullptr) *clarityOut = bestClarity;
    return bestLag;
}
} // namespace Duzar::Ruzave

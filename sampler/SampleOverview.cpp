#include "sampler/SampleOverview.h"

#include "sampler/InMemorySampleData.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>
#include <xmmintrin.h>

namespace Reru
{
namespace
{
/** Folds values into the running extremes, four lanes at a time: minps and maxps take the
    second operand (the lane) unless the value wins the comparison, so a NaN never wins and never
    enters a lane, and the lanes then fold into the running extremes. Taking extremes does not
    depend on order (but for which zero a stretch of -0 and +0 shows: the same point drawn). */
void foldExtremes(const float* values, std::int64_t count, float& low, float& high)
{
    constexpr int lanes = 4;
    std::int64_t i = 0;
    if (count >= lanes)
    {
        __m128 lows = _mm_set1_ps(low);
        __m128 highs = _mm_set1_ps(high);
        for (; i + lanes <= count; i += lanes)
        {
            const __m128 x = _mm_loadu_ps(values + i);
            lows = _mm_min_ps(x, lows);
            highs = _mm_max_ps(x, highs);
        }
        lows = _mm_min_ps(lows, _mm_shuffle_ps(lows, lows, _MM_SHUFFLE(2, 3, 0, 1)));
        lows = _mm_min_ps(lows, _mm_shuffle_ps(lows, lows, _MM_SHUFFLE(1, 0, 3, 2)));
        highs = _mm_max_ps(highs, _mm_shuffle_ps(highs, highs, _MM_SHUFFLE(2, 3, 0, 1)));
        highs = _mm_max_ps(highs, _mm_shuffle_ps(highs, highs, _MM_SHUFFLE(1, 0, 3, 2)));
        low = _mm_cvtss_f32(lows);
        high = _mm_cvtss_f32(highs);
    }
    for (; i < count; ++i)
    {
        const float x = values[i];
        low = x < low ? x : low;
        high = x > high ? x : high;
    }
}
} // namespace

std::shared_ptr<const SampleOverview> SampleOverview::build(const InMemorySampleData& data,
                                                            std::int64_t frames)
{
    const int channels = data.getNumChannels();
    frames = std::min(frames, data.getNumFrames());
    if (frames <= 0 || channels <= 0) return nullptr;
    const float* interleaved = data.getInterleavedData();
    if (interleaved == nullptr)
        for (int c = 0; c < channels; ++c)
            if (data.getChannelData(c) == nullptr) return nullptr;

    auto overview = std::make_shared<SampleOverview>();
    overview->lows.assign(numPoints, 0.0f);
    overview->highs.assign(numPoints, 0.0f);
    for (int point = 0; point < numPoints; ++point)
    {
        const std::int64_t first = frames * point / numPoints;
        const std::int64_t end = std::max(frames * (point + 1) / numPoints, first + 1);
        // The first value seeds both, so a stretch wholly above (or below) 0 keeps its own low
        // (or high); a NaN never wins a comparison, and a stretch of NaNs shows 0.
        float low = std::numeric_limits<float>::infinity();
        float high = -std::numeric_limits<float>::infinity();
        // The extremes are over every channel: interleaved frames are one run of values.
        if (interleaved != nullptr)
            foldExtremes(interleaved + first * channels, (end - first) * channels, low, high);
        else
            for (int c = 0; c < channels; ++c)
                foldExtremes(data.getChannelData(c) + first, end - first, low, high);
        overview->lows[static_cast<std::size_t>(point)] = std::isfinite(low) ? low : 0.0f;
        overview->highs[static_cast<std::size_t>(point)] = std::isfinite(high) ? high : 0.0f;
    }
    return overview;
}

namespace
{
/** An overview of audio that may still be in use; the audio is not kept alive by it. */
struct SharedOverview
{
    std::weak_ptr<const InMemorySampleData> data;
    const InMemorySampleData* audio;
    std::int64_t frames;
    std::shared_ptr<const SampleOverview> overview;
};

std::mutex sharedOverviewsMutex;
std::vector<SharedOverview> sharedOverviews;

/** The overview kept for the audio, dropping those whose audio has gone; null when none is kept. */
std::shared_ptr<const SampleOverview> findSharedOverview(const InMemorySampleData* audio, std::int64_t frames)
{
    std::shared_ptr<const SampleOverview> found;
    std::erase_if(sharedOverviews, [](const SharedOverview& entry) { return entry.data.expired(); });
    for (const SharedOverview& entry : sharedOverviews)
        // Audio still alive at this address is the audio the entry was built from.
        if (entry.audio == audio && entry.frames == frames) found = entry.overview;
    return found;
}
} // namespace

std::shared_ptr<const SampleOverview>
SampleOverview::shared(const std::shared_ptr<const InMemorySampleData>& data, std::int64_t frames)
{
    if (data == nullptr) return nullptr;
    frames = std::min(frames, data->getNumFrames());
    {
        const std::lock_guard<std::mutex> lock(sharedOverviewsMutex);
        if (auto found = findSharedOverview(data.get(), frames)) return found;
    }
    // Built outside the lock: the loading threads of a kit build theirs side by side.
    auto overview = build(*data, frames);
    if (overview == nullptr) return nullptr;
    const std::lock_guard<std::mutex> lock(sharedOverviewsMutex);
    if (auto found = findSharedOverview(data.get(), frames)) return found;
    sharedOverviews.push_back({data, data.get(), frames, overview});
    return overview;
}

float SampleOverviewProvider::getValue(std::uint64_t index)
{
    if (overview == nullptr || index >= SampleOverview::numPoints) return 0.0f;
    const auto point = static_cast<std::size_t>(index);
    const float low = overview->getLow(point);
    const float high = overview->getHigh(point);
    switch (peakMode)
    {
    case positivePeaks:
        return high;
    case negativePeaks:
        return low;
    default:
        return -low > std::fabs(high) ? low : high;
    }
}
} // namespace Reru

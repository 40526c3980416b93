#pragma once

#include "framework/SampleProvider.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Reru
{
class InMemorySampleData;

/** A sample's shape for waveform displays: the lowest and the highest value, over every
    channel, of each of numPoints equal stretches of its frames. Built once, when a display
    first shows the sample, and kept while the audio lives, so that a display walks the audio
    only that once and a session that shows none spends nothing on it; a stretch shorter than a
    frame takes the frame under it. */
class SampleOverview
{
public:
    /** Points across the whole sample: a few canvas widths, so a zoomed display keeps detail,
        at 8 KB a sample. */
    static constexpr int numPoints = 1024;

    /** The overview of the first frames of data (all of them when frames is larger), or none
        when there is nothing to show. Any thread but the audio thread. */
    static std::shared_ptr<const SampleOverview> build(const InMemorySampleData& data, std::int64_t frames);

    /** The same as build, but one overview serves every kit that shares the decoded audio: it is
        built once and kept while the audio lives. Any thread but the audio thread. */
    static std::shared_ptr<const SampleOverview> shared(const std::shared_ptr<const InMemorySampleData>& data,
                                                        std::int64_t frames);

    float getLow(std::size_t point) const { return lows[point]; }
    float getHigh(std::size_t point) const { return highs[point]; }

private:
    std::vector<float> lows;
    std::vector<float> highs;
};

/** A display's view of an overview: numPoints values, each the high of its point in positive
    peak mode, the low in negative peak mode, and the larger in magnitude otherwise (the high
    on a tie), so the peak search of the display draws the sample's envelope above and below
    the axis. Without an overview it is numPoints zeros. Message thread. */
class SampleOverviewProvider : public Vuvazi::SampleProvider
{
public:
    explicit SampleOverviewProvider(std::shared_ptr<const SampleOverview> overview)
        : overview(std::move(overview))
    {
    }

    std::uint64_t size() override { return SampleOverview::numPoints; }
    float getValue(std::uint64_t index) override;

protected:
    std::shared_ptr<const SampleOverview> overview;
};
} // namespace Reru

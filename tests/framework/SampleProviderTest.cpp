/*
 * Checks how sample providers find peaks, interpolate between values and report a new version, and
 * how two wrappers pass those calls on. Small array-backed providers stand at the bottom of each
 * chain. SampleChannelProvider picks one channel out of interleaved values, and
 * SampleDisplayAdapter reduces its source to one peak per display point; a read goes from the
 * adapter through the view to the array. The last two tests compare the peak found by asking value
 * by value with the one found by walking the source's memory, and expect the same answer.
 */
#include "framework/SampleProvider.h"
#include "framework/SampleChannelProvider.h"
#include "framework/SampleDisplayAdapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Answers 0 past its end, so a span that overshoots the data sees zeros instead of failing. reads,
// channel and mode() let a test see which calls a wrapper has passed on.
class VectorProvider : public Vuvazi::SampleProvider
{
public:
    explicit VectorProvider(std::vector<float> v) : values(std::move(v)) {}
    std::uint64_t size() override { return values.size(); }
    float getValue(std::uint64_t index) override { return index < values.size() ? values[index] : 0.0f; }
    void beginRead() override { ++reads; }
    int getNumChannels() override { return 2; }
    void setChannel(int c) override { channel = c; }
    int getChannel() override { return channel; }

    std::vector<float> values;
    int reads = 0;
    int channel = 0;
    int mode() const { return peakMode; }
};

/** Reads past its end are a fault: the peak search and the interpolation must never ask. */
class StrictProvider : public Vuvazi::SampleProvider
{
public:
    explicit StrictProvider(std::vector<float> v) : values(std::move(v)) {}
    std::uint64_t size() override { return values.size(); }
    float getValue(std::uint64_t index) override
    {
        if (index >= values.size())
        {
            ADD_FAILURE() << "read at " << index << " of " << values.size();
            // ADD_FAILURE records the failure but doesn't leave the function, so something must
            // still be returned. 99 is far above the data used here and would upset the compared
            // peak as well.
            return 99.0f;
        }
        return values[index];
    }
    std::vector<float> values;
};
} // namespace

// Mode 0 looks for the highest positive value, 1 for the lowest negative one and 2 for the largest
// magnitude with its sign kept; 7 stands for a mode the search doesn't know and gives 0. A value
// of the wrong sign never wins, so {0.5, 0.9} in mode 1 gives 0. In {0.1, 0.8, -0.8} the last
// value only equals the magnitude already found, and 0.8 stays.
TEST(SampleProviderTest, PeakFollowsTheModeAndTheFirstOfEqualPeaksWins)
{
    struct Case
    {
        const char* name;
        std::vector<float> values;
        int mode;
        float expected;
    };
    const Case cases[] = {
        {"positive over negatives", {-0.5f, -0.9f, -0.1f}, 0, 0.0f},
        {"positive", {-0.9f, 0.3f, 0.7f, 0.2f}, 0, 0.7f},
        {"negative over positives", {0.5f, 0.9f}, 1, 0.0f},
        {"negative", {0.9f, -0.3f, -0.6f}, 1, -0.6f},
        {"either sign keeps the sign", {0.3f, -0.8f, 0.5f}, 2, -0.8f},
        {"either sign, earliest of a tie", {0.1f, 0.8f, -0.8f}, 2, 0.8f},
        {"either sign, earliest of a tie the other way", {-0.8f, 0.8f}, 2, -0.8f},
        {"unknown mode", {0.3f, -0.8f}, 7, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VectorProvider p(c.values);
        p.setPeakMode(c.mode);
        // The peak must be one of the stored values or 0, not a computed one, so an exact
        // comparison is right here.
        EXPECT_EQ(p.getPeak(0, float(c.values.size())), c.expected);
    }
}

TEST(SampleProviderTest, PeakOverASpanBelowOneComparesWithTheInterpolatedValue)
{
    VectorProvider p({0.2f, 0.6f, -1.0f});
    EXPECT_FLOAT_EQ(p.getPeak(0, 0.5f), 0.4f);
    EXPECT_FLOAT_EQ(p.getPeak(1, 0.5f), 0.6f); // -0.2 halfway scores lower
    // Halfway between -0.5 and 1.5 lies 0.5, the same magnitude as the start value. Here the later
    // of the two wins, unlike the search over whole values, where the earliest does.
    VectorProvider tie({-0.5f, 1.5f});
    EXPECT_FLOAT_EQ(tie.getPeak(0, 0.5f), 0.5f); // equal scores: the interpolated one
}

TEST(SampleProviderTest, PeakPastTheEndCountsMissingValuesAsZero)
{
    VectorProvider p({-0.2f, -0.4f});
    EXPECT_FLOAT_EQ(p.getPeak(1, 8.0f), -0.4f);
    EXPECT_EQ(p.getPeak(5, 4.0f), 0.0f);
    // 1e30 doesn't fit a 64-bit integer, and converting such a float is undefined, so the span has
    // to be limited to the data before it becomes an index.
    EXPECT_FLOAT_EQ(p.getPeak(0, 1e30f), -0.4f); // a huge span walks only the data
    // A NaN span fails every ordered comparison, so a limit written as a plain comparison can let
    // it through. The expected answer is the start value alone, -0.2 and not -0.4.
    EXPECT_FLOAT_EQ(p.getPeak(0, std::numeric_limits<float>::quiet_NaN()), -0.2f);
    // A position before the first value is held at the first value, not extended along the slope.
    EXPECT_FLOAT_EQ(p.getInterpolatedValue(-3.0f), -0.2f);
}

// The version starts at 0, so setting 0 is no change. Any different number counts, a lower one
// too: 0 to 3 and 3 to 1 make the two calls.
TEST(SampleProviderTest, SetVersionNotifiesOnlyOnAChange)
{
    VectorProvider p({});
    int calls = 0;
    p.onChanged = [&](Vuvazi::SampleProvider& changed)
    {
        // Compares addresses: the callback must receive the provider that changed, not a copy of
        // it.
        EXPECT_EQ(&changed, &p);
        ++calls;
    };
    EXPECT_FALSE(p.setVersion(0));
    EXPECT_TRUE(p.setVersion(3));
    EXPECT_FALSE(p.setVersion(3));
    EXPECT_TRUE(p.setVersion(1));
    EXPECT_EQ(calls, 2);
}

// Point i covers samplesPerPoint values from (firstPoint + i) * samplesPerPoint on. With 2 per
// point, point 1 covers 0.2 and 0.9 and gives 0.9.
TEST(SampleProviderTest, AdapterTakesOnePeakPerPointFromItsScrollPosition)
{
    VectorProvider source({0.1f, -0.3f, 0.2f, 0.9f, -0.4f, 0.0f, 0.5f, -0.6f});
    Vuvazi::SampleDisplayAdapter adapter;
    adapter.source = &source;
    adapter.numPoints = 4;
    adapter.samplesPerPoint = 2.0f;
    ASSERT_EQ(adapter.size(), 4u);
    const float whole[] = {-0.3f, 0.9f, -0.4f, -0.6f};
    for (std::uint64_t i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(adapter.getValue(i), whole[i]) << i;

    // firstPoint counts points, not samples: index 0 now starts at value 4 and gives -0.4, where
    // an offset of 2 samples would give 0.9. Index 2 starts at value 8, just past the data.
    adapter.firstPoint = 2;
    EXPECT_FLOAT_EQ(adapter.getValue(0), -0.4f);
    EXPECT_FLOAT_EQ(adapter.getValue(2), 0.0f); // past the source

    // The mode is set on the adapter but has to arrive at the source. Index 1 covers 0.5 and -0.6,
    // so the result changes from the negative to the positive value.
    adapter.setPeakMode(0);
    EXPECT_EQ(source.mode(), 0);
    EXPECT_FLOAT_EQ(adapter.getValue(1), 0.5f);
}

TEST(SampleProviderTest, AdapterForwardsReadsAndChannelsToItsSource)
{
    VectorProvider source({1.0f});
    Vuvazi::SampleDisplayAdapter adapter;
    // Asked before a source is attached, the adapter must answer 0 by itself.
    EXPECT_EQ(adapter.getValue(0), 0.0f);
    adapter.source = &source;
    adapter.beginRead();
    adapter.setChannel(1);
    EXPECT_EQ(source.reads, 1);
    EXPECT_EQ(adapter.getChannel(), 1);
    EXPECT_EQ(adapter.getNumChannels(), 2);
}

// Interpolating from the last value needs a neighbour that doesn't exist. It has to count as 0
// without being asked for, which StrictProvider enforces. From 1 with span 0.5 the candidates are
// -0.8 and -0.4, and -0.8 wins.
TEST(SampleProviderTest, ShortSpansAndInterpolationReadNothingPastTheEnd)
{
    struct Case
    {
        const char* name;
        std::uint64_t start;
        float span;
        float expected;
    };
    // Values 0.4, -0.8: past the end counts as 0.
    const Case cases[] = {
        {"half way inside: the start scores higher", 0, 0.5f, 0.4f},
        {"last value towards the end", 1, 0.5f, -0.8f},
        {"start at the end", 2, 0.5f, 0.0f},
        {"start far past the end", 1000, 0.25f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StrictProvider p({0.4f, -0.8f});
        EXPECT_FLOAT_EQ(p.getPeak(c.start, c.span), c.expected);
    }
    StrictProvider p({0.4f, -0.8f});
    EXPECT_FLOAT_EQ(p.getInterpolatedValue(1.5f), -0.4f); // half way to the missing 0
    EXPECT_EQ(p.getInterpolatedValue(2.0f), 0.0f);
    // With no values even index 0 is past the end, and size() - 1 would wrap to a huge unsigned
    // index.
    StrictProvider empty({});
    EXPECT_EQ(empty.getInterpolatedValue(0.0f), 0.0f);
    EXPECT_EQ(empty.getPeak(0, 0.5f), 0.0f);
}

// Value i of channel c sits at i * channelCount + c in the source, so value 2 of channel 1 is
// source index 5.
TEST(SampleChannelProviderTest, ChannelsOfAnInterleavedSource)
{
    VectorProvider source({0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f});
    Vuvazi::SampleChannelProvider view;
    view.source = &source;
    view.channelCount = 2;
    struct Case
    {
        int channel;
        std::vector<float> expected;
    };
    // The fourth expected value lies past the view's size of 3. For channel 0 it would land on
    // source index 6, which does hold 6.0, yet the view must answer 0 because that value belongs
    // to no full pair.
    const Case cases[] = {{0, {0.0f, 2.0f, 4.0f, 0.0f}}, {1, {1.0f, 3.0f, 5.0f, 0.0f}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.channel);
        view.setChannel(c.channel);
        ASSERT_EQ(view.size(), 3u); // 7 / 2: the odd last value has no partner
        for (std::uint64_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(view.getValue(i), c.expected[i]) << i;
        EXPECT_EQ(view.getPeak(0, 3.0f), c.expected[2]);
    }

    view.setChannel(2); // not below the count: kept
    EXPECT_EQ(view.getChannel(), 1);
    // A count of 0 can't be divided by. The view then reports a single value, the one at the
    // selected channel: index 1, which holds 1.0.
    view.channelCount = 0;
    EXPECT_EQ(view.size(), 1u);
    EXPECT_EQ(view.getValue(0), 1.0f);
    EXPECT_EQ(view.getValue(1), 0.0f);
}

TEST(SampleChannelProviderTest, GoingFromTwoChannelsToOneDrawsChannelZero)
{
    VectorProvider stereo({0.1f, -0.9f, 0.2f, -0.8f});
    VectorProvider mono({0.5f, 0.6f});
    Vuvazi::SampleChannelProvider view;
    view.source = &stereo;
    view.channelCount = 2;
    // A drawing pass walks every channel and leaves the last one set.
    for (int c = 0; c < view.getNumChannels(); ++c)
        view.setChannel(c);
    EXPECT_EQ(view.getValue(0), -0.9f);

    // Channel 1 is still selected from the stereo pass. The loop over one channel calls
    // setChannel(0), which must take effect; a leftover 1 would make the first value 0.6.
    view.source = &mono;
    view.channelCount = 1;
    for (int c = 0; c < view.getNumChannels(); ++c)
        view.setChannel(c);
    EXPECT_EQ(view.getChannel(), 0);
    EXPECT_EQ(view.getValue(0), 0.5f);
    EXPECT_EQ(view.getValue(1), 0.6f);
}

// Calls on a view without a source must do nothing or answer 0. The adapter does have a source,
// the empty view, so its points are peaks over no data.
TEST(SampleChannelProviderTest, WrappersWithoutASourceAreEmpty)
{
    Vuvazi::SampleChannelProvider view;
    view.channelCount = 2;
    view.beginRead();
    view.setPeakMode(1);
    EXPECT_EQ(view.size(), 0u);
    EXPECT_EQ(view.getValue(0), 0.0f);
    EXPECT_EQ(view.getPeak(0, 10.0f), 0.0f);

    Vuvazi::SampleDisplayAdapter adapter;
    adapter.source = &view;
    adapter.numPoints = 5;
    for (std::uint64_t i = 0; i < 5; ++i)
        EXPECT_EQ(adapter.getValue(i), 0.0f);
}

// One setPeakMode on the adapter has to travel through the view to the source. Both values fall
// into the single point, so 0.3 wins in mode 0 and -0.7 in the other two.
TEST(SampleChannelProviderTest, PeakModeReachesTheSourceThroughBothWrappers)
{
    VectorProvider source({0.3f, -0.7f});
    Vuvazi::SampleChannelProvider view;
    view.source = &source;
    Vuvazi::SampleDisplayAdapter adapter;
    adapter.source = &view;
    adapter.numPoints = 1;
    adapter.samplesPerPoint = 2.0f;
    struct Case
    {
        int mode;
        float expected;
    };
    for (const Case& c : {Case{0, 0.3f}, Case{1, -0.7f}, Case{2, -0.7f}})
    {
        SCOPED_TRACE(c.mode);
        adapter.setPeakMode(c.mode);
        EXPECT_EQ(source.mode(), c.mode);
        EXPECT_FLOAT_EQ(adapter.getValue(0), c.expected);
    }
}

namespace
{
/** The same values, also offered as one array. */
class ArrayProvider : public VectorProvider
{
public:
    using VectorProvider::VectorProvider;
    // A view that gets this pointer can read the array directly. It stays valid only until values
    // is resized or replaced.
    const float* getContiguousValues() override { return values.data(); }
};
} // namespace

TEST(SampleChannelProviderTest, WalkingMemoryFindsWhatAskingValueByValueFinds)
{
    const std::vector<float> values{0.2f, -0.9f, 0.9f, 0.1f, -0.3f, 0.7f, -0.7f, 0.0f, 0.4f};
    VectorProvider slow(values);
    ArrayProvider fast(values);
    struct Case
    {
        int channels;
        int channel;
        std::uint64_t start;
        float span;
    };
    // Besides plain spans these cover a start inside the channel with a span past its end, a start
    // beyond it (9 values in 3 channels leave 3, so 5 is outside), a span below one and the very
    // last value. Mode 5 checks that both ways treat an unknown mode alike.
    const Case cases[] = {{1, 0, 0, 9.0f}, {1, 0, 2, 3.0f}, {2, 0, 0, 4.0f}, {2, 1, 1, 10.0f},
                          {3, 2, 0, 3.0f}, {3, 1, 5, 2.0f}, {2, 1, 0, 0.5f}, {1, 0, 8, 1.0f}};
    for (const Case& c : cases)
        for (int mode : {0, 1, 2, 5})
        {
            SCOPED_TRACE(std::to_string(c.channels) + "/" + std::to_string(c.channel) + " from " +
                         std::to_string(c.start) + " mode " + std::to_string(mode));
            Vuvazi::SampleChannelProvider a, b;
            a.source = &slow;
            b.source = &fast;
            for (auto* view : {&a, &b})
            {
                // The count goes first: setChannel keeps the old channel when the new one isn't
                // below the count.
                view->channelCount = c.channels;
                view->setChannel(c.channel);
                view->setPeakMode(mode);
            }
            EXPECT_EQ(a.getPeak(c.start, c.span), b.getPeak(c.start, c.span));
        }
}

TEST(SampleChannelProviderTest, WalkingLongRunsOfMemoryKeepsTheModeRulesAndTheEarliestOfATie)
{
    // Runs long enough for the block walk, with tails of every length after it; the planted
    // values sit in different blocks and lanes, so a walk that resolved ties by lane rather than
    // by position, or let a NaN or a -0 win, gives another value than the value-by-value walk.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, float>> planted; // position in the channel, value
    };
    const Case cases[] = {
        {"small values only", {}},
        {"tie, positive first in a later lane", {{6, 0.9f}, {9, -0.9f}}},
        {"tie, negative first, positive in an earlier lane of a later block", {{13, -0.9f}, {16, 0.9f}}},
        {"tie at the very end", {{3, 0.9f}, {2, 0.1f}, {40, -0.9f}}},
        {"three of a magnitude", {{21, -0.9f}, {22, 0.9f}, {5, -0.9f}}},
        {"NaNs among the values", {{0, nan}, {7, nan}, {19, -0.8f}, {30, nan}}},
        {"negative zero and infinities", {{1, -0.0f}, {11, -inf}, {12, inf}}},
        {"only negative zeros", {}},
    };
    for (const Case& c : cases)
        for (int channels : {1, 2, 3})
            for (int count : {8, 9, 15, 16, 17, 23, 41})
                for (int mode : {0, 1, 2})
                {
                    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(channels) + " channels, " +
                                 std::to_string(count) + " values, mode " + std::to_string(mode));
                    std::vector<float> values(static_cast<std::size_t>(count * channels));
                    // The background runs from -0.15 to 0.15 in steps of 0.05, well below the
                    // planted 0.8 and 0.9, but it has ties of its own when nothing larger is
                    // planted.
                    for (std::size_t i = 0; i < values.size(); ++i)
                        values[i] = std::string(c.name) == "only negative zeros"
                                        ? -0.0f
                                        : 0.05f * static_cast<float>(static_cast<int>(i % 7) - 3);
                    const int channel = channels - 1;
                    // Positions count within the channel: 6 in the last of 3 channels is index 6 *
                    // 3 + 2 = 20. Those at or past count are skipped, since they would be written
                    // outside the vector.
                    for (const auto& [at, value] : c.planted)
                        if (at < count) values[static_cast<std::size_t>(at * channels + channel)] = value;
                    VectorProvider slow(values);
                    ArrayProvider fast(values);
                    Vuvazi::SampleChannelProvider a, b;
                    a.source = &slow;
                    b.source = &fast;
                    for (auto* view : {&a, &b})
                    {
                        view->channelCount = channels;
                        view->setChannel(channel);
                        view->setPeakMode(mode);
                    }
                    // The span stays at count, so starts 1 and 3 run past the end and also shift
                    // where a block begins relative to the planted values.
                    for (std::uint64_t start : {0, 1, 3})
                    {
                        const float expected = a.getPeak(start, static_cast<float>(count));
                        const float got = b.getPeak(start, static_cast<float>(count));
                        // Bits, not values: a -0 for a +0 is a different answer.
                        EXPECT_EQ(std::signbit(expected), std::signbit(got)) << "from " << start;
                        // NaN is unequal to itself, so this also fails if both walks return one.
                        EXPECT_EQ(expected, got) << "from " << start;
                    }
                }
}

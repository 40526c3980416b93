#include "framework/SampleProvider.h"
#include "framework/SampleDisplayAdapter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace
{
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
} // namespace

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
        EXPECT_EQ(p.getPeak(0, float(c.values.size())), c.expected);
    }
}

TEST(SampleProviderTest, PeakOverASpanBelowOneComparesWithTheInterpolatedValue)
{
    VectorProvider p({0.2f, 0.6f, -1.0f});
    EXPECT_FLOAT_EQ(p.getPeak(0, 0.5f), 0.4f);
    EXPECT_FLOAT_EQ(p.getPeak(1, 0.5f), 0.6f); // -0.2 halfway scores lower
    VectorProvider tie({-0.5f, 1.5f});
    EXPECT_FLOAT_EQ(tie.getPeak(0, 0.5f), 0.5f); // equal scores: the interpolated one
}

TEST(SampleProviderTest, PeakPastTheEndCountsMissingValuesAsZero)
{
    VectorProvider p({-0.2f, -0.4f});
    EXPECT_FLOAT_EQ(p.getPeak(1, 8.0f), -0.4f);
    EXPECT_EQ(p.getPeak(5, 4.0f), 0.0f);
    EXPECT_FLOAT_EQ(p.getPeak(0, 1e30f), -0.4f); // a huge span walks only the data
    EXPECT_FLOAT_EQ(p.getPeak(0, std::numeric_limits<float>::quiet_NaN()), -0.2f);
    EXPECT_FLOAT_EQ(p.getInterpolatedValue(-3.0f), -0.2f);
}

TEST(SampleProviderTest, SetVersionNotifiesOnlyOnAChange)
{
    VectorProvider p({});
    int calls = 0;
    p.onChanged = [&](Vuvazi::SampleProvider& changed)
    {
        EXPECT_EQ(&changed, &p);
        ++calls;
    };
    EXPECT_FALSE(p.setVersion(0));
    EXPECT_TRUE(p.setVersion(3));
    EXPECT_FALSE(p.setVersion(3));
    EXPECT_TRUE(p.setVersion(1));
    EXPECT_EQ(calls, 2);
}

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

    adapter.firstPoint = 2;
    EXPECT_FLOAT_EQ(adapter.getValue(0), -0.4f);
    EXPECT_FLOAT_EQ(adapter.getValue(2), 0.0f); // past the source

    adapter.setPeakMode(0);
    EXPECT_EQ(source.mode(), 0);
    EXPECT_FLOAT_EQ(adapter.getValue(1), 0.5f);
}

TEST(SampleProviderTest, AdapterForwardsReadsAndChannelsToItsSource)
{
    VectorProvider source({1.0f});
    Vuvazi::SampleDisplayAdapter adapter;
    EXPECT_EQ(adapter.getValue(0), 0.0f);
    adapter.source = &source;
    adapter.beginRead();
    adapter.setChannel(1);
    EXPECT_EQ(source.reads, 1);
    EXPECT_EQ(adapter.getChannel(), 1);
    EXPECT_EQ(adapter.getNumChannels(), 2);
}

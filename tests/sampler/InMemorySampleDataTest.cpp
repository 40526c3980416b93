// plume-sanitize: address
#include "sampler/InMemorySampleData.h"

#include <gtest/gtest.h>

using Reru::InMemorySampleData;

namespace
{
// The zero samples kept behind the last frame of a channel. They can be read through the channel
// pointer but are not counted by getNumFrames().
constexpr int guards = InMemorySampleData::numGuardSamples;

// Interleaved data whose values show where they came from: channel 1, frame 2 holds 1003. The
// added 1 keeps every value above zero, so a sample cannot be mistaken for a guard.
std::vector<float> frameMajor(int channels, int frames)
{
    std::vector<float> out;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            out.push_back(static_cast<float>(c * 1000 + f + 1));
    return out;
}
} // namespace

TEST(InMemorySampleDataTest, DeinterleavesIntoChannelsFollowedByZeroGuards)
{
    for (int channels : {1, 2, 3})
    {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        auto interleaved = frameMajor(channels, 5);
        interleaved.push_back(99.0f); // a partial frame that must not survive (for more than one channel)
        InMemorySampleData data(channels, std::move(interleaved));
        // Only whole frames count: one channel has 6 / 1 = 6 frames, two have 11 / 2 = 5 and three
        // have 16 / 3 = 5. For mono the extra 99 is therefore a real sixth frame.
        EXPECT_EQ(data.getNumFrames(), channels == 1 ? 6 : 5);
        const int frames = static_cast<int>(data.getNumFrames());

        // One channel is laid out the same way in both forms, so mono data counts as planar at
        // once; more channels have to be converted first.
        EXPECT_EQ(data.isDeinterleaved(), channels == 1);
        data.setDeinterleaved(true);
        ASSERT_TRUE(data.isDeinterleaved());
        for (int c = 0; c < channels; ++c)
        {
            const float* channel = data.getChannelData(c);
            ASSERT_NE(channel, nullptr);
            for (int f = 0; f < 5; ++f)
                EXPECT_EQ(channel[f], static_cast<float>(c * 1000 + f + 1));
            // The guards start after the real frame count, which for mono lies behind the 99, and
            // not after the five frames checked above.
            for (int g = 0; g < guards; ++g)
                EXPECT_EQ(channel[frames + g], 0.0f);
        }
        EXPECT_EQ(data.getChannelData(channels), nullptr);
        EXPECT_EQ(data.getChannelData(-1), nullptr);

        data.setDeinterleaved(false);
        const float* back = data.getInterleavedData();
        ASSERT_NE(back, nullptr);
        const auto expected = frameMajor(channels, 5);
        // The comparison covers five frames, so the sixth mono frame is left out of it.
        EXPECT_EQ(std::vector<float>(back, back + expected.size()), expected);
    }
}

TEST(InMemorySampleDataTest, GivesNoChannelPointerWhileStillInterleaved)
{
    // With more than one channel only the getter that fits the current layout gives a pointer. The
    // other returns null, so callers must convert before they ask.
    InMemorySampleData data(2, frameMajor(2, 4));
    EXPECT_EQ(data.getChannelData(0), nullptr);
    EXPECT_NE(data.getInterleavedData(), nullptr);
    data.setDeinterleaved(true);
    EXPECT_EQ(data.getInterleavedData(), nullptr);
}

TEST(InMemorySampleDataTest, StartsSilentAndPlanar)
{
    // Built from a frame count instead of a vector, the data starts planar. The inner loop runs
    // past the ten frames to cover the guards too.
    InMemorySampleData data(2, 10);
    EXPECT_TRUE(data.isDeinterleaved());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 10 + guards; ++i)
            EXPECT_EQ(data.getChannelData(c)[i], 0.0f);

    // Without channels the requested ten frames are reported as 0, and both getters return null.
    InMemorySampleData none(0, 10);
    EXPECT_EQ(none.getNumFrames(), 0);
    EXPECT_EQ(none.getChannelData(0), nullptr);
    EXPECT_EQ(none.getInterleavedData(), nullptr);
}

// A decoder writes the frames of unwritten data itself; the guards past each channel are zero
// whatever the memory held before, and stay zero through both conversions.
TEST(InMemorySampleDataTest, UnwrittenDataHasZeroGuardsThroughConversions)
{
    for (int channels : {1, 2})
    {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        {
            // Freed memory full of non-zero values, which the next allocation may well reuse.
            std::vector<float> previous(static_cast<std::size_t>(channels * (7 + guards)), 5.0f);
        }
        // The frames hold no defined values after this constructor, so all seven are written
        // before they are read. The guards are checked without having been written by the test.
        InMemorySampleData data(channels, 7, InMemorySampleData::Unwritten{});
        ASSERT_TRUE(data.isDeinterleaved());
        for (int c = 0; c < channels; ++c)
        {
            float* channel = data.getChannelData(c);
            for (int f = 0; f < 7; ++f)
                channel[f] = static_cast<float>(c * 1000 + f + 1);
            for (int g = 0; g < guards; ++g)
                EXPECT_EQ(channel[7 + g], 0.0f);
        }
        data.setDeinterleaved(false);
        const float* interleaved = data.getInterleavedData();
        ASSERT_NE(interleaved, nullptr);
        const auto expected = frameMajor(channels, 7);
        EXPECT_EQ(std::vector<float>(interleaved, interleaved + expected.size()), expected);
        if (channels > 1)
        {
            // Interleaved, the guards of all channels form one run behind the last frame; for two
            // channels it starts at float 7 * 2 = 14.
            for (int i = 0; i < channels * guards; ++i)
                EXPECT_EQ(interleaved[expected.size() + static_cast<std::size_t>(i)], 0.0f);
        }
        // The way back has to give each channel its own zero guards again, because the interleaved
        // form held them in a single run.
        data.setDeinterleaved(true);
        for (int c = 0; c < channels; ++c)
            for (int g = 0; g < guards; ++g)
                EXPECT_EQ(data.getChannelData(c)[7 + g], 0.0f);
    }
}

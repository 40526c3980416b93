// The dynamics' shared set-up of an RMS meter pair: two windows of 0.7 s at the rate, cleared.
#include "dsp/effects/dynamics/DynamicsShared.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace Duzar::Ruzave;

// Checks the length and contents of the two windows that prepareMeanSquareWindows sets up. The
// caller owns both arrays and the length and hands them in again on a later call. At an unchanged
// rate the storage is reused, which the second test shows by comparing pointers, and either way
// the contents start from 0.
TEST(DynamicsShared, MeanSquareWindowsHoldSevenTenthsOfASecondCleared)
{
    struct Case
    {
        float rate;
        int32_t length;
    };
    // 0.7·rate, truncated; never fewer than one sample.
    const Case cases[] = {{44100.0f, 30870}, {48000.0f, 33600}, {96000.0f, 67200}, {1.0f, 1}, {0.0f, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        std::unique_ptr<float[]> input, output;
        int32_t length = 0;
        Dynamics::prepareMeanSquareWindows(input, output, length, c.rate);
        ASSERT_EQ(length, c.length);
        ASSERT_TRUE(input && output);
        EXPECT_TRUE(std::all_of(input.get(), input.get() + length, [](float x) { return x == 0.0f; }));
        EXPECT_TRUE(std::all_of(output.get(), output.get() + length, [](float x) { return x == 0.0f; }));
    }
}

TEST(DynamicsShared, MeanSquareWindowsOfTheRightSizeAreKeptAndCleared)
{
    std::unique_ptr<float[]> input, output;
    int32_t length = 0;
    Dynamics::prepareMeanSquareWindows(input, output, length, 48000.0f);
    const float* kept = input.get();
    // Both windows are filled with values other than 0, so zeros found after the next call can
    // only come from that call.
    std::fill(input.get(), input.get() + length, 0.5f);
    std::fill(output.get(), output.get() + length, -0.5f);
    Dynamics::prepareMeanSquareWindows(input, output, length, 48000.0f);
    EXPECT_EQ(input.get(), kept);
    EXPECT_EQ(input[length - 1], 0.0f);
    EXPECT_EQ(output[0], 0.0f);
    // Twice the rate needs 67200 elements instead of 33600, so the old arrays cannot be kept.
    Dynamics::prepareMeanSquareWindows(input, output, length, 96000.0f);
    EXPECT_EQ(length, 67200);
    EXPECT_EQ(output[length - 1], 0.0f);
}

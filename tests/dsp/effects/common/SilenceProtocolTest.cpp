/*
 * Pins down how a stereo effect skips silent blocks: one flags word carries input and output
 * silence, and a countdown owned by the caller measures the tail still to be rendered. blockRuns
 * is asked at the start of a block and may change both, while holdWhileAudible looks at the
 * rendered output and may restart the countdown. stereoUsable checks the buffers on its own and
 * touches neither. The tables give each row fresh copies, so no state passes from one case to the
 * next.
 */
#include "dsp/effects/common/SilenceProtocol.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Duzar::Ruzave;

// Sound refills the countdown to the whole tail; silence takes the block length off without
// stopping at zero: 100 − 64 = 36, 1 − 64 = −63. At zero or below the block is skipped, unless a
// pending change still needs it, and then the countdown stays put.
TEST(SilenceProtocol, BlockRunsFollowsTheSilenceProtocol)
{
    struct Case
    {
        bool inputSilent;
        bool pending;
        int64_t countdown;
        bool runs;
        int64_t countdownAfter;
        bool outputSilent;
    };
    // A block of 64 frames, a tail of 1000; the output flag starts set so that clearing shows.
    const Case cases[] = {
        {false, false, 0, true, 1000, false}, {false, true, 5, true, 1000, false},
        {true, false, 100, true, 36, false},  {true, false, 1, true, -63, false},
        {true, false, 0, false, 0, true},     {true, false, -63, false, -63, true},
        {true, true, 0, true, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.inputSilent << c.pending << ' ' << c.countdown);
        // Both flags share one word, so the input bit is checked again afterwards to show that
        // changing the output bit leaves it alone.
        int64_t word = vqDSP::flagOutputSilent | (c.inputSilent ? vqDSP::flagInputSilent : 0);
        int64_t countdown = c.countdown;
        EXPECT_EQ(SilenceProtocol::blockRuns(word, c.pending, 64, countdown, 1000), c.runs);
        EXPECT_EQ(countdown, c.countdownAfter);
        EXPECT_EQ((word & vqDSP::flagOutputSilent) != 0, c.outputSilent);
        EXPECT_EQ((word & vqDSP::flagInputSilent) != 0, c.inputSilent);
    }
}

TEST(SilenceProtocol, AnOwedBlockReportsItsOutputAsAsked)
{
    // A sounding change lowers the output flag only when it is really owed: under silence with
    // nothing pending, the block is skipped and the flag stays up.
    struct Case
    {
        bool inputSilent;
        bool pending;
        SilenceProtocol::OwedBlock owed;
        bool runs;
        bool outputSilent;
    };
    using Owed = SilenceProtocol::OwedBlock;
    // The tail is spent (countdown 0), so only a silent input reaches the owed change.
    const Case cases[] = {
        {true, true, Owed::silent, true, true},     {true, true, Owed::sounding, true, false},
        {true, false, Owed::silent, false, true},   {true, false, Owed::sounding, false, true},
        {false, true, Owed::sounding, true, false}, {false, false, Owed::silent, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.inputSilent << c.pending << int(c.owed));
        int64_t word = vqDSP::flagOutputSilent | (c.inputSilent ? vqDSP::flagInputSilent : 0);
        int64_t countdown = 0;
        EXPECT_EQ(SilenceProtocol::blockRuns(word, c.pending, 64, countdown, 1000, c.owed), c.runs);
        EXPECT_EQ((word & vqDSP::flagOutputSilent) != 0, c.outputSilent);
        EXPECT_EQ(countdown, c.inputSilent ? 0 : 1000);
    }
}

TEST(SilenceProtocol, StereoUsableNeedsFramesOffsetAndFourChannels)
{
    std::vector<float> a(8), b(8);
    const float* in[2] = {a.data(), b.data()};
    float* out[2] = {a.data(), b.data()};
    EXPECT_TRUE(SilenceProtocol::stereoUsable(in, out, 8, 0));
    EXPECT_FALSE(SilenceProtocol::stereoUsable(in, out, 0, 0));
    EXPECT_FALSE(SilenceProtocol::stereoUsable(in, out, 8, -1));
    EXPECT_FALSE(SilenceProtocol::stereoUsable(nullptr, out, 8, 0));
    EXPECT_FALSE(SilenceProtocol::stereoUsable(in, nullptr, 8, 0));
    // Each array lacks a different channel, so looking at the first pointer alone, or at the
    // arrays alone, would let one of these through.
    const float* halfIn[2] = {a.data(), nullptr};
    float* halfOut[2] = {nullptr, b.data()};
    EXPECT_FALSE(SilenceProtocol::stereoUsable(halfIn, out, 8, 0));
    EXPECT_FALSE(SilenceProtocol::stereoUsable(in, halfOut, 8, 0));
}

TEST(SilenceProtocol, AnAudibleOutputUnderSilentInputRestartsTheCountdown)
{
    std::vector<float> left(16, 0.0f), right(16, 0.0f);
    float* out[2] = {left.data(), right.data()};
    int64_t countdown = -5;
    SilenceProtocol::holdWhileAudible(vqDSP::flagInputSilent, out, 16, 0, countdown, 700);
    EXPECT_EQ(countdown, -5); // silent output: the tail is allowed to end

    // The audible frame sits in the right channel at index 9, so a scan of the left channel or of
    // the first frame would miss it.
    right[9] = 2e-6f; // just above the silence threshold
    SilenceProtocol::holdWhileAudible(vqDSP::flagInputSilent, out, 16, 0, countdown, 700);
    EXPECT_EQ(countdown, 700);

    countdown = 3;
    SilenceProtocol::holdWhileAudible(0, out, 16, 0, countdown, 700);
    EXPECT_EQ(countdown, 3); // sounding input: the block start already restarted it
}

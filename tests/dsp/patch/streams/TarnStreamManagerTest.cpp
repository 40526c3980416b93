#include "dsp/patch/streams/TarnStreamManager.h"

#include "tests/dsp/patch/streams/FakeHostBlock.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace Duzar::Ruzave;
using StreamTests::FakeHostBlock;

namespace
{
constexpr int32_t frames = 64;
constexpr int32_t own = -1;
constexpr float centre = TarnStreamManager::centreFoldGain;
constexpr float lfe = TarnStreamManager::lfeFoldGain;

/** A stream manager formatted for a host layout with two stereo outputs, inside one block. */
struct StreamRig
{
    explicit StreamRig(int32_t layout, int32_t stereoOutputs = 2) : host(layout, stereoOutputs, frames)
    {
        streams.setFormat(frames, layout, host.outputCount());
    }
    void begin() { streams.beginBlock(host.inputs(), host.outputs(), frames, 0); }
    void end() { streams.endBlock(host.inputs(), host.outputs(), frames, 0); }
    /** Writes value into every sample of the first n positions of a bus table. */
    static void write(float* const* bus, int32_t n, float value)
    {
        for (int32_t p = 0; p < n; ++p)
            for (int32_t j = 0; j < frames; ++j)
                bus[p][j] += value;
    }
    /** Host channel of each position of a bus table, own for the bus's own buffers. */
    std::array<int32_t, 8> channelsOf(float* const* bus) const
    {
        std::array<int32_t, 8> at{};
        for (int32_t p = 0; p < 8; ++p)
            at[size_t(p)] = host.outputIndexOf(bus[p]);
        return at;
    }

    FakeHostBlock host;
    TarnStreamManager streams;
};
} // namespace

TEST(TarnStreamManager, InputsAndMainPositionsFollowEveryLayout)
{
    struct Case
    {
        int32_t layout;
        std::vector<float> inputs; // host input number + 1 per position, 0 for the silent input
        std::array<int32_t, 8> main;
    };
    const Case cases[] = {
        {1, {1}, {0, 1, 0, 1, own, own, 0, 1}},
        {2, {1, 2}, {0, 1, 0, 1, own, own, 0, 1}},
        {3, {1, 3, 0, 0, 2}, {0, 2, 0, 2, 1, own, 0, 2}},
        {4, {1, 2, 3, 4}, {0, 1, 2, 3, own, own, 0, 1}},
        {5, {1, 3, 4, 5, 2}, {0, 2, 3, 4, 1, own, 0, 2}},
        {6, {1, 3, 4, 5, 2, 6}, {0, 2, 3, 4, 1, 5, 0, 2}},
        {7, {1, 5, 6, 7, 3, 0, 2, 4}, {0, 4, 5, 6, 2, own, 1, 3}},
        {8, {1, 5, 6, 7, 3, 8, 2, 4}, {0, 4, 5, 6, 2, 7, 1, 3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.layout);
        StreamRig rig(c.layout);
        rig.host.fillOutputs(9.0f);
        rig.begin();
        int32_t count = -1;
        float* const* inputs = rig.streams.getInputs(&count);
        ASSERT_NE(inputs, nullptr);
        ASSERT_EQ(count, int32_t(c.inputs.size()));
        for (int32_t p = 0; p < count; ++p)
            EXPECT_EQ(inputs[p][frames - 1], c.inputs[size_t(p)]) << "position " << p;
        EXPECT_EQ(rig.streams.getOutputBusChannels(0), std::max(2, c.layout));
        EXPECT_EQ(rig.channelsOf(rig.streams.getOutputBus(0, 2)), c.main);
        // The main channels start the block silent; the unconnected outputs are left alone.
        for (int32_t ch = 0; ch < rig.host.mainChannels; ++ch)
            EXPECT_EQ(rig.host.output(ch)[0], 0.0f) << "channel " << ch;
        EXPECT_EQ(rig.host.output(rig.host.mainChannels)[0], 9.0f);
    }
    StreamRig none(0);
    int32_t count = -1;
    EXPECT_EQ(none.streams.getInputs(&count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST(TarnStreamManager, AStereoHostFoldsASixChannelPartsCentreAndLfe)
{
    StreamRig rig(2);
    for (int block = 0; block < 2; ++block)
    {
        SCOPED_TRACE(block);
        rig.begin();
        float* const* bus = rig.streams.getOutputBus(0, 6);
        EXPECT_EQ(rig.streams.getOutputBusChannels(0), 6);
        StreamRig::write(bus, 6, 1.0f);
        rig.end();
        // Left and left surround share channel 0, right and right surround channel 1.
        for (int32_t ch : {0, 1})
            EXPECT_FLOAT_EQ(rig.host.output(ch)[frames - 1], 2.0f + centre + lfe);
        EXPECT_EQ(bus[4][0], 0.0f);
        EXPECT_EQ(bus[5][frames - 1], 0.0f);
    }
}

TEST(TarnStreamManager, SurroundHostsFoldOnlyWhatTheyHaveNoChannelFor)
{
    struct Case
    {
        int32_t layout;
        std::vector<float> expected; // per main host channel after 6 channels of 1.0
    };
    const Case cases[] = {
        // Five channels: centre straight to channel 1, the LFE at 0.1 into left and right.
        {5, {1.0f + lfe, 1.0f, 1.0f + lfe, 1.0f, 1.0f}},
        // Four channels: centre and LFE both folded.
        {4, {1.0f + centre + lfe, 1.0f + centre + lfe, 1.0f, 1.0f}},
        {6, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
        // Eight channels: nothing is folded; positions 6 and 7 are not written here.
        {8, {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.layout);
        StreamRig rig(c.layout);
        rig.begin();
        StreamRig::write(rig.streams.getOutputBus(0, 6), 6, 1.0f);
        rig.end();
        for (int32_t ch = 0; ch < int32_t(c.expected.size()); ++ch)
            EXPECT_FLOAT_EQ(rig.host.output(ch)[3], c.expected[size_t(ch)]) << "channel " << ch;
    }
}

TEST(TarnStreamManager, AnUnconnectedOutputLandsInTheMainOutputAndLeavesNothingBehind)
{
    StreamRig rig(2);
    rig.begin();
    float* const* main = rig.streams.getOutputBus(0, 2);
    float* const* five = rig.streams.getOutputBus(5, 2);
    EXPECT_EQ(rig.channelsOf(five), rig.channelsOf(main));
    StreamRig::write(five, 2, 0.5f);
    EXPECT_EQ(rig.streams.getOutputBusChannels(5), 2);
    rig.end();
    EXPECT_FLOAT_EQ(rig.host.output(0)[0], 0.5f);
    EXPECT_FLOAT_EQ(rig.host.output(1)[0], 0.5f);

    // Six channels through the redirect: the main output's rule folds its centre and LFE too, so
    // nothing carries into the next block.
    for (int block = 0; block < 2; ++block)
    {
        SCOPED_TRACE(block);
        rig.begin();
        StreamRig::write(rig.streams.getOutputBus(5, 6), 6, 1.0f);
        EXPECT_EQ(rig.streams.getOutputBusChannels(0), 2);
        rig.end();
        EXPECT_FLOAT_EQ(rig.host.output(0)[0], 2.0f + centre + lfe);
    }
}

TEST(TarnStreamManager, ConnectedOutputsUseTheirOwnChannelsAndFoldByTheMainRule)
{
    struct Case
    {
        int32_t channels;
        float expected;
    };
    for (const Case& c : {Case{2, 1.0f}, Case{4, 2.0f}, Case{5, 2.0f + centre}, Case{6, 2.0f + centre + lfe},
                          Case{8, 3.0f + centre + lfe}})
    {
        SCOPED_TRACE(c.channels);
        StreamRig rig(2);
        rig.streams.setOutputConnected(2, true);
        rig.begin();
        float* const* bus = rig.streams.getOutputBus(1, c.channels);
        EXPECT_EQ(rig.host.outputIndexOf(bus[0]), 2);
        EXPECT_EQ(rig.host.outputIndexOf(bus[1]), 3);
        StreamRig::write(bus, c.channels, 1.0f);
        rig.end();
        EXPECT_FLOAT_EQ(rig.host.output(2)[0], c.expected);
        EXPECT_FLOAT_EQ(rig.host.output(3)[0], c.expected);
        EXPECT_EQ(rig.host.output(0)[0], 0.0f);
        // Once more: nothing left over in the bus's own buffers.
        rig.begin();
        rig.end();
        EXPECT_EQ(rig.host.output(2)[0], 0.0f);
    }
}

TEST(TarnStreamManager, HostChannelsConnectTheirOutputBus)
{
    struct Case
    {
        int32_t channel;
        int32_t connectedBus; // −1: none
    };
    for (const Case& c : {Case{2, 1}, Case{3, 1}, Case{1, -1}, Case{0, -1}, Case{4, 2}, Case{63, 31},
                          Case{64, -1}, Case{1000, -1}})
    {
        SCOPED_TRACE(c.channel);
        TarnStreamManager streams;
        streams.setFormat(frames, 2, 4);
        streams.setOutputConnected(c.channel, true);
        for (int32_t bus = 1; bus < TarnStreamManager::outputBusCount; ++bus)
            EXPECT_EQ(streams.isOutputConnected(bus), bus == c.connectedBus) << "bus " << bus;
    }
}

TEST(TarnStreamManager, OutOfRangeIndicesAnswerNullOrZeroAndCountsStopAtEight)
{
    StreamRig rig(2);
    rig.begin();
    EXPECT_EQ(rig.streams.getOutputBus(32, 2), nullptr);
    EXPECT_EQ(rig.streams.getOutputBus(1000, 2), nullptr);
    EXPECT_EQ(rig.streams.getSendBus(4, 2), nullptr);
    EXPECT_EQ(rig.streams.getSendBus(-1, 2), nullptr);
    EXPECT_EQ(rig.streams.getMixGroup(3), nullptr);
    EXPECT_EQ(rig.streams.getMixGroup(-1), nullptr);
    EXPECT_EQ(rig.streams.getOutputBusChannels(32), 0);
    EXPECT_EQ(rig.streams.getOutputBusChannels(-1), 0);
    EXPECT_EQ(rig.streams.getSendBusChannels(4), 0);
    EXPECT_NE(rig.streams.getMixGroup(2), nullptr);

    // A negative index is the main output itself.
    EXPECT_EQ(rig.streams.getOutputBus(-3, 2), rig.streams.getOutputBus(0, 2));
    rig.streams.getOutputBus(0, 12);
    EXPECT_EQ(rig.streams.getOutputBusChannels(0), 8);
    rig.streams.getSendBus(1, 30);
    EXPECT_EQ(rig.streams.getSendBusChannels(1), 8);
    rig.end();

    // A host layout beyond eight channels is taken as eight.
    TarnStreamManager wide;
    wide.setFormat(frames, 12, 12);
    EXPECT_EQ(wide.getChannelLayout(), 8);
    EXPECT_EQ(wide.getMainChannelCount(), 8);
}

TEST(TarnStreamManager, TheAlternateMainAndMixAllToMainRedirect)
{
    StreamRig rig(2);
    rig.streams.setOutputConnected(2, true);
    rig.streams.setUseAlternateMain(true);
    rig.begin();
    EXPECT_EQ(rig.streams.getOutputBus(0, 4), rig.streams.getMixGroup(2));
    EXPECT_EQ(rig.streams.getAlternateMainChannels(), 4);
    EXPECT_EQ(rig.host.outputIndexOf(rig.streams.getOutputBus(-1, 2)[0]), 0);
    rig.end();

    rig.streams.setUseAlternateMain(false);
    rig.streams.setMixAllToMain(true);
    rig.begin();
    EXPECT_EQ(rig.streams.getAlternateMainChannels(), 0);
    EXPECT_EQ(rig.host.outputIndexOf(rig.streams.getOutputBus(1, 2)[1]), 1);
    rig.end();

    // Back to its own channels, the bus again folds into them, not into the main output.
    rig.streams.setMixAllToMain(false);
    rig.begin();
    float* const* bus = rig.streams.getOutputBus(1, 5);
    StreamRig::write(bus, 5, 1.0f);
    rig.end();
    EXPECT_FLOAT_EQ(rig.host.output(2)[0], 2.0f + centre);
    EXPECT_EQ(rig.host.output(0)[0], 0.0f);
}

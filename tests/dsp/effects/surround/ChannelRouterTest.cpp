// The channel router: bit-exact copies, swaps in place, "Off" as zeros (also past the prepared
// block size), the layout bits of what it routes and the silent input.
#include "tests/dsp/effects/SurroundRig.h"

#include "dsp/effects/surround/ChannelRouter.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Duzar::Ruzave;
using namespace SurroundTest;

namespace
{
using Router = ChannelRouter;
/** The normalised value of a source: 0 Off, 1 Left … 6 LFE. */
float source(int index)
{
    // Six steps span the range, so Right is 2/6 and the centre, number 5 in the channel order, is
    // 5/6.
    return float(index) / 6.0f;
}
} // namespace

TEST(ChannelRouter, DefaultsCopyEveryChannelBitForBit)
{
    Rig<Router> rig;
    const Six input = noiseSix(777, 4);
    int64_t flags = 0x700000;
    const Six out = rig.process(input, flags);
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(out.ch[size_t(c)], input.ch[size_t(c)]) << c;
    EXPECT_EQ(flags, 0x700000);
}

TEST(ChannelRouter, SwapsChannelsOfABusProcessedInPlace)
{
    Rig<Router> rig(48000.0f, 512,
                    {{Router::outL, source(2)},
                     {Router::outR, source(1)},
                     {Router::outC, source(6)},
                     {Router::outLFE, source(5)}});
    Six bus = noiseSix(600, 8);
    const Six before = bus;
    float* channels[6];
    for (int c = 0; c < 6; ++c)
        channels[c] = bus.ch[size_t(c)].data();
    int64_t flags = 0;
    // Input and output are the same buffers here. Writing L before the old L has reached R would
    // lose it, so a swap needs a copy of what it overwrites. The 600 frames also exceed the
    // prepared 512.
    rig.effect->process(channels, channels, 600, &flags, 0);
    EXPECT_EQ(bus.ch[L], before.ch[R]);
    EXPECT_EQ(bus.ch[R], before.ch[L]);
    EXPECT_EQ(bus.ch[C], before.ch[LFE]);
    EXPECT_EQ(bus.ch[LFE], before.ch[C]);
    EXPECT_EQ(bus.ch[Ls], before.ch[Ls]);
}

TEST(ChannelRouter, OffWritesZerosAlsoForABlockLongerThanPrepared)
{
    Rig<Router> rig(48000.0f, 64, {{Router::outC, 0.0f}, {Router::outRs, 0.0f}});
    const Six input = noiseSix(5000, 6);
    // NaN compares unequal to everything, so a single sample left unwritten fails the comparison
    // with zeros.
    Six out(5000, std::numeric_limits<float>::quiet_NaN());
    const float* in[6];
    float* outs[6];
    for (int c = 0; c < 6; ++c)
    {
        in[c] = input.ch[size_t(c)].data();
        outs[c] = out.ch[size_t(c)].data();
    }
    int64_t flags = 0;
    rig.effect->process(in, outs, 5000, &flags, 0);
    EXPECT_EQ(out.ch[C], std::vector<float>(5000, 0.0f));
    EXPECT_EQ(out.ch[Rs], std::vector<float>(5000, 0.0f));
    EXPECT_EQ(out.ch[L], input.ch[L]);
}

TEST(ChannelRouter, LayoutBitsFollowWhatTheOutputsCarry)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int64_t, float>> settings;
        int64_t flagsIn, flagsOut;
    };
    // An output's layout bit is set when the channel it copies is present in the input: bit 20 for
    // the surround pair, 21 for the centre, 22 for the LFE. Left and Right count as present, so
    // Right to Rs and LFE on a stereo input gives 0x100000 + 0x400000, and one live speaker of the
    // pair is enough. The default copy of Ls on that input carries an absent channel and sets
    // nothing.
    const Case cases[] = {
        {"stereo input, defaults: no layout bits", {}, 0, 0},
        {"stereo input, Left to the centre output", {{Router::outC, source(1)}}, 0, 0x200000},
        {"stereo input, Right to Rs and LFE",
         {{Router::outRs, source(2)}, {Router::outLFE, source(2)}},
         0,
         0x500000},
        {"5.1 input, the surround pair off",
         {{Router::outLs, 0.0f}, {Router::outRs, 0.0f}},
         0x700000,
         0x600000},
        {"5.1 input, LFE to the centre and the centre off",
         {{Router::outC, source(6)}, {Router::outLFE, 0.0f}},
         0x700000,
         0x300000},
        {"bit 23 is cleared and the output-silent bit too", {}, 0x800000 | vqDSP::flagOutputSilent, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig<Router> rig(48000.0f, 512, c.settings);
        int64_t flags = c.flagsIn;
        rig.process(noiseSix(32, 1), flags);
        EXPECT_EQ(flags, c.flagsOut);
    }
}

TEST(ChannelRouter, SilentInputLeavesTheOutputsAlone)
{
    Rig<Router> rig;
    const Six input = noiseSix(100, 3);
    // The fill of 7 shows whether a skipped block touched its outputs. The caller learns of the
    // silence from the flag, not from zeros in the buffers.
    Six out(100, 7.0f);
    const float* in[6];
    float* outs[6];
    for (int c = 0; c < 6; ++c)
    {
        in[c] = input.ch[size_t(c)].data();
        outs[c] = out.ch[size_t(c)].data();
    }
    int64_t flags = vqDSP::flagInputSilent | 0x700000;
    rig.effect->process(in, outs, 100, &flags, 0);
    EXPECT_EQ(flags, vqDSP::flagInputSilent | vqDSP::flagOutputSilent | 0x700000);
    EXPECT_EQ(out.ch[L], std::vector<float>(100, 7.0f));
}

TEST(ChannelRouter, StoredValuesOutsideTheRangeStillPickAChannel)
{
    Rig<Router> rig;
    // Values past either end are held to 0 or 6. NaN compares false with both limits and still has
    // to land on 0, which is Off.
    const float odd[] = {7.5f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};
    const int expected[] = {6, 0, 0, 6};
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        rig.effect->setParameter(Router::outL, odd[i]);
        EXPECT_EQ(rig.effect->getSource(Router::outL), expected[i]);
        const Six input = noiseSix(16, 2);
        const Six out = rig.process(input);
        // The expected sources are just 0 and 6, so zeros or the LFE input cover all four values.
        EXPECT_EQ(out.ch[L], expected[i] == 0 ? std::vector<float>(16, 0.0f) : input.ch[LFE]);
    }
}

/*
 * Renders short signals through an AmpSimulator at 48 kHz and checks its resting state, mono
 * routing, parameter laws and silence handling. AmpRig owns the parent, stream and effect, applies
 * settings before prepare, and its run method cuts a stereo signal into blocks while the effect
 * keeps its state between them. Tests about parameters read the getters straight after
 * setParameter, with no block in between, so they see targets and immediate jumps, not the end of
 * a glide. The silence test calls process itself because it needs control of the flag word.
 */
#include "dsp/effects/drive/AmpSimulator.h"

#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using namespace TestSupport::Dsp;

namespace
{
constexpr float rate = 48000.0f;
constexpr int32_t block = 256;

struct AmpRig
{
    explicit AmpRig(std::initializer_list<std::pair<int64_t, float>> settings = {})
        : stream(rate, block), effect(&parent, stream.get())
    {
        for (const auto& [index, value] : settings)
            effect.setParameter(index, value);
        effect.prepare(stream.get());
    }

    std::vector<std::vector<float>> run(const std::vector<float>& left, const std::vector<float>& right)
    {
        std::vector<std::vector<float>> result(2);
        for (size_t start = 0; start < left.size(); start += block)
        {
            // The last block may be short: 4800 samples make 18 blocks of 256 and one of 192.
            const size_t n = std::min<size_t>(block, left.size() - start);
            ChannelBuffers in(2, n), out(2, n);
            for (size_t i = 0; i < n; ++i)
            {
                in.channel(0)[i] = left[start + i];
                in.channel(1)[i] = right[start + i];
            }
            // Cleared for each block, so zero-valued input is not announced as silent.
            int64_t flags = 0;
            effect.process(in.inputs(), out.outputs(), int64_t(n), &flags, 0);
            for (int c = 0; c < 2; ++c)
                result[size_t(c)].insert(result[size_t(c)].end(), out.channel(c).begin(),
                                         out.channel(c).end());
        }
        return result;
    }

    // The constructor passes parent and stream to effect, so both must stay declared before it.
    StubParent parent;
    StreamDescription stream;
    AmpSimulator effect;
};
} // namespace

TEST(AmpSimulator, SilenceAfterPrepareLeavesTheTubesAtRest)
{
    AmpRig rig;
    const std::vector<float> silence(4800, 0.0f);
    const auto out = rig.run(silence, silence);
    for (int32_t lane = 0; lane < 2; ++lane)
    {
        EXPECT_NEAR(rig.effect.getTube1State(lane), AmpSimulator::tube1Rest, 1e-6f);
        // The literal pins the constant itself; the comparison above would still pass if tube1Rest
        // and the effect moved together.
        EXPECT_NEAR(rig.effect.getTube1State(lane), -0.97014f, 5e-6f);
        EXPECT_NEAR(rig.effect.getTube2State(lane), AmpSimulator::tube2Rest, 1e-6f);
        EXPECT_NEAR(rig.effect.getTube2State(lane), -0.48958f, 5e-6f);
    }
    EXPECT_LT(peakOf(out[0]), 1e-6);
    EXPECT_LT(peakOf(out[1]), 1e-6);
}

TEST(AmpSimulator, MonoFeedsTheLeftInputToBothChannels)
{
    AmpRig rig({{AmpSimulator::stereo, 0.0f}, {AmpSimulator::drive, 0.6f}});
    // The two inputs differ, so identical outputs show that the right one is ignored.
    const auto out = rig.run(sine(4800, 196.0, rate, 0.5f), noise(4800, 3, 0.5f));
    EXPECT_EQ(out[0], out[1]);
    // Two silent channels would also be equal, so the output must carry signal.
    EXPECT_GT(peakOf(out[0]), 1e-3);
}

TEST(AmpSimulator, DriveZeroAndCombSettings)
{
    AmpRig rig;
    EXPECT_EQ(rig.effect.getPowerLimit(), 10000.0f);
    EXPECT_FLOAT_EQ(rig.effect.getPowerGainTarget(), 0.5f);
    EXPECT_FLOAT_EQ(rig.effect.getDriveGainTarget(), 0.25f);
    rig.effect.setParameter(AmpSimulator::drive, 0.5f);
    EXPECT_EQ(rig.effect.getPowerLimit(), 2.0f);
    rig.effect.setParameter(AmpSimulator::comb1, 1.0f);
    rig.effect.setParameter(AmpSimulator::comb2, 0.3f);
    EXPECT_EQ(rig.effect.getCombDelay1(), 1);
    EXPECT_EQ(rig.effect.getCombDelay2(), 1);
    rig.effect.setParameter(AmpSimulator::comb1, 0.5f);
    EXPECT_EQ(rig.effect.getCombDelay1(), 120); // 480 · 0.25
}

TEST(AmpSimulator, ChoosingACabinetSetsTheOutputGainAtOnce)
{
    AmpRig rig;
    const float before = rig.effect.getOutputGain();
    rig.effect.setParameter(AmpSimulator::cabModel, 0.8f); // "1x15" Bass": Trim 1
    EXPECT_NE(rig.effect.getOutputGain(), before);
    // No block has run since the change, so equality with the target means the gain jumped and did
    // not ramp.
    EXPECT_EQ(rig.effect.getOutputGain(), rig.effect.getOutputGainTarget());
    EXPECT_FLOAT_EQ(rig.effect.getParameter(AmpSimulator::trim), 1.0f);
    EXPECT_FLOAT_EQ(rig.effect.getOutputGainTarget(), 0.087f);
    // Output alone glides.
    rig.effect.setParameter(AmpSimulator::output, 1.0f);
    EXPECT_FLOAT_EQ(rig.effect.getOutputGain(), 0.087f);
}

TEST(AmpSimulator, APendingChangeIsRenderedWhileSilenceIsReported)
{
    AmpRig rig;
    ChannelBuffers in(2, block), out(2, block);
    int64_t flags = 0;
    rig.effect.process(in.inputs(), out.outputs(), block, &flags, 0);
    // The flag word goes in and comes back out: the condition reads the effect's answer before the
    // body overwrites it. The limit of 100 blocks ends the loop if silence is not reported, and
    // the assertion below then fails.
    for (int b = 0; b < 100 && (flags & vqDSP::flagOutputSilent) == 0; ++b)
    {
        flags = vqDSP::flagInputSilent;
        rig.effect.process(in.inputs(), out.outputs(), block, &flags, 0);
    }
    ASSERT_NE(flags & vqDSP::flagOutputSilent, 0);
    // A marker value the effect would not produce from silence shows whether the buffer was
    // written.
    std::fill(out.channel(0).begin(), out.channel(0).end(), 7.0f);
    flags = vqDSP::flagInputSilent;
    rig.effect.process(in.inputs(), out.outputs(), block, &flags, 0);
    EXPECT_EQ(out.channel(0)[0], 7.0f); // nothing pending: the outputs are left alone

    rig.effect.setParameter(AmpSimulator::output, 0.9f);
    flags = vqDSP::flagInputSilent;
    rig.effect.process(in.inputs(), out.outputs(), block, &flags, 0);
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
    // The buffer still held the marker 7, so a value near zero can only come from a fresh write.
    EXPECT_LT(std::fabs(out.channel(0)[0]), 1e-3f); // rendered this time
}

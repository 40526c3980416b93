/*
 * Checks how a patch's output stage turns volume, pan, bus and send parameters into gains, and how
 * its samples reach a fake host. StageRig holds the chain together: constant input channels go
 * through the stage into a stream manager's buses, and the manager brings them to the host's
 * outputs by the end of the block. A parameter moves a target gain at once, while the current gain
 * ramps towards it in process(), so tests of targets need no block and tests of samples do. The
 * last two tests need no rig, as they cover the peak meter and the parameter types.
 */
#include "dsp/patch/streams/TarnSendAndOutput.h"
#include "dsp/patch/streams/TarnStreamManager.h"

#include "tests/dsp/patch/streams/FakeHostBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;
using StreamTests::FakeHostBlock;

namespace
{
// Host, stream format and each process() call share this length. With the rig's default ramp
// factor of 1/512, a block closes 256/512 = half of the gap to the target.
constexpr int32_t frames = 256;
/** The output-bus value of "Out k" on the 33-entry list. */
float outValue(int32_t k)
{
    // Entry 0 sits at 0.0 and entry 32 at 1.0, so "Out 2" is 0.0625.
    return float(k) / 32.0f;
}

/** A stereo host, its stream manager and a patch's stage on "Out 1" (the main output), fed with
    channels of constant value. */
struct StageRig
{
    explicit StageRig(int32_t channels = 2, float rampFactor = 1.0f / 512.0f)
        : host(2, 1, frames), source(size_t(channels), std::vector<float>(size_t(frames), 1.0f))
    {
        streams.setFormat(frames, 2, host.outputCount());
        // The null argument leaves the stage without a flag to raise for output to the patch
        // itself.
        stage.setup(&streams, nullptr, rampFactor);
        stage.setParameter(TarnSendAndOutput::outputBusParameter, outValue(1));
        for (auto& channel : source)
            pointers.push_back(channel.data());
    }
    // A negative n passes all source channels. Host samples are read after this returns, since
    // endBlock() still folds surplus positions into the host's channels.
    void block(int32_t n = -1)
    {
        streams.beginBlock(nullptr, host.outputs(), frames, 0);
        stage.process(pointers.data(), frames, 0, n < 0 ? int32_t(pointers.size()) : n, nullptr);
        streams.endBlock(nullptr, host.outputs(), frames, 0);
    }
    float sendSample(int32_t send, int32_t position, int32_t j)
    {
        // Asking for 0 channels reads the bus without raising its count, which still reports 2
        // after such reads.
        return streams.getSendBus(send, 0)[position][j];
    }

    FakeHostBlock host;
    TarnStreamManager streams;
    TarnSendAndOutput stage;
    std::vector<std::vector<float>> source;
    // These point into source's buffers and the stage was given the address of streams, so source
    // must not be resized and the rig must stay where it was built.
    std::vector<const float*> pointers;
};

/** The pan law in doubles: left and right target for pan p at unity volume. */
std::pair<double, double> panModel(double p)
{
    // For p = 0.25, f = 0.1875 × 0.8284 = 0.1553, hence left 0.9053 × 1.4142 = 1.2803 and right
    // 0.4053 × 1.4142 = 0.5732.
    const double f = (p - p * p) * 0.8284;
    return {(1.0 - p + f) * 1.4142137, (p + f) * 1.4142137};
}
} // namespace

TEST(TarnSendAndOutput, PanTargetsFollowTheConstantPowerLaw)
{
    struct Case
    {
        float pan;
        float left;
        float right;
    };
    for (const Case& c : {Case{0.5f, 1.0f, 1.0f}, Case{0.0f, 1.4142137f, 0.0f}, Case{0.25f, 1.2803f, 0.5732f},
                          Case{1.0f, 0.0f, 1.4142137f}})
    {
        SCOPED_TRACE(c.pan);
        StageRig rig;
        rig.stage.setParameter(TarnSendAndOutput::panParameter, c.pan);
        const auto [left, right] = panModel(c.pan);
        EXPECT_NEAR(rig.stage.getTargetGain(0), left, 1e-5);
        EXPECT_NEAR(rig.stage.getTargetGain(2), right, 1e-5);
        EXPECT_NEAR(rig.stage.getTargetGain(0), c.left, 1e-4);
        EXPECT_NEAR(rig.stage.getTargetGain(2), c.right, 1e-4);
        // Gain 1 takes no pan and stays at 1.0 in all four cases.
        EXPECT_FLOAT_EQ(rig.stage.getTargetGain(1), 1.0f);
    }
}

TEST(TarnSendAndOutput, AVolumeRampHalvesEachBlockAndSnapsToZero)
{
    StageRig rig;
    rig.block();
    EXPECT_NEAR(rig.host.output(0)[0], 1.0f, 1e-5);
    rig.stage.setParameter(TarnSendAndOutput::volumeParameter, 0.0f);
    // The pan law gives 0.99999 at the centre, not quite 1.
    double model = rig.stage.getCurrentGain(0);
    // Thirteen blocks leave about 1/8192 = 0.000122, still above the limit of 0.0001; the 14th
    // would leave 0.000061, which becomes an exact 0.
    for (int block = 1; block <= 14; ++block)
    {
        SCOPED_TRACE(block);
        rig.block();
        // Sample j of the block carries current + j × step, step = −current / 512.
        EXPECT_NEAR(rig.host.output(0)[0], model, 1e-6);
        EXPECT_NEAR(rig.host.output(0)[100], model * (1.0 - 100.0 / 512.0), 1e-6);
        model *= 0.5;
        if (model >= 0.0001)
            EXPECT_NEAR(rig.stage.getCurrentGain(0), model, 1e-6);
        else
            EXPECT_EQ(rig.stage.getCurrentGain(0), 0.0f);
    }
    // The 14th block still faded from 0.000122, so it takes one more to start from zero.
    rig.block();
    EXPECT_EQ(rig.host.output(0)[frames - 1], 0.0f);
}

TEST(TarnSendAndOutput, OutputsOffFadeOutWhileSendsGoOn)
{
    // A factor of 1 closes the whole gap within one block, never past it.
    StageRig rig(2, 1.0f);
    rig.stage.setParameter(3, 1.0f); // send 1 on
    rig.stage.setParameter(5, 0.5f); // send 1 level
    rig.stage.setParameter(TarnSendAndOutput::outputsEnabledParameter, 0.0f);
    rig.block();
    for (float s : rig.host.output(0))
        ASSERT_TRUE(s >= 0.0f && s <= 1.0f);
    // The step is held to 1/256 of the gap per sample, so half a block leaves half the level.
    // Unlimited, a factor of 1 would reach 0 after one sample.
    EXPECT_NEAR(rig.host.output(0)[128], 1.0f - 128.0f / 256.0f, 1e-3);
    rig.block();
    EXPECT_EQ(rig.stage.getCurrentGain(0), 0.0f);
    EXPECT_EQ(rig.host.output(0)[frames - 1], 0.0f);
    rig.streams.setFormat(frames, 2, rig.host.outputCount());
    rig.block();
    // Send 1 is left post volume, yet the output switch does not touch it: 1.0 × 0.5 = 0.5.
    EXPECT_FLOAT_EQ(rig.sendSample(0, 0, 10), 0.5f);
    EXPECT_FLOAT_EQ(rig.sendSample(0, 1, 10), 0.5f);
    EXPECT_EQ(rig.streams.getSendBusChannels(0), 2);
}

TEST(TarnSendAndOutput, PreSendsIgnoreTheVolumePostSendsFollowIt)
{
    StageRig rig;
    for (int send = 0; send < 2; ++send)
    {
        // Each send takes three parameters from index 3 on: on, pre and level. Send 2 has 6, 7 and
        // 8.
        rig.stage.setParameter(3 + 3 * send, 1.0f);
        rig.stage.setParameter(5 + 3 * send, 0.5f);
    }
    rig.stage.setParameter(4, 1.0f); // send 1 pre
    rig.stage.setParameter(TarnSendAndOutput::volumeParameter, 0.25f);
    EXPECT_FLOAT_EQ(rig.stage.getTargetSendGain(0), 0.5f);
    // The post send is its level times the volume, 0.5 × 0.25.
    EXPECT_FLOAT_EQ(rig.stage.getTargetSendGain(1), 0.125f);
    rig.stage.setParameter(TarnSendAndOutput::sendsEnabledParameter, 0.0f);
    EXPECT_EQ(rig.stage.getTargetSendGain(0), 0.0f);
    EXPECT_EQ(rig.stage.getTargetSendGain(1), 0.0f);
}

TEST(TarnSendAndOutput, AMonoSourceReachesTheLeftPositionOnly)
{
    StageRig rig(1);
    rig.stage.setParameter(TarnSendAndOutput::panParameter, 0.0f);
    // A second setup() makes the gains start at their targets. A ramp from the centre gain would
    // put sample 7 at only about 1.0057.
    rig.stage.setup(&rig.streams, nullptr, 1.0f / 512.0f);
    rig.block();
    EXPECT_FLOAT_EQ(rig.host.output(0)[7], 1.4142137f);
    EXPECT_EQ(rig.host.output(1)[7], 0.0f);
}

TEST(TarnSendAndOutput, ABusChangeJumpsAndALockedStageWritesTheMainOutput)
{
    StageRig rig;
    rig.stage.setParameter(TarnSendAndOutput::volumeParameter, 0.5f);
    // The volume moved only the target; no block has run to ramp the current gain.
    EXPECT_NEAR(rig.stage.getCurrentGain(0), 1.0f, 1e-5);
    rig.stage.setParameter(TarnSendAndOutput::outputBusParameter, outValue(2));
    EXPECT_EQ(rig.stage.getOutputBus(), 2);
    EXPECT_NEAR(rig.stage.getCurrentGain(0), 0.5f, 1e-5);
    EXPECT_NEAR(rig.stage.getCurrentGain(2), 0.5f, 1e-5);

    rig.streams.setOutputConnected(2, true);
    // Bus 0 now leads to a mix group, so the locked stage has to ask for the host's main output
    // itself to be heard there.
    rig.streams.setUseAlternateMain(true);
    rig.stage.lockOutputBus();
    rig.stage.setParameter(TarnSendAndOutput::outputBusParameter, outValue(2));
    EXPECT_EQ(rig.stage.getOutputBus(), TarnSendAndOutput::lockedToMain);
    rig.block();
    EXPECT_NEAR(rig.host.output(0)[3], 0.5f, 1e-5);
    EXPECT_EQ(rig.host.output(2)[3], 0.0f);
}

TEST(TarnSendAndOutput, OutputZeroNeedsAnOutputFlag)
{
    StageRig rig;
    rig.stage.setParameter(TarnSendAndOutput::outputBusParameter, 0.0f);
    rig.block();
    for (int32_t ch = 0; ch < rig.host.outputCount(); ++ch)
        EXPECT_EQ(rig.host.output(ch)[0], 0.0f);

    bool produced = false;
    // With a flag to raise, entry 0 means the patch's own output: process() fills destination and
    // sets the flag, without a block being open.
    rig.stage.setup(&rig.streams, &produced, 1.0f);
    std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
    float* destination[2] = {left.data(), right.data()};
    rig.stage.process(rig.pointers.data(), frames, 0, 2, destination);
    EXPECT_TRUE(produced);
    EXPECT_NEAR(left[5], 1.0f, 1e-5);
    EXPECT_NEAR(right[5], 1.0f, 1e-5);
}

TEST(TarnSendAndOutput, CountsAboveEightAreCutAndBadIndicesIgnored)
{
    StageRig rig(12);
    rig.stage.setParameter(19, 0.0f);
    rig.stage.setParameter(-1, 0.0f);
    EXPECT_NEAR(rig.stage.getTargetGain(0), 1.0f, 1e-5);
    rig.stage.setParameter(3, 1.0f);
    rig.stage.setParameter(5, 1.0f);
    // Setting up again lets the send start at full level instead of ramping up in the first block.
    rig.stage.setup(&rig.streams, nullptr, 1.0f);
    rig.block();
    EXPECT_EQ(rig.streams.getSendBusChannels(0), 8);
    EXPECT_EQ(rig.streams.getOutputBusChannels(0), 8);
    // Eight positions of 1.0 on the main output of a stereo host: three per side, and centre and
    // LFE folded.
    const float gain = rig.stage.getCurrentGain(0);
    // Centre and LFE come in at 1.0, not at the panned gain, so only the three positions per side
    // are multiplied by it.
    EXPECT_NEAR(rig.host.output(0)[0],
                3.0f * gain + TarnStreamManager::centreFoldGain + TarnStreamManager::lfeFoldGain, 1e-6);

    // Without a stream manager nothing is written and nothing breaks.
    TarnSendAndOutput loose;
    loose.setParameter(3, 1.0f);
    loose.setParameter(5, 1.0f);
    loose.process(rig.pointers.data(), frames, 0, 2, nullptr);
    SUCCEED();
}

TEST(TarnSendAndOutput, MeasurePeakReadsOnlyThePowersOfTwoFromTwo)
{
    std::vector<float> channel(1024, 0.0f);
    channel[3] = 9.0f;
    channel[1023] = 9.0f;
    channel[512] = -0.75f;
    float peak = 0.5f;
    // The samples read are 2, 4, 8 up to 512. The 9.0 at 3 and at 1023 are passed over, and −0.75
    // counts by its magnitude.
    TarnSendAndOutput::measurePeak(channel.data(), 1024, &peak);
    EXPECT_FLOAT_EQ(peak, 0.75f);

    channel[2] = 4.0f;
    peak = 0.1f;
    TarnSendAndOutput::measurePeak(channel.data(), 2, &peak);
    EXPECT_FLOAT_EQ(peak, 0.1f);
    // The index must be below the count, so sample 2 is out of reach with a count of 2 and is read
    // with 3.
    TarnSendAndOutput::measurePeak(channel.data(), 3, &peak);
    EXPECT_FLOAT_EQ(peak, 4.0f);
}

TEST(TarnSendAndOutput, SendLevelsShowAndReadDecibels)
{
    const vqParameterTypeLin_dB& type = SendAndOutputTypes::sendLevel();
    struct Shown
    {
        float x;
        const char* text;
    };
    for (const Shown& c :
         {Shown{0.5f, "-6.0"}, Shown{1.0f, "0.0"}, Shown{0.1f, "-20.0"}, Shown{0.0f, "-Inf"}})
    {
        SCOPED_TRACE(c.x);
        char text[32];
        type.valueToText(text, sizeof text, c.x);
        EXPECT_STREQ(text, c.text);
    }
    struct Read
    {
        const char* text;
        float x;
    };
    // +3 dB lies above full level and stops at 1.0, while −6.0206 dB is 10^(−0.30103) = 0.5.
    for (const Read& c :
         {Read{"-120", 0.0f}, Read{"+3", 1.0f}, Read{"-20", 0.1f}, Read{"-6.0206", 0.5f}, Read{"", 0.25f}})
    {
        SCOPED_TRACE(c.text);
        EXPECT_NEAR(type.textToNormalised(c.text, 0.25f), c.x, 1e-5);
    }

    int32_t count = 0;
    const char* const* options = SendAndOutputTypes::outputBusNone().getOptions(&count);
    ASSERT_EQ(count, 33);
    EXPECT_STREQ(options[0], "None");
    EXPECT_STREQ(options[32], "Out 32");
    options = SendAndOutputTypes::outputBusPatch().getOptions(&count);
    EXPECT_STREQ(options[0], "Patch");
    // 0.03 × 32 = 0.96, which must round to entry 1 and not be cut to 0.
    EXPECT_EQ(SendAndOutputTypes::outputBusPatch().normalisedToIndex(0.03f), 1);
}

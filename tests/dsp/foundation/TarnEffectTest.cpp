#include "TestEffect.h"

#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace Duzar::Ruzave;
using DspFoundationTest::TestEffect;
using TestSupport::Dsp::StreamDescription;
using TestSupport::Dsp::StubParent;

TEST(StreamDescription, DefaultsAndBeatTiming)
{
    vqStreamInfo info;
    EXPECT_EQ(info.sampleRate, 44100.0f);
    EXPECT_EQ(info.blockSize, 4096);
    EXPECT_EQ(info.inputs, 2);
    EXPECT_EQ(info.outputs, 2);
    EXPECT_EQ(info.tempo, 120.0);
    EXPECT_EQ(info.beatsPerBar, 4.0);
    EXPECT_EQ(info.beatsPerSample, 0.0);

    EXPECT_FALSE(info.setTempo(120.0)); // an unchanged tempo leaves the timing unset
    EXPECT_EQ(info.beatsPerSample, 0.0);

    info.setSampleRate(48000.0f);
    EXPECT_DOUBLE_EQ(info.beatsPerSample, 1.0 / 24000.0);
    EXPECT_DOUBLE_EQ(info.samplesPerBeat, 24000.0);
    EXPECT_FLOAT_EQ(info.inverseSampleRate, 1.0f / 48000.0f);

    info.advancePosition(24000);
    EXPECT_DOUBLE_EQ(info.position, 1.0);

    EXPECT_FALSE(info.setTempo(120.0));
    EXPECT_TRUE(info.setTempo(90.0));
    EXPECT_DOUBLE_EQ(info.samplesPerBeat, 32000.0);

    info.setSampleRate(0.0f);
    EXPECT_EQ(info.inverseSampleRate, 0.0f);
    EXPECT_EQ(info.beatsPerSample, 0.0);
    EXPECT_EQ(info.samplesPerBeat, 0.0);
}

TEST(EffectBase, PrepareCachesRampAndTail)
{
    struct Case
    {
        float rate;
        int32_t block;
        float rampStep;
        int64_t tail;
    };
    const Case cases[] = {
        {44100.0f, 512, 32.0f / 44100.0f, 8820}, // 32·512/44100 < 1
        {44100.0f, 4096, 1.0f / 4096.0f, 8820},  // 32·4096/44100 > 1
        {48000.0f, 64, 32.0f / 48000.0f, 9600},
    };
    StubParent parent;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.block);
        StreamDescription stream(c.rate, c.block);
        TestEffect effect(&parent, nullptr);
        EXPECT_EQ(effect.getSampleRate(), 0.0f); // nothing until the first prepare
        EXPECT_TRUE(effect.prepare(stream.get()));
        EXPECT_FLOAT_EQ(effect.getRampStep(), c.rampStep);
        EXPECT_EQ(effect.getTailLength(), c.tail);
        EXPECT_EQ(effect.getSampleRate(), c.rate);
        EXPECT_FLOAT_EQ(effect.getInverseSampleRate(), 1.0f / c.rate);
        EXPECT_EQ(effect.getTailCountdown(), 0);
    }

    // Constructed with a description, the caches are there at once.
    StreamDescription stream(44100.0f, 512);
    TestEffect effect(&parent, stream.get());
    EXPECT_EQ(effect.getTailLength(), 8820);
    EXPECT_EQ(effect.getStreamInfo(), stream.get());

    // A null description and a rate of 0 keep the caches instead of dividing by zero.
    EXPECT_TRUE(effect.prepare(nullptr));
    EXPECT_EQ(effect.getTailLength(), 8820);
    StreamDescription stopped(0.0f, 512);
    EXPECT_TRUE(effect.prepare(stopped.get()));
    EXPECT_EQ(effect.getSampleRate(), 44100.0f);
    EXPECT_FLOAT_EQ(effect.getRampStep(), 32.0f / 44100.0f);
    EXPECT_EQ(effect.getTailLength(), 8820);
}

TEST(EffectBase, SilenceTest)
{
    TestSupport::Dsp::ChannelBuffers buffers(2, 64, 0.000001f);
    EXPECT_TRUE(TarnEffect::isSilent(buffers.outputs(), 64, 0, 2));

    buffers.channel(1)[40] = -0.000002f;
    EXPECT_FALSE(TarnEffect::isSilent(buffers.outputs(), 64, 0, 2));
    EXPECT_TRUE(TarnEffect::isSilent(buffers.outputs(), 64, 0, 1));
    EXPECT_TRUE(TarnEffect::isSilent(buffers.outputs(), 40, 0, 2));  // before the loud sample
    EXPECT_TRUE(TarnEffect::isSilent(buffers.outputs(), 23, 41, 2)); // after it

    buffers.channel(0)[10] = 0.000002f;
    EXPECT_FALSE(TarnEffect::isSilent(buffers.outputs(), 64, 0, 0)); // zero channels test one
    EXPECT_TRUE(TarnEffect::isSilent(buffers.outputs(), 0, 0, 2));
    EXPECT_TRUE(TarnEffect::isSilent(buffers.outputs(), -5, 0, 2));
}

TEST(EffectBase, TailCountRunsOutOnlyAfterTheWholeTailOfSilence)
{
    struct Counted : TestEffect
    {
        using TestEffect::tailRunOut;
        using TestEffect::TestEffect;
    };
    StubParent parent;
    StreamDescription stream(44100.0f, 512);
    Counted effect(&parent, stream.get());
    ASSERT_TRUE(effect.prepare(stream.get()));
    const int64_t silent = vqDSP::flagInputSilent;
    const int64_t silentOut = vqDSP::flagInputSilent | vqDSP::flagOutputSilent;

    // Prepared, nothing is owed: the first silent block is skipped at once and says so.
    int64_t word = silent;
    EXPECT_TRUE(effect.tailRunOut(word, 4000));
    EXPECT_EQ(word, silentOut);
    // A heard block restarts the 8820-sample tail and clears the output bit.
    word = vqDSP::flagOutputSilent;
    EXPECT_FALSE(effect.tailRunOut(word, 4000));
    EXPECT_EQ(word, 0);
    EXPECT_EQ(effect.getTailCountdown(), 8820);
    // Silent blocks take their length off while any tail is left, the last one overshooting.
    const int64_t left[] = {4820, 820, -3180};
    for (const int64_t expected : left)
    {
        word = silent;
        EXPECT_FALSE(effect.tailRunOut(word, 4000));
        EXPECT_EQ(word, silent);
        EXPECT_EQ(effect.getTailCountdown(), expected);
    }
    word = silent;
    EXPECT_TRUE(effect.tailRunOut(word, 4000));
    EXPECT_EQ(word, silentOut);
    EXPECT_EQ(effect.getTailCountdown(), -3180);
    word = 0;
    EXPECT_FALSE(effect.tailRunOut(word, 1));
    EXPECT_EQ(effect.getTailCountdown(), 8820);
}

TEST(EffectBase, ANegativeBlockTakesNothingOffTheTail)
{
    // A host's bad count must neither lengthen the tail nor overflow the countdown.
    const int64_t counts[] = {-1, -4000, INT64_MIN};
    for (const int64_t frames : counts)
    {
        SCOPED_TRACE(frames);
        int64_t word = vqDSP::flagInputSilent, countdown = 300;
        EXPECT_FALSE(TarnEffect::tailRunOut(word, frames, countdown, 8820));
        EXPECT_EQ(countdown, 300);
        EXPECT_EQ(word, vqDSP::flagInputSilent);
    }
}

TEST(EffectBase, OnePoleCoefficient)
{
    EXPECT_EQ(onePoleCoefficient(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(onePoleCoefficient(0.5f), 0.9290926f);
    // Close to 1 − e^(−2πx) at low frequencies, where the effects use it.
    EXPECT_NEAR(onePoleCoefficient(0.001f), 1.0f - std::exp(-6.2831855f * 0.001f), 1e-4f);
}

// plume-sanitize: address
// The granular shifter: loop lengths and their texts, the taps' spacing and fade gains, the tap
// count switch, and the octave it adds.
#include "tests/modules/effects/EffectRig.h"

#include "modules/effects/GranularShifterEffect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using EffectTest::setAndApply;
using Reru::GranularShifterEffect;
using Voice = GranularShifterEffect::Voice;

class GranularShifterTest : public ::testing::Test
{
protected:
    GranularShifterEffect* make(float rate = 44100.0f)
    {
        rig.setup.hub.sampleRate = rate;
        return rig.add<GranularShifterEffect>("@GranularShifter");
    }
    static Voice* voice(GranularShifterEffect* shifter) { return EffectTest::activeVoice<Voice>(shifter); }
    EffectTest::EffectRig rig;
};

/** The power of a frequency in a signal (Goertzel). */
double power(const std::vector<float>& x, std::size_t from, double hz, double rate)
{
    const double w = 2.0 * M_PI * hz / rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = from; i < x.size(); ++i)
    {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

TEST_F(GranularShifterTest, DelaySizeTextsAndLoopLengths)
{
    GranularShifterEffect* shifter = make();
    ASSERT_NE(shifter, nullptr);
    EXPECT_EQ(shifter->getNumParameters(), 8);
    Voice* v = voice(shifter);
    EXPECT_EQ(v->ring.size(), 44100u);
    struct Case
    {
        float value;
        const char* text;
        std::int32_t loop;
    };
    const Case cases[] = {{0.0f, "10.0 ms", 441}, {0.5f, "505 ms", 22270}, {1.0f, "1.00 s", 44099}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shifter->getParameterDisplay(GranularShifterEffect::delaySizeParameter, c.value), c.text);
        setAndApply(shifter, GranularShifterEffect::delaySizeParameter, c.value);
        EXPECT_EQ(v->loopLength, c.loop);
        EXPECT_EQ(v->write, static_cast<std::uint64_t>(c.loop - 1));
        EXPECT_EQ(v->taps[2], static_cast<std::uint64_t>(c.loop / 2));
    }
    EXPECT_EQ(shifter->getParameterDisplay(GranularShifterEffect::fourTapsParameter, 0.5f), "OFF");
    EXPECT_EQ(shifter->getParameterDisplay(GranularShifterEffect::fourTapsParameter, 1.0f), "ON");
    EXPECT_EQ(shifter->getParameterDisplay(GranularShifterEffect::fadeRangeParameter, 0.5f), "50 %");
}

TEST_F(GranularShifterTest, TwoTapsStayHalfALoopApartWithTheirFadeGains)
{
    // At 40000 Hz the shortest loop is 400 frames.
    GranularShifterEffect* shifter = make(40000.0f);
    setAndApply(shifter, GranularShifterEffect::fourTapsParameter, 0.0f);
    setAndApply(shifter, GranularShifterEffect::delaySizeParameter, 0.0f);
    Voice* v = voice(shifter);
    ASSERT_EQ(v->loopLength, 400);
    EffectTest::Stereo one(1);
    EffectTest::process(shifter, one);
    // The default fade is 0.2595 of the loop: a span of 103 frames.
    EXPECT_EQ(v->write, 0u);
    EXPECT_EQ(v->taps[0], 2u);
    EXPECT_FLOAT_EQ(v->tapGain(v->taps[0]), 2.0f / 103.0f);
    EXPECT_EQ(v->taps[2], 202u);
    EXPECT_EQ(v->tapGain(v->taps[2]), 1.0f);
    for (std::int32_t frames : {17, 200, 333, 1000})
    {
        EffectTest::Stereo audio(frames, 0.25f);
        EffectTest::process(shifter, audio);
        EXPECT_EQ((v->taps[2] + 400 - v->taps[0]) % 400, 200u) << frames;
        EXPECT_EQ((v->taps[3] + 400 - v->taps[1]) % 400, 200u) << frames;
        EXPECT_EQ((v->taps[1] + 400 - v->taps[0]) % 400, 100u) << frames;
    }
}

TEST_F(GranularShifterTest, TapGainAgainstTheWriteIndex)
{
    GranularShifterEffect* shifter = make();
    Voice* v = voice(shifter);
    struct Case
    {
        std::int32_t loop;
        float fade;
        std::uint64_t tap, write;
        float gain;
    };
    const Case cases[] = {
        {400, 0.2595f, 50, 50, 0.0f},            // on the write index
        {400, 0.2595f, 52, 50, 2.0f / 103.0f},   // just past it
        {400, 0.2595f, 10, 390, 20.0f / 103.0f}, // the shorter way round the loop
        {400, 0.2595f, 153, 50, 1.0f},           // R frames away
        {400, 0.001f, 50, 50, 1.0f},             // a span of 0: every tap at full gain
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.tap << " " << c.write);
        v->loopLength = c.loop;
        v->fade = c.fade;
        v->write = c.write;
        EXPECT_FLOAT_EQ(v->tapGain(c.tap), c.gain);
    }
}

TEST_F(GranularShifterTest, SwitchingFourTapsMovesNoTap)
{
    GranularShifterEffect* shifter = make();
    setAndApply(shifter, GranularShifterEffect::delaySizeParameter, 0.1f);
    Voice* v = voice(shifter);
    const std::int32_t loop = v->loopLength;
    for (float taps : {0.0f, 1.0f, 0.0f})
    {
        setAndApply(shifter, GranularShifterEffect::fourTapsParameter, taps);
        EffectTest::Stereo audio(777, 0.1f);
        EffectTest::process(shifter, audio);
        for (int t = 1; t < 4; ++t)
            EXPECT_EQ((v->taps[t] + loop - v->taps[0]) % loop, static_cast<std::uint64_t>(t * loop / 4)) << t;
    }
}

TEST_F(GranularShifterTest, DryWetZeroPassesAndASineComesOutAnOctaveUp)
{
    GranularShifterEffect* shifter = make();
    setAndApply(shifter, Reru::ReruEffect::dryWetParameter, 0.0f);
    EffectTest::Stereo dry(8192);
    for (std::size_t i = 0; i < dry.left.size(); ++i)
        dry.left[i] = dry.right[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * i / 44100.0));
    EffectTest::Stereo audio = dry;
    EffectTest::process(shifter, audio);
    EXPECT_EQ(audio.left, dry.left);

    setAndApply(shifter, Reru::ReruEffect::dryWetParameter, 1.0f);
    setAndApply(shifter, GranularShifterEffect::delaySizeParameter, 0.05f);
    std::vector<float> out;
    for (int block = 0; block < 16; ++block)
    {
        EffectTest::Stereo piece(1024);
        for (std::size_t i = 0; i < 1024; ++i)
        {
            const double n = static_cast<double>(block * 1024 + static_cast<int>(i));
            piece.left[i] = piece.right[i] =
                static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * n / 44100.0));
        }
        EffectTest::process(shifter, piece);
        out.insert(out.end(), piece.left.begin(), piece.left.end());
    }
    const std::size_t settled = 4096;
    EXPECT_GT(power(out, settled, 2000.0, 44100.0), 100.0 * power(out, settled, 1000.0, 44100.0));
}
// A new delay size restarts the taps elsewhere in the ring: the taps of the loop before fade out
// while the new ones fade in, so a low sine played through the jump steps from one sample to the
// next no more than it does on either side, where each loop runs undisturbed (without the fade
// the jump itself was a step of 0.7).
TEST_F(GranularShifterTest, ADelaySizeJumpCrossfadesInsteadOfClicking)
{
    GranularShifterEffect* shifter = make();
    setAndApply(shifter, GranularShifterEffect::delaySizeParameter, 0.3f);
    constexpr int block = 64;
    constexpr int change = 730 * block; // past a full second, on a block edge
    constexpr int length = change + 8192;
    std::vector<float> out;
    for (int at = 0; at < length; at += block)
    {
        if (at == change) setAndApply(shifter, GranularShifterEffect::delaySizeParameter, 0.1f);
        EffectTest::Stereo audio(block);
        for (int i = 0; i < block; ++i)
            audio.left[static_cast<std::size_t>(i)] = audio.right[static_cast<std::size_t>(i)] =
                static_cast<float>(0.5 * std::sin(2.0 * M_PI * 110.0 * (at + i) / 44100.0));
        EffectTest::process(shifter, audio);
        out.insert(out.end(), audio.left.begin(), audio.left.end());
    }
    ASSERT_EQ(voice(shifter)->loopLength, 4806);
    const auto largestStep = [&out](int from, int to)
    {
        double step = 0.0;
        for (int i = from; i < to; ++i)
            step = std::max(step, std::fabs(static_cast<double>(out[static_cast<std::size_t>(i)]) -
                                            out[static_cast<std::size_t>(i - 1)]));
        return step;
    };
    const double before = largestStep(change - 4410, change);
    const double after = largestStep(length - 2205, length);
    const double jump = largestStep(change, change + Voice::crossfadeFrames);
    EXPECT_LE(jump, 1.5 * std::max(before, after));
}
} // namespace

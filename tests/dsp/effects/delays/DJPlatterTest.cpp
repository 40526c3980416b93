// The DJ platter: the dry path when off, the Stop and Backspin motions against their closed forms
// and the tempo, the silence after the motion, the 5 ms engage ramp, the 16-bit recording at and
// beyond full scale, and each instance's own descriptors.
#include "dsp/effects/delays/DJPlatter.h"
#include "dsp/foundation/vqParameterType.h"
#include "tests/dsp/effects/delays/TempoRig.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;
using TempoRigs::option;
using Rig = TempoRigs::TempoRig<DJPlatter>;

namespace
{
constexpr int beatsCount = 6;

void setStop(Rig& rig, int beatsOption)
{
    rig.set(DJPlatter::modeParameter, 1.0f);
    rig.set(DJPlatter::beatsParameter, option(beatsOption, beatsCount));
}

/** Renders noise frame by frame, handing each frame's index to look. */
template <class Look> std::vector<float> watch(Rig& rig, size_t frames, Look look, uint32_t seed = 1)
{
    std::vector<float> left = TestSupport::Dsp::noise(frames, seed),
                       right = TestSupport::Dsp::noise(frames, seed + 1);
    rig.run(left, right, 1, [&](size_t reached) { look(reached - 1); });
    return left;
}
} // namespace

TEST(DJPlatter, OffPassesTheInputExactly)
{
    for (int mode = 0; mode < 2; ++mode)
    {
        SCOPED_TRACE(mode);
        Rig rig;
        rig.set(DJPlatter::modeParameter, float(mode));
        rig.prepare();
        const auto left = TestSupport::Dsp::noise(4096, 1, 3.0f),
                   right = TestSupport::Dsp::noise(4096, 2, 3.0f);
        auto out = rig.render(left, right);
        EXPECT_EQ(out.left, left);
        EXPECT_EQ(out.right, right);
        // On for a while, then off again: the dry input at once, ramp or not.
        rig.set(DJPlatter::onParameter, 1.0f);
        rig.noise(3000);
        rig.set(DJPlatter::onParameter, 0.0f);
        out = rig.render(left, right);
        EXPECT_EQ(out.left, left);
        EXPECT_EQ(out.right, right);
    }
}

TEST(DJPlatter, StopSlowsAlongItsCurveForTheBeatsThenStaysSilent)
{
    Rig rig;
    setStop(rig, 2); // "Beats 1": half a second at 120 bpm
    rig.prepare();
    EXPECT_NEAR(rig.effect.getPower(), 0.75f, 1e-5);
    EXPECT_NEAR(rig.effect.getParameter(DJPlatter::curveParameter), 0.333333f, 1e-6);
    rig.set(DJPlatter::onParameter, 1.0f);
    std::vector<float> targets;
    const auto out = watch(rig, 48000, [&](size_t) { targets.push_back(rig.effect.getTargetSpeed()); });
    for (size_t n : {1000u, 6000u, 12000u, 18000u, 23000u})
    {
        SCOPED_TRACE(n);
        const double t = double(n + 1) / 24000.0;
        EXPECT_NEAR(targets[n], 1.0 - std::pow(t, 0.75), 1e-4);
    }
    EXPECT_GT(targets[23990], 0.0f);
    EXPECT_EQ(targets[24010], 0.0f);
    // Falling fastest at the start: the first tenth loses more than twice what the last does.
    EXPECT_GT(1.0f - targets[2399], 2.0f * (targets[21599] - targets[23999]));
    // Silent once the level has glided to 0, and it stays so while On stays on.
    EXPECT_LT(TestSupport::Dsp::peakOf(std::vector<float>(out.begin() + 30000, out.end())), 1e-4);
    const auto later = rig.noise(96000, 5);
    EXPECT_LT(TestSupport::Dsp::peakOf(later.left), 1e-4);
    EXPECT_LT(TestSupport::Dsp::peakOf(later.right), 1e-4);
    // Off gives the input back at once; On again restarts from the current input.
    rig.set(DJPlatter::onParameter, 0.0f);
    rig.noise(1000);
    rig.set(DJPlatter::onParameter, 1.0f);
    const auto again = rig.noise(4800, 9);
    EXPECT_GT(TestSupport::Dsp::peakOf(again.left), 0.1);
    EXPECT_LT(rig.effect.getProgress(), 0.2f);
}

TEST(DJPlatter, MotionLengthFollowsBeatsAndTempo)
{
    struct Case
    {
        int beatsOption;
        double tempo;
        double seconds;
    };
    for (const Case& c : std::vector<Case>{
             {2, 120.0, 0.5}, {0, 120.0, 0.125}, {5, 120.0, 4.0}, {3, 40.0, 3.0}, {3, 200.0, 0.6}})
    {
        SCOPED_TRACE(c.tempo);
        Rig rig(48000.0f, 512, c.tempo);
        setStop(rig, c.beatsOption);
        rig.prepare();
        EXPECT_NEAR(1.0 / (double(rig.effect.getDecayRate()) * 48000.0), c.seconds, c.seconds * 1e-4);
    }
    // A tempo change follows; a stream without a tempo keeps the last usable one.
    Rig rig;
    setStop(rig, 2);
    rig.prepare();
    rig.stream.info.setTempo(60.0);
    rig.effect.tempoChanged(0x20, 0.0f);
    EXPECT_NEAR(1.0 / (double(rig.effect.getDecayRate()) * 48000.0), 1.0, 1e-4);
    rig.stream.info.tempo = 0.0;
    rig.stream.info.recomputeBeatTiming();
    rig.effect.tempoChanged(0x20, 0.0f);
    EXPECT_NEAR(1.0 / (double(rig.effect.getDecayRate()) * 48000.0), 1.0, 1e-4);
}

TEST(DJPlatter, BackspinReplaysTheRecentPastBackwardsFirst)
{
    Rig rig;
    rig.set(DJPlatter::spinupParameter, 1.0f); // "Fast": 0.1 s to the reverse start speed
    rig.prepare();
    EXPECT_NEAR(rig.effect.getPower(), 4.0f / 3.0f, 1e-4);
    rig.noise(48000); // a second of recording
    rig.set(DJPlatter::onParameter, 1.0f);
    std::vector<double> behind; // how far the read position lies behind the write position
    std::vector<float> speeds;
    const auto out = watch(rig, 48000,
                           [&](size_t)
                           {
                               double d =
                                   double(rig.effect.getWritePosition()) - rig.effect.getReadPosition();
                               if (d < 0) d += double(rig.effect.getRecordingLength());
                               behind.push_back(d);
                               speeds.push_back(rig.effect.getSpeed());
                           });
    // Spin-up: from +1 through 0 to −2 (the default start speed of 200 %) in 0.1 s.
    const double rate = 3.0 / (0.1 * 48000.0);
    EXPECT_NEAR(speeds[100], 1.0 - rate * 100.0, 0.05);
    EXPECT_LT(speeds[3000], 0.0f);
    EXPECT_NEAR(speeds[4900], -2.0, 0.05);
    // Reading backwards: ever further behind, by three frames a frame at full reverse.
    EXPECT_LT(behind[1000], 0.5 * rate * 1000.0 * 1000.0); // falling behind as it slows
    EXPECT_GT(behind[6000], behind[5000] + 2900.0);
    EXPECT_GT(behind[20000], behind[10000]);
    EXPECT_GT(TestSupport::Dsp::peakOf(std::vector<float>(out.begin() + 4800, out.begin() + 9600)), 0.1);
    // Then the reverse motion slows to a halt over "Beats 2", a second at 120 bpm.
    EXPECT_FALSE(rig.effect.isSpinningUp());
    EXPECT_GT(rig.effect.getProgress(), 0.85f);
    EXPECT_LT(rig.effect.getProgress(), 1.0f);
}

TEST(DJPlatter, OnAgainDuringTheEngageRampDoesNotRestart)
{
    struct Case
    {
        std::string name;
        size_t offFrames;
        bool restarts;
    };
    for (const Case& c :
         std::vector<Case>{{"within the 5 ms ramp", 100, false}, {"after the ramp", 400, true}})
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        setStop(rig, 3);
        rig.prepare();
        rig.set(DJPlatter::onParameter, 1.0f);
        rig.noise(12000);
        rig.set(DJPlatter::onParameter, 0.0f);
        rig.noise(c.offFrames);
        const float progress = rig.effect.getProgress();
        rig.set(DJPlatter::onParameter, 1.0f);
        rig.noise(1);
        if (c.restarts)
            EXPECT_LT(rig.effect.getProgress(), 0.001f);
        else
            EXPECT_GT(rig.effect.getProgress(), progress);
    }
}

TEST(DJPlatter, RecordingSaturatesBeyondFullScale)
{
    struct Case
    {
        float x;
        int16_t stored;
    };
    for (const Case& c : std::vector<Case>{{0.0f, 0},
                                           {1.0f, 3276},
                                           {-1.0f, -3276},
                                           {9.99f, 32735},
                                           {10.0f, 32767},
                                           {20.0f, 32767},
                                           {-20.0f, -32768},
                                           {1e30f, 32767},
                                           {-INFINITY, -32768},
                                           {NAN, 0}})
    {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(DJPlatter::toRecording(c.x), c.stored);
    }
    for (int mode = 0; mode < 2; ++mode)
    {
        SCOPED_TRACE(mode);
        Rig rig;
        rig.set(DJPlatter::modeParameter, float(mode));
        rig.prepare();
        rig.set(DJPlatter::onParameter, 1.0f);
        const auto out = rig.noise(96000, 3, 20.0f);
        EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left) && TestSupport::Dsp::allFinite(out.right));
        EXPECT_LT(TestSupport::Dsp::peakOf(out.left), 25.0);
    }
}

TEST(DJPlatter, DescriptorsFollowEachInstancesMode)
{
    Rig stop, backspin;
    stop.set(DJPlatter::modeParameter, 1.0f);
    backspin.set(DJPlatter::modeParameter, 0.0f);
    char text[32] = {};
    const auto* row = stop.effect.getParameterDescriptor(DJPlatter::startSpeedParameter);
    row->type->valueToText(text, sizeof text, 0.5f);
    EXPECT_STREQ(text, "--");
    row = backspin.effect.getParameterDescriptor(DJPlatter::startSpeedParameter);
    row->type->valueToText(text, sizeof text, 0.1428f);
    EXPECT_STREQ(text, "200");
    EXPECT_STREQ(row->id, "StartSpeed");
    const auto* stopBeats = stop.effect.getParameterDescriptor(DJPlatter::beatsParameter);
    const auto* backspinBeats = backspin.effect.getParameterDescriptor(DJPlatter::beatsParameter);
    EXPECT_NE(stopBeats->type, backspinBeats->type);
    stopBeats->type->valueToText(text, sizeof text, 0.5f);
    EXPECT_STREQ(text, "Beats 2");
    EXPECT_TRUE(stop.effect.isParameterDescriptorDynamic(DJPlatter::beatsParameter));
    EXPECT_EQ(stop.effect.getParameterCount(0), 4);
    EXPECT_EQ(stop.effect.getParameterCount(1), 7);

    // It never reports silence: a silent input still leaves the output flag to the caller.
    stop.prepare();
    std::vector<float> left(64), right(64);
    float* channels[2] = {left.data(), right.data()};
    int64_t flags = 2;
    stop.effect.process(channels, channels, 64, &flags, 0);
    EXPECT_EQ(flags, 0);
    flags = 1;
    stop.effect.process(channels, channels, 64, &flags, 0);
    EXPECT_EQ(flags, 1);
}

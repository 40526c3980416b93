// plume-sanitize: address
// The beat cutter: live slices against a double-precision model of the DC follower, what each
// probability and button decides at the slice boundaries, the weights of a 12-slice cycle, a
// transport jump, and the freeze and jump faults.
#include "dsp/effects/delays/BeatCutter.h"
#include "dsp/foundation/Random.h"
#include "tests/dsp/effects/delays/TempoRig.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;
using TempoRigs::option;
using Rig = TempoRigs::TempoRig<BeatCutter>;

namespace
{
// These counts must agree with the choices the effect offers for each parameter; otherwise
// option() turns the same index into a value that selects another entry.
constexpr int speedCount = 4, scratchTypeCount = 9;

/** One decision as seen right after it: the slice it started, what plays, and where. */
struct Decision
{
    size_t frame;
    int32_t slice;
    int32_t source;
    BeatCutter::PlayerView player;
    float pan;
};

/** Renders frame by frame, noting every decision. */
std::vector<Decision> decisions(Rig& rig, const std::vector<float>& input,
                                std::vector<float>* output = nullptr)
{
    std::vector<float> left = input, right = input;
    std::vector<Decision> seen;
    int64_t count = rig.effect.getDecisionCount();
    // The slice is kept from the previous frame because a decision already moves getCurrentSlice
    // on to the slice of the next boundary. Read after the decision, it would name the slice to
    // come and not the one just started.
    int32_t slice = rig.effect.getCurrentSlice();
    rig.run(left, right, 1,
            [&](size_t reached)
            {
                if (rig.effect.getDecisionCount() != count)
                {
                    count = rig.effect.getDecisionCount();
                    // The callback runs after the frame is rendered, so the frame that decided is
                    // one before the count reached. The player is copied here, before a later
                    // decision can change it.
                    seen.push_back({reached - 1, slice, rig.effect.getSourceSlice(),
                                    rig.effect.getPlayer(rig.effect.getActivePlayer()), rig.effect.getPan()});
                }
                slice = rig.effect.getCurrentSlice();
            });
    if (output != nullptr) *output = left;
    return seen;
}

/** The input high-passed by a one-pole DC follower at 100 Hz, times the centred player gain. */
std::vector<double> liveModel(const std::vector<float>& input, double sampleRate)
{
    // The division is done in float and widened afterwards, so the model starts from a
    // single-precision coefficient; at 48 kHz it is about 0.0020833.
    const double coefficient = double(100.0f / float(sampleRate));
    // 0.75 is what the pan law gives both sides at the centre: 1 − 0.5² on the left and 2 · 0.5 −
    // 0.5² on the right. Times 1.3333 the gain is 0.999975, so a centred live slice passes at
    // practically unity.
    const double gain = 0.75 * double(1.3333f);
    std::vector<double> out(input.size());
    double dc = 0.0;
    for (size_t n = 0; n < input.size(); ++n)
    {
        // The follower moves before it is subtracted, so each output already uses the level that
        // includes its own input frame. Swapping the two lines would delay the correction by a
        // frame and miss the tolerance.
        dc += (double(input[n]) - dc) * coefficient;
        out[n] = (double(input[n]) - dc) * gain;
    }
    return out;
}
} // namespace

// Three settings that must all leave the input untouched apart from the DC follower: nothing
// chosen, a gate as long as its slice, and full probabilities whose weights lie outside the cycle.
TEST(BeatCutter, LiveSlicesAreTheInputThroughTheDcFollower)
{
    struct Case
    {
        std::string name;
        std::function<void(Rig&)> setUp;
    };
    const std::vector<Case> cases = {
        {"every probability 0", [](Rig&) {}},
        {"Gate Time 100 % with the Gate button held",
         [](Rig& rig)
         {
             rig.set(BeatCutter::gateTimeParameter, 1.0f);
             rig.set(BeatCutter::gateParameter, 1.0f);
             rig.set(BeatCutter::gateNowParameter, 1.0f);
         }},
        {"1/16 triplet with every probability 1 on weights 12 to 15 only",
         [](Rig& rig)
         {
             // This speed has 12 slices per cycle, so weights 12 to 15 are never reached. Weights
             // 0 to 11 stay zero and cancel the full probabilities set below.
             rig.set(BeatCutter::speedParameter, option(3, speedCount));
             for (int64_t i :
                  {BeatCutter::repeatParameter, BeatCutter::reorderParameter, BeatCutter::gateParameter,
                   BeatCutter::scratchParameter, BeatCutter::freezeParameter})
                 rig.set(i, 1.0f);
             uint8_t weights[16] = {};
             for (int i = 12; i < 16; ++i)
                 weights[i] = 240;
             ASSERT_TRUE(rig.effect.handleCommand(BeatCutter::weightsCode, 16, weights));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Decisions may draw from the thread's random generator, so a fixed seed makes every case
        // repeatable, whatever ran before it.
        seedRandomForThisThread(7);
        Rig rig;
        c.setUp(rig);
        rig.prepare();
        const std::vector<float> input = TestSupport::Dsp::noise(48000, 5, 0.5f);
        std::vector<float> out;
        const auto seen = decisions(rig, input, &out);
        // The slowest case is the triplet: 8000 frames a slice put decisions at 0, 7952, 15952 and
        // so on up to 47952, which is seven and just passes.
        ASSERT_GT(seen.size(), 6u);
        const auto model = liveModel(input, 48000.0);
        // The first decision fades in over a millisecond from silence.
        for (size_t n = 48; n < input.size(); ++n)
            ASSERT_NEAR(out[n], model[n], 1e-5) << n;
        for (const Decision& d : seen)
        {
            EXPECT_EQ(d.player.jump, 0);
            EXPECT_EQ(d.player.kind, BeatCutter::kindPlain);
            EXPECT_EQ(d.pan, 0.5f);
            EXPECT_EQ(d.source, d.slice);
            EXPECT_LT(d.slice, rig.effect.getSlicesPerCycle());
        }
    }
}

// Deciding early leaves a millisecond before the beat for the change of player. At 120 bpm and 48
// kHz a beat has 24000 frames, so half-beat slices decide at 11952, 23952 and so on.
TEST(BeatCutter, SliceBoundariesRunAMillisecondEarly)
{
    struct Case
    {
        int speed;
        int slices;
        double beats;
    };
    for (const Case& c :
         std::vector<Case>{{0, 16, 0.5}, {1, 16, 0.25}, {2, 12, 2.0 / 3.0}, {3, 12, 1.0 / 3.0}})
    {
        SCOPED_TRACE(c.speed);
        Rig rig;
        rig.set(BeatCutter::speedParameter, option(c.speed, speedCount));
        rig.prepare();
        EXPECT_EQ(rig.effect.getSlicesPerCycle(), c.slices);
        const auto seen = decisions(rig, std::vector<float>(96000, 0.1f));
        ASSERT_GT(seen.size(), 4u);
        EXPECT_EQ(seen[0].frame, 0u);
        for (size_t j = 1; j < seen.size(); ++j)
        {
            // The offset of 48 frames does not add up from slice to slice, because each boundary
            // is measured from the beat. The first decision is the exception: it falls on frame 0,
            // with nothing before it to be early in.
            EXPECT_NEAR(double(seen[j].frame), double(j) * c.beats * 24000.0 - 48.0, 1.0) << j;
            // The two faster speeds also prove the wrap: 96000 frames hold a whole cycle of 16 ·
            // 6000 or 12 · 8000, so their last decision, at 95952, is back in slice 0.
            EXPECT_EQ(seen[j].slice, int32_t(j % size_t(c.slices))) << j;
        }
    }
}

// Even a probability of 1 does not repeat twice in a row: the slice after a repeat plays live, so
// there is fresh material to repeat next.
TEST(BeatCutter, RepeatProbabilityFullAlternatesRepeatAndLive)
{
    seedRandomForThisThread(11);
    Rig rig;
    rig.set(BeatCutter::repeatParameter, 1.0f);
    rig.prepare();
    const auto seen = decisions(rig, TestSupport::Dsp::noise(96000, 9));
    ASSERT_GT(seen.size(), 10u);
    for (size_t j = 0; j < seen.size(); ++j)
    {
        SCOPED_TRACE(j);
        const bool repeat = j % 2 == 0;
        // The first repeat has no history yet: its jump is the count itself.
        const int64_t jump = !repeat ? 0 : j == 0 ? 1 : 6000;
        EXPECT_EQ(seen[j].player.jump, jump);
        // Adding 15 modulo 16 steps back one slice without going negative: slice 0 repeats 15,
        // slice 4 repeats 3.
        EXPECT_EQ(seen[j].source, repeat ? (seen[j].slice + 15) % 16 : seen[j].slice);
    }
    size_t size = 0;
    const void* source = rig.effect.getProperty(BeatCutter::sourceSliceCode, &size);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(size, 4u);
    // Starting from −1, which is no slice, makes sure the value compared below really came from
    // the property's four bytes.
    int32_t value = -1;
    std::memcpy(&value, source, sizeof value);
    EXPECT_EQ(value, seen.back().source);
}

TEST(BeatCutter, GatedSlicesPanInWideningPairs)
{
    struct Case
    {
        // At 0.5 each left and right pair lies 0.125 further from the centre than the last,
        // reaches the edges with the fourth pair and stays there. At 1 the first pair is already
        // at the edges, and at 0 nothing moves.
        float autoPan;
        std::vector<float> pans;
    };
    for (const Case& c :
         std::vector<Case>{{0.5f, {0.375f, 0.625f, 0.25f, 0.75f, 0.125f, 0.875f, 0.0f, 1.0f, 0.0f}},
                           {1.0f, {0.0f, 1.0f, 0.0f, 1.0f}},
                           {0.0f, {0.5f, 0.5f, 0.5f}}})
    {
        SCOPED_TRACE(c.autoPan);
        Rig rig;
        rig.set(BeatCutter::gateNowParameter, 1.0f);
        rig.set(BeatCutter::gateTimeParameter, 0.5f);
        rig.set(BeatCutter::autoPanParameter, c.autoPan);
        rig.prepare();
        const auto seen = decisions(rig, std::vector<float>(120000, 0.1f));
        ASSERT_GE(seen.size(), c.pans.size());
        for (size_t j = 0; j < c.pans.size(); ++j)
        {
            SCOPED_TRACE(j);
            const float p = c.pans[j];
            EXPECT_NEAR(seen[j].pan, p, 1e-6);
            // The two gains mirror each other around the centre. For p = 0.375 the left is
            // 0.859375 · 1.3333, about 1.146, and the right 0.609375 · 1.3333, about 0.812; at p =
            // 0 the right is silent, at p = 1 the left.
            EXPECT_NEAR(seen[j].player.leftGain, (1.0f - p * p) * 1.3333f, 1e-5);
            EXPECT_NEAR(seen[j].player.rightGain, (2.0f * p - p * p) * 1.3333f, 1e-5);
            EXPECT_EQ(seen[j].player.remaining, j == 0 ? 2999 : 3000); // half a slice, gated
        }
    }
}

// A jump must not wait for the boundary planned before it: the next decision is pulled to the new
// position, so a single rendered frame is enough to take it, and it is taken once.
TEST(BeatCutter, TransportJumpDecidesAtOnce)
{
    Rig rig;
    rig.prepare();
    rig.noise(5000);
    const int64_t before = rig.effect.getDecisionCount();
    rig.stream.info.position = 17.1;
    rig.effect.tempoChanged(0x4, 0.0f);
    EXPECT_EQ(rig.effect.getNextDecision(), 17.1);
    std::vector<float> left(1, 0.1f), right(1, 0.1f);
    rig.run(left, right);
    EXPECT_EQ(rig.effect.getDecisionCount(), before + 1);
    // 17.1 beats lie in slice 4 of the bar-long cycle; the next boundary is 17.25 less 1 ms.
    EXPECT_EQ(rig.effect.getCurrentSlice(), 5);
    EXPECT_NEAR(rig.effect.getNextDecision(), 17.25 - 48.0 / 24000.0, 1e-9);
}

TEST(BeatCutter, OctaveScratchesPlayAtHalfAndDoubleSpeed)
{
    struct Case
    {
        const char* name;
        int type;
        int32_t kind;
        float speed;
        int64_t jump;
        double heard; // the frequency a 1 kHz input is heard at
    };
    // A 1/16 slice at 120 bpm and 48 kHz is L = 6000 frames; d = 48 frames is a millisecond. An
    // octave up reads twice as fast, so it starts at least d + L frames back.
    const Case cases[] = {
        {"Oct Down", 8, BeatCutter::kindOctaveDown, 0.5f, 0, 500.0},
        {"Oct Up", 7, BeatCutter::kindOctaveUp, 2.0f, 48 + 6000, 2000.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.set(BeatCutter::scratchNowParameter, 1.0f);
        rig.set(BeatCutter::scratchTypeParameter, option(c.type, scratchTypeCount));
        rig.prepare();
        const std::vector<float> input = TestSupport::Dsp::sine(48000, 1000.0, 48000.0, 0.5f);
        std::vector<float> out;
        const auto seen = decisions(rig, input, &out);
        ASSERT_GT(seen.size(), 6u);
        // The first two slices are left out because an octave up needs 6048 recorded frames and
        // the second decision comes at 5952. The last is left out because the input ends inside
        // it.
        for (size_t j = 2; j + 1 < seen.size(); ++j)
        {
            SCOPED_TRACE(j);
            const Decision& d = seen[j];
            EXPECT_EQ(d.player.kind, c.kind);
            EXPECT_EQ(d.player.speed, c.speed);
            EXPECT_EQ(d.player.jump, c.jump);
            EXPECT_EQ(d.player.remaining, 6000);
            EXPECT_FLOAT_EQ(d.player.leftGain, 0.75f * 1.3333f);
            EXPECT_FLOAT_EQ(d.player.rightGain, 0.75f * 1.3333f);
            // The slice between its fades, past the DC follower's settling.
            const size_t from = d.frame + 600, length = 4800;
            // The window covers frames 600 to 5400 of a 6000-frame slice. Its 4800 frames hold 50,
            // 100 and 200 whole cycles of 500, 1000 and 2000 Hz, so the three tones do not leak
            // into each other's measurement.
            ASSERT_LE(from + length, out.size());
            const double heard =
                TestSupport::Dsp::goertzelMagnitude(out.data() + from, length, c.heard, 48000.0);
            for (const double other : {500.0, 1000.0, 2000.0})
                if (other != c.heard)
                    EXPECT_GT(heard, 20.0 * TestSupport::Dsp::goertzelMagnitude(out.data() + from, length,
                                                                                other, 48000.0))
                        << other << " Hz";
        }
    }
}

// Drives the player to places where its sums could divide by nothing or leave the recording, and
// asks that speed, multiplier and start position stay usable. A half-beat slice is 12000 frames at
// 120 bpm but 1440000 at 1 bpm.
TEST(BeatCutter, FreezeAndScratchFaultsStayFinite)
{
    struct Case
    {
        std::string name;
        double tempo;
        int scratchType; // −1: freeze instead
        float gateTime;
    };
    for (const Case& c : std::vector<Case>{{"freeze shorter than its loop", 120.0, -1, 0.05f},
                                           {"freeze of a whole slice", 120.0, -1, 1.0f},
                                           {"Oct Up at 1 bpm jumps beyond the recording", 1.0, 7, 1.0f},
                                           {"Oct Down at 1 bpm", 1.0, 8, 1.0f},
                                           {"random scratches at 200 bpm", 200.0, 6, 0.7f}})
    {
        SCOPED_TRACE(c.name);
        seedRandomForThisThread(3);
        Rig rig(48000.0f, 512, c.tempo);
        rig.set(BeatCutter::speedParameter, option(0, speedCount));
        rig.set(BeatCutter::gateNowParameter, 1.0f);
        rig.set(BeatCutter::gateTimeParameter, c.gateTime);
        rig.set(BeatCutter::rateParameter, 0.0f);       // 68 ms loops
        rig.set(BeatCutter::randomRateParameter, 0.0f); // loops of exactly 68 ms
        rig.set(BeatCutter::sweepParameter, 1.0f);
        rig.set(BeatCutter::randomSweepParameter, 1.0f);
        if (c.scratchType < 0)
            rig.set(BeatCutter::freezeNowParameter, 1.0f);
        else
        {
            rig.set(BeatCutter::scratchNowParameter, 1.0f);
            rig.set(BeatCutter::scratchTypeParameter, option(c.scratchType, scratchTypeCount));
        }
        rig.prepare();
        const auto seen = decisions(rig, TestSupport::Dsp::noise(48000 * 2, 4));
        // At 1 bpm a slice lasts 30 seconds, so two seconds of input hold just the opening
        // decision; asking for more would fail those cases.
        ASSERT_FALSE(seen.empty());
        for (const Decision& d : seen)
        {
            EXPECT_TRUE(std::isfinite(d.player.multiplier));
            EXPECT_TRUE(std::isfinite(d.player.speed));
            EXPECT_GE(d.player.start, 0);
            // The start stays at least two below the buffer length, so the frame after it is a
            // valid index too.
            EXPECT_LT(d.player.start, rig.effect.getBufferLength() - 1);
            // This picks out the first case alone: its gate of 0.05 · 12000 = 600 frames ends
            // before one 68 ms loop of 3264 frames does, so there is no second pass to sweep and
            // the multiplier stays 1.
            if (c.scratchType < 0 && c.gateTime < 0.06f)
            {
                EXPECT_EQ(d.player.multiplier, 1.0f);
            }
        }
        const auto out = rig.noise(48000, 8);
        EXPECT_TRUE(TestSupport::Dsp::allFinite(out.left) && TestSupport::Dsp::allFinite(out.right));
        // Finite values can still run away, so the peak is bounded as well; the limit is wide
        // enough for the player gain and fades.
        EXPECT_LT(TestSupport::Dsp::peakOf(out.left), 10.0);
    }
}

TEST(BeatCutter, WeightsCommandAndGrooveRefresh)
{
    Rig rig;
    size_t size = 0;
    const auto* weights = static_cast<const uint8_t*>(rig.effect.getProperty(BeatCutter::weightsCode, &size));
    ASSERT_NE(weights, nullptr);
    EXPECT_EQ(size, 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(weights[i], 240);
    // The array has 17 entries so that the oversized command below still points at real memory. It
    // is refused for its length, not for its contents.
    uint8_t next[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    EXPECT_FALSE(rig.effect.handleCommand(BeatCutter::weightsCode, 15, next));
    EXPECT_FALSE(rig.effect.handleCommand(BeatCutter::weightsCode, 17, next));
    EXPECT_FALSE(rig.effect.handleCommand(BeatCutter::weightsCode, 16, nullptr));
    EXPECT_FALSE(rig.effect.handleCommand(19, 16, next));
    EXPECT_EQ(weights[15], 240);
    EXPECT_TRUE(rig.effect.handleCommand(BeatCutter::weightsCode, 16, next));
    // The pointer fetched at the start sees the new value, so the property is a view of the
    // effect's own weights and not a snapshot. The check before it showed that the four refused
    // commands had changed nothing there.
    EXPECT_EQ(weights[15], 16);
    EXPECT_EQ(rig.effect.getProperty(21, &size), nullptr);
    EXPECT_EQ(size, 0u);

    rig.parent.offsets[2] = 0.03f;
    // Eleven resets end with two groove requests in total, so most resets keep the groove they
    // already hold. The offset read back below shows that at least one request came after the
    // change.
    for (int i = 1; i <= 11; ++i)
        rig.effect.reset();
    EXPECT_EQ(rig.parent.grooveRequests, 2);
    // The expected value is widened from float because the offset was stored as one: 0.03f differs
    // from 0.03 by about 7e-10, far more than the tolerance.
    EXPECT_NEAR(rig.effect.getGroove().offsetAt(0.5), double(0.03f), 1e-12);
}

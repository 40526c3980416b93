// The segment envelope: exact stage lengths along the curved path (against its closed form),
// stage times and sustain changing under a running segment, release and finish, retrigger and the
// carried level of the last note.
#include "dsp/synthengines/template/SegmentEnvelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using Duzar::Ruzave::SegmentEnvelope;

std::vector<float> render(SegmentEnvelope& env, int frames)
{
    std::vector<float> out(size_t(frames), -99.0f);
    env.render(out.data(), frames);
    return out;
}

/** Output i of a segment of n samples from start to target with the per-sample factor curve:
    target − (n − i)·step·curveⁱ, the step (target − start)/n. */
double segmentValue(double start, double target, int n, double curve, int i)
{
    return target - (n - i) * ((target - start) / n) * std::pow(curve, i);
}

SegmentEnvelope envelope(int64_t attack, int64_t decay, float sustain, int64_t release)
{
    SegmentEnvelope env;
    env.setStageLength(SegmentEnvelope::attack, attack);
    env.setStageLength(SegmentEnvelope::decay, decay);
    env.setSustainLevel(sustain);
    env.setStageLength(SegmentEnvelope::release, release);
    return env;
}

TEST(SegmentEnvelope, AttackOf441SamplesSpans442Outputs)
{
    SegmentEnvelope env = envelope(441, 1000, 0.5f, 1000);
    const float curve = 1.0f - 100.0f / 441.0f * 0.00999999f;
    EXPECT_FLOAT_EQ(env.stageCurve[SegmentEnvelope::attack], curve);
    env.trigger(false);
    // Rendered in odd blocks: the segment does not care where the blocks fall.
    std::vector<float> out;
    for (int block : {100, 37, 305, 10})
    {
        const std::vector<float> part = render(env, block);
        out.insert(out.end(), part.begin(), part.end());
    }
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[441], 1.0f);
    for (int i = 0; i <= 441; ++i)
        ASSERT_NEAR(out[i], segmentValue(0.0, 1.0, 441, curve, i), 1e-6) << i;
    for (int i = 1; i <= 441; ++i)
        ASSERT_GT(out[i], out[i - 1]) << i;
    // The decay starts from where the attack landed.
    EXPECT_EQ(out[442], 1.0f);
    EXPECT_LT(out[443], 1.0f);
    EXPECT_EQ(env.stage, SegmentEnvelope::decay);
}

TEST(SegmentEnvelope, ZeroAttackStartsAtFullLevel)
{
    SegmentEnvelope env = envelope(0, 80, 0.25f, 100);
    env.trigger(false);
    const std::vector<float> out = render(env, 100);
    EXPECT_EQ(out[0], 1.0f);
    // A short decay keeps the base curve 0.975.
    for (int i = 0; i <= 80; ++i)
        ASSERT_NEAR(out[1 + i], segmentValue(1.0, 0.25, 80, 0.975f, i), 1e-6) << i;
    EXPECT_EQ(out[81], 0.25f);
    EXPECT_EQ(out[99], 0.25f);
    EXPECT_EQ(env.stage, SegmentEnvelope::sustain);
}

// A decay 300 samples in (700 to go) when its time changes: the rest moves by the difference,
// never below one sample, and the path stays continuous.
TEST(SegmentEnvelope, DecayChangeMovesTheRestByTheDifference)
{
    struct Case
    {
        int64_t newDecay;
        int64_t rest;
    };
    for (const Case& c : {Case{500, 200}, Case{2000, 1700}, Case{10, 1}, Case{300, 1}})
    {
        SCOPED_TRACE(c.newDecay);
        SegmentEnvelope env = envelope(0, 1000, 0.2f, 100);
        env.trigger(false);
        const std::vector<float> before = render(env, 301); // the attack's one sample, 300 of decay
        ASSERT_EQ(env.remaining, 700);
        env.setStageLength(SegmentEnvelope::decay, c.newDecay);
        EXPECT_EQ(env.remaining, c.rest);
        EXPECT_EQ(env.stageLength[SegmentEnvelope::decay], c.newDecay);
        const std::vector<float> after = render(env, int(c.rest) + 3);
        EXPECT_NEAR(after[0], before.back(), 1e-6);
        EXPECT_NE(after[size_t(c.rest) - 1], 0.2f);
        EXPECT_EQ(after[size_t(c.rest)], 0.2f);
        EXPECT_EQ(env.stage, SegmentEnvelope::sustain);
    }
}

TEST(SegmentEnvelope, SustainChangeGlidesIn64Samples)
{
    SegmentEnvelope env = envelope(10, 10, 0.3f, 100);
    env.trigger(false);
    render(env, 200);
    ASSERT_EQ(env.stage, SegmentEnvelope::sustain);
    env.setSustainLevel(0.8f);
    const std::vector<float> out = render(env, 100);
    for (int i = 0; i <= 64; ++i)
        ASSERT_NEAR(out[i], 0.3 + 0.5 * i / 64.0, 1e-6) << i;
    EXPECT_EQ(out[64], 0.8f);
    EXPECT_EQ(out[99], 0.8f);

    // During the decay the change re-aims the running segment at the new level.
    SegmentEnvelope decaying = envelope(0, 500, 0.3f, 100);
    decaying.trigger(false);
    render(decaying, 101);
    decaying.setSustainLevel(0.6f);
    EXPECT_EQ(decaying.target, 0.6f);
    const std::vector<float> rest = render(decaying, 402);
    EXPECT_EQ(rest[400], 0.6f);
}

TEST(SegmentEnvelope, ReleaseFinishesOnlyWhenNotHeld)
{
    for (bool keepHeld : {false, true})
    {
        SCOPED_TRACE(keepHeld);
        SegmentEnvelope env = envelope(10, 10, 0.7f, 200);
        env.trigger(false);
        render(env, 100);
        env.enterRelease(keepHeld);
        EXPECT_EQ(env.held, keepHeld);
        const std::vector<float> release = render(env, 201);
        EXPECT_NEAR(release[0], 0.7f, 1e-6);
        EXPECT_EQ(release[200], 0.0f);
        bool finished = false;
        for (int block = 0; block < 200 && !finished; ++block)
        {
            const std::vector<float> out = render(env, 256);
            for (float x : out)
                ASSERT_EQ(x, 0.0f);
            finished = env.finished;
        }
        EXPECT_EQ(finished, !keepHeld);
    }

    // A stolen voice's quick release lands on 0 in its own n samples, then finishes.
    SegmentEnvelope env = envelope(10, 10, 0.7f, 20000);
    env.trigger(false);
    render(env, 100);
    env.quickRelease(32);
    const std::vector<float> out = render(env, 200);
    EXPECT_EQ(out[32], 0.0f);
    EXPECT_TRUE(env.finished);
    EXPECT_EQ(out[199], 0.0f);
}

TEST(SegmentEnvelope, RetriggerRunsTheRestOfTheAttack)
{
    SegmentEnvelope env = envelope(1000, 10, 0.5f, 100);
    env.trigger(false);
    render(env, 1100);
    ASSERT_EQ(env.current, 0.5f);
    env.retriggerFromLevel();
    EXPECT_EQ(env.stage, SegmentEnvelope::attack);
    EXPECT_EQ(env.remaining, 500);
    const std::vector<float> out = render(env, 502);
    EXPECT_NEAR(out[0], 0.5f, 1e-6);
    EXPECT_EQ(out[500], 1.0f);
    for (int i = 0; i <= 500; ++i)
        ASSERT_NEAR(out[i], segmentValue(0.5, 1.0, 500, env.stageCurve[0], i), 1e-6) << i;

    // Already attacking: the running attack goes on untouched.
    SegmentEnvelope attacking = envelope(1000, 10, 0.5f, 100);
    attacking.trigger(false);
    render(attacking, 200);
    const int64_t remaining = attacking.remaining;
    attacking.retriggerFromLevel();
    EXPECT_EQ(attacking.remaining, remaining);
}

TEST(SegmentEnvelope, CarriedLevelDiesAwayAt098PerSample)
{
    SegmentEnvelope env;
    env.configure({0.01f, 0.5f, 0.02f, 0.1f}, 44100.0f, 1.0f / 44100.0f);
    EXPECT_EQ(env.stageLength[SegmentEnvelope::attack], 441);
    EXPECT_EQ(env.stageLength[SegmentEnvelope::decay], 882);
    EXPECT_EQ(env.stageLength[SegmentEnvelope::release], 4410);
    EXPECT_NEAR(env.carryDecay, 0.98f, 1e-6);
    env.trigger(false);
    render(env, 2000);
    const float last = env.current;
    ASSERT_EQ(last, 0.5f);

    SegmentEnvelope plain = env;
    env.trigger(true);
    plain.trigger(false);
    EXPECT_EQ(env.carriedLevel, last);
    std::vector<float> carried, clean;
    for (int block = 0; block < 40; ++block)
    {
        const std::vector<float> a = render(env, 64), b = render(plain, 64);
        carried.insert(carried.end(), a.begin(), a.end());
        clean.insert(clean.end(), b.begin(), b.end());
    }
    for (int i = 0; i < 200; ++i)
        ASSERT_NEAR(carried[i] - clean[i], last * std::pow(0.98, i + 1), 1e-6) << i;
    // Within a few milliseconds the remainder is gone altogether.
    EXPECT_EQ(env.carriedLevel, 0.0f);
    EXPECT_EQ(carried.back(), clean.back());
}

TEST(SegmentEnvelope, TimesThatAreNoLengthPlayAsZero)
{
    SegmentEnvelope env;
    env.configure(
        {-1.0f, 0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()},
        48000.0f, 1.0f / 48000.0f);
    EXPECT_EQ(env.stageLength[SegmentEnvelope::attack], 0);
    EXPECT_EQ(env.stageLength[SegmentEnvelope::decay], 0);
    EXPECT_GT(env.stageLength[SegmentEnvelope::release], 0);
    env.trigger(false);
    const std::vector<float> out = render(env, 4);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 0.5f);
}
} // namespace

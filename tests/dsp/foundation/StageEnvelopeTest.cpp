/*
 * Drives a staged envelope tick by tick and compares its output with hand-worked sequences.
 * Envelopes are built from lengths, levels and a mode, started with trigger() and then sampled
 * through a helper that advances them in place, so successive calls continue one run. The checks
 * cover stage timing, the three modes, release and retriggering, the curve law and edits made
 * while the envelope runs. Expected stage numbers follow the running order: 2 and 3 for the
 * decays, 4 for sustain, 5 for release.
 */
#include "dsp/foundation/StageEnvelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using Duzar::Ruzave::FM6::StageEnvelope;

namespace
{
StageEnvelope makeEnvelope(std::int64_t delay, std::int64_t attack, std::int64_t decay1, std::int64_t decay2,
                           std::int64_t releaseTicks, float decay1Level, float sustain, std::int32_t mode)
{
    StageEnvelope e;
    e.delayLength = delay;
    e.attackLength = attack;
    e.decay1Length = decay1;
    e.decay2Length = decay2;
    e.releaseLength = releaseTicks;
    e.decay1Level = decay1Level;
    e.sustainLevel = sustain;
    e.mode = mode;
    return e;
}

// Takes the envelope by reference, so a second call picks up at the tick where the first one
// stopped.
std::vector<float> run(StageEnvelope& e, int ticks)
{
    std::vector<float> out;
    for (int i = 0; i < ticks; ++i)
        out.push_back(e.nextValue());
    return out;
}
} // namespace

TEST(StageEnvelope, AVoiceNeverTriggeredRestsAtZero)
{
    StageEnvelope e;
    for (float v : run(e, 200))
        EXPECT_EQ(v, 0.0f);
}

TEST(StageEnvelope, SequencesFromTrigger)
{
    struct Case
    {
        const char* name;
        StageEnvelope envelope;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"all lengths 0", makeEnvelope(0, 0, 0, 0, 0, 0.6f, 0.3f, 0), {1.0f, 0.6f, 0.3f, 0.3f, 0.3f}},
        {"delay 3 gives 4 zeros", makeEnvelope(3, 0, 0, 0, 0, 0.6f, 0.3f, 0), {0, 0, 0, 0, 1.0f, 0.6f, 0.3f}},
        // A segment of L ticks yields L + 1 values; the next stage repeats its end value.
        {"attack 2", makeEnvelope(0, 2, 0, 0, 0, 0.5f, 0.5f, 0), {0.0f, 0.5f, 1.0f, 0.5f, 0.5f, 0.5f}},
        {"decay1 2", makeEnvelope(0, 0, 2, 0, 0, 0.0f, 0.0f, 0), {1.0f, 1.0f, 0.5f, 0.0f, 0.0f}},
        {"one-shot runs into release",
         makeEnvelope(0, 0, 0, 0, 2, 1.0f, 1.0f, 2),
         {1.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f}},
    };
    // Copies each case because trigger() and nextValue() change the envelope while the table is
    // const.
    for (auto c : cases)
    {
        SCOPED_TRACE(c.name);
        c.envelope.trigger();
        const auto got = run(c.envelope, static_cast<int>(c.expected.size()));
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.expected[i], 1e-6f) << "tick " << i;
    }
}

TEST(StageEnvelope, ReleaseRules)
{
    // Release 0 drops at once.
    auto e = makeEnvelope(0, 0, 0, 0, 0, 0.8f, 0.8f, 0);
    e.trigger();
    run(e, 5);
    e.release();
    EXPECT_EQ(e.nextValue(), 0.0f);
    EXPECT_FALSE(e.gate);
    for (float v : run(e, 150))
        EXPECT_EQ(v, 0.0f);

    // One-shot: release only clears the gate; decay 2 and the release still run.
    auto shot = makeEnvelope(0, 0, 0, 4, 4, 1.0f, 0.2f, 2);
    shot.trigger();
    run(shot, 2);
    shot.release();
    EXPECT_FALSE(shot.gate);
    // Stages advance lazily: two ticks have played attack and decay 1, and decay 2 is entered only
    // by the next nextValue().
    EXPECT_EQ(shot.stage, 2);
    const auto rest = run(shot, 12);
    // Decay 2 of 4 ticks fills rest[0] to rest[4] with 1, 0.8, 0.6, 0.4, 0.2. The release then
    // repeats 0.2 at rest[5] and falls by 0.05 a tick to 0 at rest[9], with no sustain tick
    // between.
    EXPECT_NEAR(rest[2], 0.6f, 1e-6f); // decay 2 still runs
    EXPECT_NEAR(rest[4], 0.2f, 1e-6f); // end of decay 2
    EXPECT_NEAR(rest[7], 0.1f, 1e-6f); // the release
    EXPECT_NEAR(rest[9], 0.0f, 1e-6f); // end of release
    EXPECT_EQ(shot.stage, 5);

    // A trigger during the release restarts the attack from 0.
    auto r = makeEnvelope(0, 4, 0, 0, 100, 1.0f, 1.0f, 0);
    r.trigger();
    run(r, 10);
    r.release();
    run(r, 10);
    // Ten ticks of a 100-tick release barely lower the level, so the 0 that follows the trigger
    // can only come from the restart.
    EXPECT_GT(r.level, 0.5f);
    r.trigger();
    EXPECT_EQ(r.nextValue(), 0.0f);
    EXPECT_NEAR(r.nextValue(), 0.25f, 1e-6f);
}

TEST(StageEnvelope, LoopRestartsWhileHeldAndRestsAfterRelease)
{
    auto e = makeEnvelope(0, 2, 0, 0, 2, 1.0f, 1.0f, 1);
    e.trigger();
    // attack 0, .5, 1; decay1 1; decay2 1; release 1, .5, 0; then attack again from 0.
    const std::vector<float> cycle{0.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.0f};
    for (int round = 0; round < 3; ++round)
    {
        const auto got = run(e, static_cast<int>(cycle.size()));
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], cycle[i], 1e-6f) << "round " << round << " tick " << i;
    }
    run(e, 2);
    e.release();
    // The release of 2 ticks gives three values, so these three calls use it up before the zero
    // check; a loop that ignored the cleared gate would start a new attack here.
    run(e, 3);
    for (float v : run(e, 200))
        EXPECT_EQ(v, 0.0f);
}

TEST(StageEnvelope, CurveLeavesTheDistanceOfItsLaw)
{
    const std::int64_t length = 10;
    const float k = 0.8f;
    auto e = makeEnvelope(0, length, 0, 0, 0, 1.0f, 1.0f, 0);
    e.attackCurve = k;
    e.trigger();
    for (int n = 0; n <= length; ++n)
    {
        const float v = e.nextValue();
        // The distance to the target is the linear remainder times k^n. At n = 5 that is 0.5 ·
        // 0.8^5 = 0.16384, so the value is 0.83616; at n = 10 the remainder is 0 and the target is
        // met exactly.
        const double left = static_cast<double>(length - n) / length * std::pow(k, n);
        EXPECT_NEAR(1.0 - v, left, 1e-5) << "tick " << n;
    }
}

TEST(StageEnvelope, NewSustainShowsOnTheNextTick)
{
    auto e = makeEnvelope(0, 0, 0, 0, 0, 0.5f, 0.5f, 0);
    e.trigger();
    run(e, 6);
    EXPECT_EQ(e.stage, 4);
    e.sustainLevel = 0.25f;
    EXPECT_EQ(e.nextValue(), 0.25f);
}

TEST(StageEnvelope, ReleaseOverAndSetSegment)
{
    auto e = makeEnvelope(0, 0, 0, 0, 0, 1.0f, 1.0f, 2);
    e.trigger();
    run(e, 2);
    // Unlike release() in this mode, releaseOver() jumps to the release at once and uses its own
    // length instead of the stored 0: the values are 1, 0.75, 0.5, 0.25, 0.
    e.releaseOver(4);
    EXPECT_EQ(e.stage, 5);
    EXPECT_FALSE(e.gate);
    const auto got = run(e, 5);
    EXPECT_NEAR(got[2], 0.5f, 1e-6f);
    EXPECT_NEAR(got[4], 0.0f, 1e-6f);

    // The level takes the start value immediately, without a tick, and the stage is left alone.
    e.setSegment(0, 0.7f, 1.0f);
    EXPECT_EQ(e.level, 0.7f);
    EXPECT_EQ(e.stage, 5);
}

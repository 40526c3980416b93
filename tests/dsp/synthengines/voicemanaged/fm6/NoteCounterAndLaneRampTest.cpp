// The note counters' sequences in their three modes and the voice's lane ramps at the end of a
// block.
#include "dsp/foundation/Random.h"
#include "dsp/synthengines/voicemanaged/fm6/LaneRampSet.h"
#include "dsp/synthengines/voicemanaged/fm6/NoteCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using namespace Duzar::Ruzave::FM6;

// Drives a note counter and a lane ramp set directly, without a voice or an engine, and compares
// their state with values worked out by hand. The counter tests set a range and a mode, then
// collect values through this helper; it moves the counter on, so consecutive calls continue one
// sequence. The ramp tests write targets and currents into a set, settle or snap it, and read back
// both the values and the moving flags. Exact comparison serves binary fractions and copied
// values, a tolerance serves computed ones.
std::vector<float> advanced(NoteCounter& counter, int notes)
{
    std::vector<float> values;
    for (int i = 0; i < notes; ++i)
        values.push_back(counter.advance());
    return values;
}

TEST(NoteCounter, SequencesByMode)
{
    struct Case
    {
        int range;
        int mode;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {2, NoteCounter::modeWrap, {0.0f, 1.0f, 0.0f, 1.0f, 0.0f}},
        {2, NoteCounter::modePingPong, {0.0f, 1.0f, 0.0f, 1.0f, 0.0f}},
        {3, NoteCounter::modeWrap, {0.0f, 0.5f, 1.0f, 0.0f, 0.5f}},
        {5, NoteCounter::modePingPong, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.25f}},
        {5, NoteCounter::modeWrap, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.0f}},
        // An unknown mode stands still.
        {5, 7, {0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "range " << c.range << " mode " << c.mode);
        NoteCounter counter;
        counter.setRange(c.range);
        counter.setMode(c.mode);
        EXPECT_EQ(advanced(counter, int(c.expected.size())), c.expected);
    }
}

TEST(NoteCounter, RangeRestartsAndModeKeepsThePosition)
{
    NoteCounter counter;
    counter.setRange(5);
    counter.setMode(NoteCounter::modePingPong);
    advanced(counter, 6); // now falling: 0.5 next, step -0.25
    counter.setMode(NoteCounter::modeWrap);
    // The wrap mode goes on with the falling step it inherits: 0.5, then 0.25. A reset position
    // would show as 0 here, a reset direction as 0.75 in the next value.
    EXPECT_EQ(counter.advance(), 0.5f);
    EXPECT_EQ(counter.advance(), 0.25f);
    // A new range drops the old position and direction: the values start at 0 again and rise by 1
    // / (3 - 1) = 0.5.
    counter.setRange(3);
    EXPECT_EQ(counter.advance(), 0.0f);
    EXPECT_EQ(counter.advance(), 0.5f);
    // A range below two positions would divide by zero; it is taken as two.
    counter.setRange(1);
    EXPECT_EQ(advanced(counter, 3), (std::vector<float>{0.0f, 1.0f, 0.0f}));
}

TEST(NoteCounter, RandomValuesFallOnTheGrid)
{
    seedRandomForThisThread(12345u);
    for (int range : {2, 5, 16})
    {
        SCOPED_TRACE(range);
        NoteCounter counter;
        counter.setRange(range);
        counter.setMode(NoteCounter::modeRandom);
        counter.advance();
        std::vector<int> seen(size_t(range), 0);
        for (int i = 0; i < 400; ++i)
        {
            const float v = counter.advance();
            // Undoes the scaling to 0..1: with range 5 a value of 0.75 is position 3. Rounding may
            // miss the whole number slightly, hence the tolerance before it serves as an index.
            const float position = v * float(range - 1);
            const long nearest = std::lround(position);
            EXPECT_NEAR(position, float(nearest), 1e-4f) << v;
            ASSERT_GE(nearest, 0);
            ASSERT_LT(nearest, range);
            ++seen[size_t(nearest)];
        }
        // Every position turns up, the ends at half the rate of the inner ones (rounding).
        for (int p = 0; p < range; ++p)
            EXPECT_GT(seen[size_t(p)], 0) << p;
    }
}

// Builds a set whose items sit on their targets (0.5, 0.6, 0.7, 0.8) yet still carry the moving
// flag, so one settle() has to clear the flag of each item that a test has not displaced.
LaneRampSet movingSet()
{
    LaneRampSet set;
    for (SmoothedLanes& item : set.items)
    {
        for (int k = 0; k < 4; ++k)
        {
            item.target.v[k] = 0.5f + 0.1f * float(k);
            item.current.v[k] = item.target.v[k];
        }
        item.moving = 1;
    }
    return set;
}

TEST(LaneRampSet, SettleSnapsOnlyTheLastMillionth)
{
    for (int i = 0; i < LaneRampSet::itemCount; ++i)
    {
        SCOPED_TRACE(i);
        LaneRampSet set = movingSet();
        SmoothedLanes& item = set.items[i];
        // One lane lies inside the snapping distance of 1e-6 and one outside. A single call must
        // land the first, leave the second bit for bit, and keep the whole item moving because of
        // that one lane.
        item.current.v[1] = item.target.v[1] + 5e-7f;
        item.current.v[2] = item.target.v[2] - 2e-6f;
        const float far = item.current.v[2];
        set.settle();
        EXPECT_EQ(item.current.v[1], item.target.v[1]);
        EXPECT_EQ(item.current.v[2], far);
        EXPECT_EQ(item.moving, 1);
        item.current.v[2] = item.target.v[2] - 5e-7f;
        set.settle();
        EXPECT_EQ(item.current.v[2], item.target.v[2]);
        EXPECT_EQ(item.moving, 0);
        // The other items had landed already.
        for (int j = 0; j < LaneRampSet::itemCount; ++j)
            EXPECT_EQ(set.items[j].moving, 0) << j;
    }

    // A still item is left alone even when off its target: only the owner starts a movement.
    LaneRampSet set;
    set.items[4].current.v[0] = 1e-7f;
    set.settle();
    EXPECT_EQ(set.items[4].current.v[0], 1e-7f);
}

TEST(LaneRampSet, SettleWrapsThePhases)
{
    LaneRampSet set;
    // 3.5 shows that the whole part is removed and not just one turn; 0.75 and 0 must pass
    // unchanged.
    set.phase = {{1.25f, 0.75f, 0.0f, 3.5f}};
    set.settle();
    EXPECT_EQ(set.phase.v[0], 0.25f);
    EXPECT_EQ(set.phase.v[1], 0.75f);
    EXPECT_EQ(set.phase.v[2], 0.0f);
    EXPECT_EQ(set.phase.v[3], 0.5f);
}

TEST(LaneRampSet, FrequencyTargetsAndSnapping)
{
    LaneRampSet set;
    const double note = 440.0 * std::pow(2.0, (60.0 - 69.0) / 12.0);
    set.base = {{float(note), float(note), float(note), float(note)}};
    const Lanes ratio{{1.0f, 2.0f, 0.5f, 3.0f}};
    // Offsets are added in hertz after the ratio: lane 2 runs at 261.63 * 0.5 + 10 = 140.8 Hz, an
    // increment of about 0.00293 per sample.
    const Lanes offset{{0.0f, 0.0f, 10.0f, -5.0f}};
    const float period = 1.0f / 48000.0f;
    set.setFrequencyTargets(period, ratio, offset);
    SmoothedLanes& increments = set.increments();
    EXPECT_EQ(increments.moving, 1);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(increments.target.v[k], (note * ratio.v[k] + offset.v[k]) / 48000.0, 1e-9) << k;

    // Currents have to reach the targets before the same targets are set again below, since only
    // then is there no distance left that would count as a movement.
    set.snapToTargets();
    for (const SmoothedLanes& item : set.items)
    {
        EXPECT_EQ(item.moving, 0);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(item.current.v[k], item.target.v[k]);
    }
    // The same targets again: nothing to move.
    set.setFrequencyTargets(period, ratio, offset);
    EXPECT_EQ(increments.moving, 0);
    // One lane differs: the item moves.
    Lanes changed = ratio;
    changed.v[3] = 3.01f;
    set.setFrequencyTargets(period, changed, offset);
    EXPECT_EQ(increments.moving, 1);
}
} // namespace

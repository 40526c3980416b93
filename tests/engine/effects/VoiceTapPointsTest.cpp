// plume-sanitize: address
#include "tests/engine/EngineFixture.h"

#include "engine/effects/VoiceTapPoints.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace
{
using Reru::VoiceTapPoints;

// Every value tells its own index, so a check can tell which write a frame came from: frame 64 of
// a ramp from 1000 is 1064.
std::vector<float> ramp(std::int32_t n, float start)
{
    std::vector<float> values(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i)
        values[static_cast<std::size_t>(i)] = start + static_cast<float>(i);
    return values;
}

class TapPointsTest : public ::testing::Test
{
protected:
    EngineTest::EngineSetup setup{"{}", false};
    // Built from the instrument in setup, so it must be declared after it; it is also destroyed
    // before it.
    EngineTest::BaseModulePtr owner = EngineTest::makeBaseModule(setup.instrument.get(), "owner", 1);
};

TEST_F(TapPointsTest, StartAsOneControlBlockOfZeros)
{
    VoiceTapPoints taps(owner.get(), 1);
    EXPECT_EQ(taps.getNumTapPoints(), 1);
    EXPECT_EQ(taps.getTapLength(), 128);
    const VoiceTapPoints::TapView view = taps.read(0);
    ASSERT_TRUE(view);
    for (std::int32_t i = 0; i < view.length; ++i)
        EXPECT_EQ(view.sample(0, i) + view.sample(1, i), 0.0f);
}

// Frames 0 to 63 must come from the second ramp and 64 to 127 from the first. The two ranges of
// values do not overlap, so a frame from the wrong write shows.
TEST_F(TapPointsTest, AShorterWriteKeepsTheRestOfTheEarlierOne)
{
    VoiceTapPoints taps(owner.get(), 1);
    const std::vector<float> first = ramp(128, 1000.0f);
    const std::vector<float> second = ramp(64, 0.0f);
    taps.write(0, first.data(), first.data(), 128);
    taps.write(0, second.data(), second.data(), 64);
    const VoiceTapPoints::TapView view = taps.read(0);
    EXPECT_EQ(view.sample(0, 0), 0.0f);
    EXPECT_EQ(view.sample(1, 63), 63.0f);
    EXPECT_EQ(view.sample(0, 64), 1064.0f);
    EXPECT_EQ(view.sample(1, 127), 1127.0f);
}

TEST_F(TapPointsTest, ClearSilencesUntilTheNextWrite)
{
    VoiceTapPoints taps(owner.get(), 2);
    const std::vector<float> values = ramp(128, 1.0f);
    taps.write(1, values.data(), values.data(), 128);
    taps.clear();
    // A cleared tap still gives a valid view that reports silence, unlike a tap out of range,
    // whose view is false.
    ASSERT_TRUE(taps.read(1));
    EXPECT_TRUE(taps.read(1).isSilent());
    EXPECT_EQ(taps.read(1).sample(0, 5), 0.0f);
    // The next write starts from zeros, so nothing from before the clear comes back.
    taps.write(1, values.data(), values.data(), 16);
    // Only 16 frames were written, so frame 15 holds 1 + 15 = 16. Frame 16 would read 17 if the
    // samples from before the clear had survived.
    const VoiceTapPoints::TapView view = taps.read(1);
    ASSERT_FALSE(view.isSilent());
    EXPECT_EQ(view.sample(0, 15), 16.0f);
    EXPECT_EQ(view.sample(0, 16), 0.0f);
}

TEST_F(TapPointsTest, WritesAndReadsOutsideTheTapsAreHarmless)
{
    VoiceTapPoints taps(owner.get(), 1);
    // As long as the largest count below, so the source itself covers every frame asked for.
    const std::vector<float> values = ramp(512, 1.0f);
    struct Case
    {
        std::int64_t tap;
        std::int32_t frames;
    };
    // The order matters: the negative count follows the long write to the same tap, so the later
    // check of frame 127 also shows that it changed nothing. The largest 64-bit index would
    // overflow if it were multiplied into an offset before a range check.
    const Case cases[] = {
        {1, 16}, {-1, 16}, {std::numeric_limits<std::int64_t>::max(), 16}, {0, 512}, {0, -5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tap);
        taps.write(c.tap, values.data(), values.data(), c.frames);
    }
    // The long write was cut at the tap's length; the others wrote nothing.
    EXPECT_EQ(taps.read(0).sample(0, 127), 128.0f);
    EXPECT_FALSE(taps.read(1));
    EXPECT_FALSE(taps.read(-1));
    // One frame past the tap's length reads as zero, although the source held 129 at that index.
    EXPECT_EQ(taps.read(0).sample(0, 128), 0.0f);
}

TEST_F(TapPointsTest, NamesTapPointsFromOne)
{
    struct Provider : Reru::TapPointProvider
    {
        // Only the count is overridden, so the names checked are the base class's defaults: the
        // zero-based index plus one, as text.
        std::int64_t getNumTapPoints() override { return 3; }
    } provider;
    EXPECT_EQ(provider.getTapPointName(0), "1");
    EXPECT_EQ(provider.getTapPointName(2), "3");
}
} // namespace

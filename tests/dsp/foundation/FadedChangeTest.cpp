// The fade that the early reflections and the reverb cores make their posted changes under.
#include "dsp/foundation/FadedChange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
constexpr float rate = 48000.0f;

/** Steps the fade one block of frames and finishes it; answers the last level. */
template <class Apply> float runBlock(FadedChange& fade, int frames, Apply&& apply)
{
    for (int i = 0; i < frames; ++i)
        fade.step();
    const float last = fade.level;
    fade.finishBlock(apply);
    return last;
}

TEST(FadedChangeTest, AnUndeferredChangeIsTheOwnersAtOnce)
{
    FadedChange fade(0.0f, 1.0f);
    fade.reset(rate);
    EXPECT_FALSE(fade.post());
    int applied = 0;
    runBlock(fade, 64, [&] { ++applied; });
    EXPECT_FALSE(fade.fading);
    EXPECT_TRUE(fade.isIdle());
    EXPECT_EQ(applied, 0);
}

TEST(FadedChangeTest, FadesToTheFloorAppliesOnceAndFadesBack)
{
    struct Case
    {
        float floor, span;
    };
    for (const Case c : {Case{0.0f, 1.0f}, Case{0.00001f, 0.99999f}})
    {
        SCOPED_TRACE(c.floor);
        FadedChange fade(c.floor, c.span);
        fade.reset(rate);
        fade.deferChanges = true;
        EXPECT_TRUE(fade.post());
        EXPECT_FALSE(fade.isIdle());
        int applied = 0;
        const auto apply = [&] { ++applied; };
        fade.finishBlock(apply); // the fade starts at the block's end
        ASSERT_TRUE(fade.fading && fade.fadingOut);

        // Down: the position's distance to −0.2 shrinks by 1 − 89.37601/rate a frame, from 1.2.
        const double r = 89.37601 / rate;
        for (int n = 1; n <= 200; ++n)
        {
            fade.step();
            const double position = std::max(0.0, 1.2 * std::pow(1.0 - r, n) - 0.2);
            EXPECT_NEAR(fade.level, c.floor + c.span * position, 2e-5) << n;
        }
        // About 20 ms to the floor, then the change, then as long back up to 1.
        runBlock(fade, 1000, apply);
        EXPECT_EQ(applied, 1);
        EXPECT_TRUE(fade.fading);
        EXPECT_FALSE(fade.fadingOut);
        EXPECT_FLOAT_EQ(runBlock(fade, 1000, apply), 1.0f);
        EXPECT_FALSE(fade.fading);
        EXPECT_TRUE(fade.isIdle());
        EXPECT_EQ(applied, 1);
    }
}

TEST(FadedChangeTest, AHeldChangeWaitsAtTheFloorUntilTheNextPost)
{
    FadedChange fade(0.0f, 1.0f);
    fade.reset(rate);
    fade.deferChanges = true;
    fade.holdIfDeferred();
    fade.post();
    fade.holdIfDeferred(); // a setter that posts in two steps holds the fade meanwhile
    int applied = 0;
    const auto apply = [&] { ++applied; };
    runBlock(fade, 64, apply);
    EXPECT_FALSE(fade.fading);
    fade.post();
    runBlock(fade, 64, apply);
    ASSERT_TRUE(fade.fading);
    fade.holdIfDeferred();
    EXPECT_EQ(runBlock(fade, 2000, apply), 0.0f);
    EXPECT_EQ(applied, 0);
    EXPECT_TRUE(fade.fadingOut);
    fade.post();
    runBlock(fade, 16, apply);
    EXPECT_EQ(applied, 1);
}
} // namespace
} // namespace Duzar::Ruzave

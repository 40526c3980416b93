// A value handed from the editing side to the audio side: the audio side reads what it took over
// until it takes a newer one, nothing it may still read is freed, and nothing is kept for long.
#include "dsp/patch/TarnHandover.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using namespace Duzar::Ruzave;

struct Counted
{
    explicit Counted(int v) : value(v) { ++alive; }
    ~Counted() { --alive; }
    int value;
    static int alive;
};
int Counted::alive = 0;

TEST(TarnHandover, TheAudioSideKeepsWhatItTookUntilItTakesANewerOneAndNothingIsFreedUnderIt)
{
    {
        TarnHandover<Counted> handover;
        EXPECT_EQ(handover.newestValue(), nullptr);
        EXPECT_EQ(handover.takeOver(), nullptr);

        handover.publish(std::make_unique<Counted>(1));
        EXPECT_EQ(handover.newestValue()->value, 1);
        const Counted* read = handover.takeOver();
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->value, 1);

        // Two publications before the next block: the first is never read and goes at once.
        handover.publish(std::make_unique<Counted>(2));
        handover.publish(std::make_unique<Counted>(3));
        EXPECT_EQ(handover.newestValue()->value, 3);
        EXPECT_EQ(Counted::alive, 2);
        EXPECT_EQ(read->value, 1);
        EXPECT_EQ(handover.takeOver()->value, 3);

        // The value let go of waits, retired, until the editing side frees it: at its next
        // publication or on its own.
        handover.publish(std::make_unique<Counted>(4));
        EXPECT_EQ(Counted::alive, 2);
        handover.publish(std::make_unique<Counted>(5));
        EXPECT_EQ(handover.takeOver()->value, 5);
        EXPECT_EQ(Counted::alive, 2);
        handover.freeRetired();
        EXPECT_EQ(Counted::alive, 1);
        EXPECT_EQ(handover.takeOver()->value, 5);
    }
    EXPECT_EQ(Counted::alive, 0);
}
} // namespace

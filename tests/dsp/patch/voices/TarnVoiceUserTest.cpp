/*
 * Exercises one voice user against a pool and a counting patch: taking voices, stealing within its
 * own polyphony, giving voices back and reordering its list. The user keeps its own list and count
 * next to the pool's, so many tests check both sides after the same call. The recorded calls show
 * which path took a voice, and the patch's counters show that starts and ends were reported.
 */
#include "tests/dsp/patch/voices/VoiceTestRig.h"

#include <gtest/gtest.h>

#include <memory>

using namespace VoiceTests;

namespace
{
struct UserRig
{
    explicit UserRig(size_t voices = 8, int32_t priorityOffset = 1)
        : pool(toneVoiceSize, voices), patch(&pool, priorityOffset)
    {
        user.attachToPatch(&patch);
    }

    // The user is declared last and so destroyed first, while the patch and the pool it returns
    // voices to are still alive.
    TarnVoiceManager pool;
    FakePatch patch;
    RecordingUser user;
};
} // namespace

TEST(TarnVoiceUser, PolyphonyStealsTheOlderOfTheHeldVoicesThroughTheRightCall)
{
    for (bool queued : {false, true})
    {
        SCOPED_TRACE(queued);
        UserRig rig;
        rig.user.setPolyphony(2);
        TarnVoice* older = rig.user.allocateVoice(0, nullptr);
        TarnVoice* newer = rig.user.allocateVoice(0, nullptr);
        // This flag alone decides the route: a voice with a queued event goes through
        // stealQueuedVoice, one without goes through stealVoice. Both voices have the same fresh
        // priority, so the older is taken either way.
        older->eventQueued = queued;
        older->outputLeft = 0.25f;
        float declick[2] = {0.0f, 0.0f};

        TarnVoice* third = rig.user.allocateVoice(0, declick);

        ASSERT_EQ(rig.user.calls.size(), 1u);
        EXPECT_EQ(rig.user.calls[0].way,
                  queued ? RecordingUser::Way::stolenQueued : RecordingUser::Way::stolen);
        EXPECT_EQ(rig.user.calls[0].voice, older);
        EXPECT_TRUE(rig.user.calls[0].withDeclick);
        // The stolen voice's last left output reaches the caller's declick buffer, so the jump
        // from 0.25 to silence can be smoothed.
        EXPECT_FLOAT_EQ(declick[0], 0.25f);
        EXPECT_EQ(rig.user.getActiveVoiceCount(), 2);
        EXPECT_EQ(rig.pool.getActiveVoiceCount(), 2);
        EXPECT_EQ(rig.user.voices(), (std::vector<TarnVoice*>{third, newer}));
        // The pool hands out the slot returned last, so a flag left over from the stolen note
        // would show up here.
        EXPECT_FALSE(third->eventQueued);
    }
}

TEST(TarnVoiceUser, PolyphonyZeroNeverStealsFromItself)
{
    UserRig rig(4);
    // The first four allocations fill the pool. The fifth and sixth each take one voice back from
    // this same user, so four remain.
    for (int i = 0; i < 6; ++i)
        rig.user.allocateVoice(0, nullptr);
    // The pool limit of 4 takes voices back through freeVoice; the user's own steal never runs.
    for (const auto& call : rig.user.calls)
        EXPECT_EQ(call.way, RecordingUser::Way::freed);
    EXPECT_EQ(rig.user.getActiveVoiceCount(), 4);
}

TEST(TarnVoiceUser, ANewVoiceCarriesThePatchOffsetPlusItsPriorityAndItsGroup)
{
    UserRig rig(8, 1);
    rig.user.setVoicePriority(3);
    TarnVoice* v = rig.user.allocateVoice(5, nullptr);
    ASSERT_NE(v, nullptr);
    // The patch's answer to voiceStarted, 1, is added to the user's own priority, 3.
    EXPECT_EQ(v->priority, 4.0f);
    EXPECT_EQ(v->group, 5);
    EXPECT_EQ(v->state, 4);
    EXPECT_EQ(v->stealPriority, 1000000.0f);
    EXPECT_EQ(rig.patch.started, 1);
    EXPECT_EQ(rig.patch.lastGroup, 5);
}

TEST(TarnVoiceUser, FreeVoiceAddsTheLastOutputsToTheDeclickListedOrNot)
{
    UserRig rig;
    TarnVoice* listed = rig.user.allocateVoice(0, nullptr);
    TarnVoice* unlisted = rig.pool.getVoice(5);
    for (TarnVoice* v : {listed, unlisted})
    {
        SCOPED_TRACE(v == listed ? "listed" : "not listed");
        v->outputLeft = 0.5f;
        v->outputRight = 0.5f;
        // Nonzero starting values show that the outputs are added and not written over: 0.1 + 0.5
        // is 0.6 and -0.2 + 0.5 is 0.3.
        float declick[2] = {0.1f, -0.2f};
        rig.user.freeVoice(v, declick);
        EXPECT_FLOAT_EQ(declick[0], 0.6f);
        EXPECT_FLOAT_EQ(declick[1], 0.3f);
    }
    EXPECT_EQ(rig.user.getActiveVoiceCount(), 0);
    // Only the listed voice is reported as ended. The unlisted one adds to the declick but changes
    // neither the list nor the counts.
    EXPECT_EQ(rig.patch.ended, 1);
    // freeVoice leaves the voice with the pool: the pool hands it on itself.
    EXPECT_EQ(rig.pool.getActiveVoiceCount(), 1);
}

TEST(TarnVoiceUser, APoolWithNothingToGiveAnswersNullAndCountsNothing)
{
    UserRig rig;
    rig.pool.setVoiceLimit(0);
    EXPECT_EQ(rig.user.allocateVoice(0, nullptr), nullptr);
    EXPECT_EQ(rig.user.getActiveVoiceCount(), 0);
    EXPECT_EQ(rig.user.getFirstVoice(), nullptr);
    // The patch hears of a voice only once the pool has really given one.
    EXPECT_EQ(rig.patch.started, 0);

    // Outside a patch, or under a patch without a pool, there is nothing to take either.
    RecordingUser detached;
    EXPECT_EQ(detached.allocateVoice(0, nullptr), nullptr);
    FakePatch poolless(nullptr);
    detached.attachToPatch(&poolless);
    EXPECT_EQ(detached.allocateVoice(0, nullptr), nullptr);
    detached.attachToPatch(nullptr);
    EXPECT_EQ(detached.allocateVoice(0, nullptr), nullptr);
    EXPECT_EQ(detached.getActiveVoiceCount(), 0);
}

TEST(TarnVoiceUser, ReleaseAllAndDestructionGiveEveryVoiceBack)
{
    UserRig rig;
    // Releasing an empty list is allowed and reports nothing to the patch.
    rig.user.releaseAllVoices();
    EXPECT_EQ(rig.patch.ended, 0);
    for (int i = 0; i < 3; ++i)
        rig.user.allocateVoice(0, nullptr);
    rig.user.releaseAllVoices();
    EXPECT_EQ(rig.user.getActiveVoiceCount(), 0);
    EXPECT_EQ(rig.pool.getActiveVoiceCount(), 0);
    EXPECT_EQ(rig.patch.ended, 3);

    {
        RecordingUser leaving;
        leaving.attachToPatch(&rig.patch);
        leaving.allocateVoice(0, nullptr);
        leaving.allocateVoice(0, nullptr);
        // The first user has returned all of its voices, so these two belong to the leaving user
        // alone.
        EXPECT_EQ(rig.pool.getActiveVoiceCount(), 2);
    }
    // The destructor returned both voices and told the patch of each, which brings the ended count
    // from 3 to 5.
    EXPECT_EQ(rig.pool.getActiveVoiceCount(), 0);
    EXPECT_EQ(rig.patch.ended, 5);
}

TEST(TarnVoiceUser, MoveVoiceToFrontReordersTheList)
{
    UserRig rig;
    TarnVoice* a = rig.user.allocateVoice(0, nullptr);
    TarnVoice* b = rig.user.allocateVoice(0, nullptr);
    TarnVoice* c = rig.user.allocateVoice(0, nullptr);
    // The list was c, b, a. Moving the tail to the front keeps the order of the other two.
    rig.user.moveVoiceToFront(a);
    EXPECT_EQ(rig.user.voices(), (std::vector<TarnVoice*>{a, c, b}));
    // Moving the head again must change nothing; relinking it in front of itself would make the
    // list circular.
    rig.user.moveVoiceToFront(a);
    EXPECT_EQ(rig.user.voices(), (std::vector<TarnVoice*>{a, c, b}));
    EXPECT_EQ(rig.user.getActiveVoiceCount(), 3);
}

/*
 * Checks how a fixed pool of voice slots is built, shared between two users and reclaimed when it
 * runs out. Most tests allocate through a user, which asks the pool behind its patch, then compare
 * the pool's active count with the users' own counts. Steal priorities are set by hand after
 * allocation, because every fresh voice starts with the same high value and would otherwise tie.
 * The search for a victim is also tested alone, on hand-linked lists.
 */
#include "tests/dsp/patch/voices/VoiceTestRig.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace VoiceTests;

namespace
{
/** A pool with a patch and two recording users attached to it. */
struct PoolRig
{
    explicit PoolRig(size_t voices) : pool(toneVoiceSize, voices), patch(&pool)
    {
        first.attachToPatch(&patch);
        second.attachToPatch(&patch);
    }

    // The order of these members matters: users are destroyed first and give their voices back
    // while the patch and the pool still exist.
    TarnVoiceManager pool;
    FakePatch patch;
    RecordingUser first;
    RecordingUser second;
};

/** Links voices through both lists in the given order (the first is the head). */
void chain(std::initializer_list<TarnVoice*> voices)
{
    TarnVoice* previous = nullptr;
    for (TarnVoice* v : voices)
    {
        // Both links are cleared before the voice before it is joined on, so the last voice ends
        // each list with null even if an earlier case had linked it further.
        v->nextInUser = v->nextInPatch = nullptr;
        if (previous != nullptr) previous->nextInUser = previous->nextInPatch = v;
        previous = v;
    }
}
} // namespace

TEST(TarnVoiceManager, BuildsZeroedSlotsAndCutsTheCountToSixtyFour)
{
    struct Case
    {
        size_t asked;
        int32_t built;
    };
    // A request up to 64 is met exactly, while 65 and 1000 both give 64. Zero is a valid pool with
    // no slots.
    for (const Case& c : {Case{0, 0}, Case{16, 16}, Case{64, 64}, Case{65, 64}, Case{1000, 64}})
    {
        SCOPED_TRACE(c.asked);
        TarnVoiceManager pool(toneVoiceSize, c.asked);
        EXPECT_EQ(pool.getVoiceCount(), c.built);
        EXPECT_EQ(pool.getVoiceLimit(), c.built);
        std::set<TarnVoice*> distinct;
        for (int32_t i = 0; i < c.built; ++i)
        {
            TarnVoice* v = pool.getVoice(i);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->poolIndex, i);
            EXPECT_EQ(v->owner, nullptr);
            // Each slot must start on a 32-byte boundary, whatever voice size was asked for.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % 32, 0u);
            const ToneState* tone = v->engineState<ToneState>();
            EXPECT_EQ(tone->phase, 0.0f);
            EXPECT_FALSE(tone->releasing);
            distinct.insert(v);
        }
        EXPECT_EQ(distinct.size(), size_t(c.built));
        // The index one past the last slot answers null. For the empty pool this is already index
        // 0.
        EXPECT_EQ(pool.getVoice(c.built), nullptr);
    }
}

TEST(TarnVoiceManager, TheSixtyFifthVoiceIsTakenFromTheHolderOfTheLowestPriority)
{
    PoolRig rig(64);
    std::vector<TarnVoice*> held;
    for (int i = 0; i < 64; ++i)
        held.push_back(rig.first.allocateVoice(0, nullptr));
    // The other 62 voices keep the fresh priority of 1,000,000, so 5.0 is the lowest and 7.0 the
    // runner-up. Neither is the first or last voice taken, so picking by age alone would fail.
    held[20]->stealPriority = 5.0f;
    held[40]->stealPriority = 7.0f;

    TarnVoice* taken = rig.second.allocateVoice(0, nullptr);

    EXPECT_EQ(taken, held[20]);
    // The pool takes a voice back through the holder's freeVoice, not through its steal calls, so
    // the holder can unlink it before the new user gets it.
    ASSERT_EQ(rig.first.calls.size(), 1u);
    EXPECT_EQ(rig.first.calls[0].way, RecordingUser::Way::freed);
    EXPECT_FALSE(rig.first.calls[0].withDeclick);
    // One voice changes hands, so the pool stays at 64, split 63 and 1.
    EXPECT_EQ(rig.pool.getActiveVoiceCount(), 64);
    EXPECT_EQ(rig.first.getActiveVoiceCount(), 63);
    EXPECT_EQ(rig.second.getActiveVoiceCount(), 1);
    EXPECT_EQ(taken->owner, &rig.second);
    // The slot was stolen at priority 5.0 and must not carry that into its new note, or it would
    // be the next victim again.
    EXPECT_EQ(taken->stealPriority, TarnVoiceManager::freshStealPriority);
    EXPECT_EQ(taken->state, 4);
}

TEST(TarnVoiceManager, TiesGoToTheMostRecentlyTakenInThePoolAndToTheOlderInAUsersList)
{
    PoolRig rig(3);
    TarnVoice* a = rig.first.allocateVoice(0, nullptr);
    TarnVoice* b = rig.first.allocateVoice(0, nullptr);
    TarnVoice* c = rig.first.allocateVoice(0, nullptr);
    a->stealPriority = b->stealPriority = 2.0f;
    // The pool of three is now full, and c is out of the contest at 3.0, leaving a and b tied at
    // 2.0.
    c->stealPriority = 3.0f;

    // The user's list is c, b, a: the later of the tied, a, is the older voice.
    EXPECT_EQ(TarnVoiceManager::findVoiceToSteal(rig.first.getFirstVoice(), false), a);
    // The pool's active list is c, b, a too: the tie goes to b, taken after a.
    EXPECT_EQ(rig.second.allocateVoice(0, nullptr), b);
}

TEST(TarnVoiceManager, FindVoiceToStealRules)
{
    // These voices are never allocated. The search only reads priority, state and links, and all
    // three are set by hand for each case.
    TarnVoiceManager pool(toneVoiceSize, 3);
    TarnVoice* v0 = pool.getVoice(0);
    TarnVoice* v1 = pool.getVoice(1);
    TarnVoice* v2 = pool.getVoice(2);
    struct Case
    {
        const char* name;
        bool weighted;
        float priorities[3];
        int32_t states[3];
        TarnVoice* chosen;
    };
    // In the weighted cases the head is compared at its own priority, the second voice at 1.0 more
    // and the third at 0.9 more. So 5.0, 4.5, 4.2 compares as 5.0, 5.5, 5.1 and the head is chosen
    // although its raw value is the highest. On a tie the later voice in the list wins.
    const Case cases[] = {
        {"first of state 0 kept when no other qualifies", false, {9.0f, 1.0f, 2.0f}, {0, 0, 0}, v0},
        {"weighted: first of state 0 kept", true, {9.0f, 1.0f, 2.0f}, {0, 0, 0}, v0},
        {"unweighted lowest", false, {5.0f, 3.0f, 4.0f}, {4, 4, 4}, v1},
        {"weighted 5.0 4.5 4.2 compares 5.0 5.5 5.1", true, {5.0f, 4.5f, 4.2f}, {4, 4, 4}, v0},
        {"weighted 5.0 3.0 4.0 compares 5.0 4.0 4.9", true, {5.0f, 3.0f, 4.0f}, {4, 4, 4}, v1},
        {"a voice of state 0 never replaces the first", false, {5.0f, 1.0f, 4.0f}, {4, 0, 4}, v2},
        // 999999.125 + 0.9 is 1000000.025 in doubles, which would keep the second voice; in
        // single precision it rounds to 1,000,000 and the third, older voice is chosen.
        {"weighted in single precision", true, {1000000.0f, 999999.0f, 999999.125f}, {4, 4, 4}, v2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TarnVoice* voices[] = {v0, v1, v2};
        for (int i = 0; i < 3; ++i)
        {
            voices[i]->stealPriority = c.priorities[i];
            voices[i]->state = c.states[i];
        }
        // v0 is the head, where a user's list keeps its newest voice, so v2 counts as the oldest.
        chain({v0, v1, v2});
        EXPECT_EQ(TarnVoiceManager::findVoiceToSteal(v0, c.weighted), c.chosen);
    }
    EXPECT_EQ(TarnVoiceManager::findVoiceToSteal(nullptr, true), nullptr);
    EXPECT_EQ(TarnVoiceManager::findVoiceToSteal(nullptr, false), nullptr);
}

TEST(TarnVoiceManager, LimitsAreCutToTheCountAndALoweredLimitStealsWithoutCutting)
{
    PoolRig rig(16);
    rig.pool.setVoiceLimit(100);
    EXPECT_EQ(rig.pool.getVoiceLimit(), 16);

    for (int i = 0; i < 10; ++i)
        rig.first.allocateVoice(0, nullptr);
    // Lowering the limit below the ten sounding voices takes none of them back; only later
    // allocations feel it.
    rig.pool.setVoiceLimit(4);
    EXPECT_EQ(rig.pool.getVoiceLimit(), 4);
    EXPECT_EQ(rig.pool.getActiveVoiceCount(), 10);

    // Over the limit, a new voice replaces exactly one old one. The count stays at 10 and does not
    // drop towards 4.
    rig.second.allocateVoice(0, nullptr);
    EXPECT_EQ(rig.pool.getActiveVoiceCount(), 10);
    EXPECT_EQ(rig.first.getActiveVoiceCount(), 9);
    EXPECT_EQ(rig.second.getActiveVoiceCount(), 1);
}

TEST(TarnVoiceManager, AReturnedVoiceIsHandedOutFirst)
{
    PoolRig rig(8);
    // Taken first, a ends up at the tail of the user's list.
    TarnVoice* a = rig.first.allocateVoice(0, nullptr);
    rig.first.allocateVoice(0, nullptr);
    rig.first.releaseAllVoices();
    EXPECT_EQ(rig.pool.getActiveVoiceCount(), 0);
    TarnVoice* b = rig.first.allocateVoice(0, nullptr);
    rig.first.allocateVoice(0, nullptr);
    rig.first.allocateVoice(0, nullptr);
    // Released newest first, so a went back last and comes out first.
    EXPECT_EQ(b, a);
}

TEST(TarnVoiceManager, StealVoiceReleasesThroughTheHolderOrTakesTheVoiceBack)
{
    for (bool release : {true, false})
    {
        SCOPED_TRACE(release);
        PoolRig rig(4);
        TarnVoice* quiet = rig.first.allocateVoice(0, nullptr);
        rig.second.allocateVoice(0, nullptr);
        // The other voice keeps its fresh 1,000,000, so this one is sure to be chosen.
        quiet->stealPriority = 1.0f;

        rig.pool.stealVoice(release);

        ASSERT_EQ(rig.first.calls.size(), 1u);
        // With release set, the holder's stealVoice runs and returns the voice itself. Without it,
        // the holder only lets go through freeVoice and the pool takes the slot back. The counts,
        // the cleared owner and the single voiceEnded must come out the same.
        EXPECT_EQ(rig.first.calls[0].way, release ? RecordingUser::Way::stolen : RecordingUser::Way::freed);
        EXPECT_EQ(rig.first.calls[0].voice, quiet);
        EXPECT_EQ(rig.pool.getActiveVoiceCount(), 1);
        EXPECT_EQ(rig.first.getActiveVoiceCount(), 0);
        EXPECT_EQ(quiet->owner, nullptr);
        EXPECT_EQ(rig.patch.ended, 1);
    }
    PoolRig empty(4);
    // With no active voice there is nothing to choose, and the call must leave the pool as it was.
    empty.pool.stealVoice(true);
    EXPECT_EQ(empty.pool.getActiveVoiceCount(), 0);
}

// plume-sanitize: thread address
// plume-libs: plume_allocation_counter
// Calls moved onto the message thread: at once when already there, queued otherwise, in order;
// a reusable record posts without allocating or waiting, folds repeated posts into one, and runs
// nothing once its owner has gone.
#include "framework/threads/PostedCall.h"
#include "framework/threads/GlobalEventsQueue.h"
#include "framework/threads/UiThread.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Vuvazi::PostedCall;
using Vuvazi::UiRunnableQueue;

struct PostedCallTest : ::testing::Test
{
    // Records the thread that builds the fixture as the message thread. Posting compares against
    // it to choose between running at once and queueing.
    PostedCallTest() { Vuvazi::setUiThread(); }

    // Joins before returning, so the posts are complete and their effects visible to the test
    // without further locking.
    template <class F> static void onOtherThread(F&& work)
    {
        std::thread thread(std::forward<F>(work));
        thread.join();
    }

    UiRunnableQueue queue{16};
    std::vector<std::string> calls;
};

TEST_F(PostedCallTest, OnTheMessageThreadACallRunsAtOnceUnlessForced)
{
    UiRunnableQueue::postLambda(
        &queue, [this] { calls.push_back("now"); }, false);
    EXPECT_EQ(calls, std::vector<std::string>{"now"});
    // The last argument forces queueing even on the message thread, for work that must not run
    // inside the caller.
    UiRunnableQueue::postLambda(
        &queue, [this] { calls.push_back("later"); }, true);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(queue.getPendingCount(), 1u);
    queue.dispatch();
    EXPECT_EQ(calls, (std::vector<std::string>{"now", "later"}));

    // The same for a record.
    auto record = PostedCall::create([this] { calls.push_back("record"); });
    EXPECT_TRUE(UiRunnableQueue::postLambda(&queue, *record, false));
    EXPECT_EQ(calls.back(), "record");
    EXPECT_EQ(queue.getPendingCount(), 0u);
    EXPECT_TRUE(UiRunnableQueue::postLambda(&queue, *record, true));
    EXPECT_EQ(queue.getPendingCount(), 1u);
    queue.dispatch();
    // now, later and the record twice: once at once and once through the queue.
    EXPECT_EQ(calls.size(), 4u);
}

TEST_F(PostedCallTest, CallsPostedElsewhereRunLaterOnTheMessageThreadInOrder)
{
    std::vector<std::thread::id> threads;
    auto first = PostedCall::create([&] { calls.push_back("first"); });
    auto second = PostedCall::create([&] { calls.push_back("second"); });
    onOtherThread(
        [&]
        {
            UiRunnableQueue::postLambda(
                &queue,
                [&]
                {
                    calls.push_back("lambda");
                    // Notes where the lambda runs, to show that it is the dispatching thread and
                    // not the one that posted.
                    threads.push_back(std::this_thread::get_id());
                },
                false);
            EXPECT_TRUE(UiRunnableQueue::postLambda(&queue, *first, false));
            EXPECT_TRUE(UiRunnableQueue::postLambda(&queue, *second, false));
            // Already waiting: folded into the queued post.
            EXPECT_TRUE(UiRunnableQueue::postLambda(&queue, *first, false));
        });
    EXPECT_TRUE(calls.empty());
    // Four posts but three entries: the second post of first joins the one already waiting, which
    // also keeps its original place ahead of second.
    EXPECT_EQ(queue.getPendingCount(), 3u);
    queue.dispatch();
    EXPECT_EQ(calls, (std::vector<std::string>{"lambda", "first", "second"}));
    EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()});
    // Having run, a record is queued again by the next post.
    onOtherThread([&] { UiRunnableQueue::postLambda(&queue, *first, false); });
    queue.dispatch();
    EXPECT_EQ(calls.back(), "first");
}

TEST_F(PostedCallTest, ARecordPostsWithoutAllocating)
{
    auto record = PostedCall::create([] {});
    // Starts at a value no count can have, so the check below fails if the measuring code never
    // ran.
    long allocations = -1;
    onOtherThread(
        [&]
        {
            // Taken on the posting thread after the record was created, so neither the record's
            // own memory nor the new thread's start counts.
            const long before = TestSupport::allocationCountOnThisThread();
            for (int i = 0; i < 100; ++i)
                UiRunnableQueue::postLambda(&queue, *record, false);
            allocations = TestSupport::allocationCountOnThisThread() - before;
        });
    EXPECT_EQ(allocations, 0);
    // The first post queues the record and the other 99 fold into it, so one call is left to run.
    EXPECT_EQ(queue.dispatch(), 1u);
}

TEST_F(PostedCallTest, AFullRingDropsAndCountsWithoutWaiting)
{
    UiRunnableQueue small{4};
    std::vector<PostedCall::Owner> records;
    std::atomic<int> ran{0};
    for (int i = 0; i < 6; ++i)
        records.push_back(PostedCall::create([&] { ++ran; }));
    int refused = 0;
    onOtherThread(
        [&]
        {
            // Six different records, so none folds into another and every accepted post takes a
            // slot of its own.
            for (auto& record : records)
                if (!UiRunnableQueue::postLambda(&small, *record, false)) ++refused;
            // By now the ring is full, so these three are refused as well and must never add to
            // ran.
            for (int i = 0; i < 3; ++i)
                UiRunnableQueue::postLambda(
                    &small, [&] { ++ran; }, false);
        });
    const auto held = static_cast<int>(small.getPendingCount());
    EXPECT_GE(held, 1);
    // Worked out from what the ring held rather than from a fixed size. If it held 3, then 3 of
    // the 6 records were refused, and with the 3 lambdas the refused count is 6.
    EXPECT_EQ(refused, 6 - held);
    EXPECT_EQ(small.getRefusedCount(), static_cast<std::uint64_t>(refused + 3));
    // A refused record is free to be posted again.
    small.dispatch();
    EXPECT_EQ(ran.load(), held);
    // The last record was among the refused. Had it stayed marked as pending, this post would fold
    // into an entry that doesn't exist: it would return true, but ran would not grow.
    onOtherThread([&] { EXPECT_TRUE(UiRunnableQueue::postLambda(&small, *records.back(), false)); });
    small.dispatch();
    EXPECT_EQ(ran.load(), held + 1);
}

TEST_F(PostedCallTest, ACancelledRecordRunsNothingAndGoesWithTheRing)
{
    int ran = 0;
    auto record = PostedCall::create([&] { ++ran; });
    PostedCall* raw = record.get();
    onOtherThread([&] { UiRunnableQueue::postLambda(&queue, *raw, false); });
    // Drops the owner while the post still waits in the ring. The entry has to remain valid until
    // dispatch reaches it, and then run nothing, since the lambda's captures may be gone.
    record.reset();
    queue.dispatch();
    EXPECT_EQ(ran, 0);

    // Still waiting when the ring itself goes: the ring lets it go.
    auto late = std::make_unique<UiRunnableQueue>(4);
    auto other = PostedCall::create([&] { ++ran; });
    onOtherThread([&] { UiRunnableQueue::postLambda(late.get(), *other, false); });
    // Here the owner goes first and the ring second, with no dispatch between them, so destroying
    // the ring has to release the waiting record without running it.
    other.reset();
    late.reset();
    EXPECT_EQ(ran, 0);
}

TEST_F(PostedCallTest, PostsFromAnotherThreadNeverWaitForAFullRing)
{
    UiRunnableQueue small{8};
    constexpr int posts = 20000;
    std::vector<PostedCall::Owner> records;
    std::atomic<int> ran{0};
    // Thirty-two records for a ring of 8, so posts can meet a full ring and not just fold into
    // waiting ones.
    for (int i = 0; i < 32; ++i)
        records.push_back(PostedCall::create([&] { ++ran; }));
    std::atomic<bool> done{false};
    std::atomic<int> dropped{0};
    std::thread audio(
        [&]
        {
            for (int i = 0; i < posts; ++i)
                if (!UiRunnableQueue::postLambda(
                        &small, *records[static_cast<std::size_t>(i) % records.size()], false))
                    ++dropped;
            // Set after the last post. Entries that arrive after the loop's last dispatch are
            // picked up by the one that follows the join.
            done = true;
        });
    while (!done)
        small.dispatch();
    audio.join();
    small.dispatch();
    EXPECT_GT(ran.load(), 0);
    // At most and not equal, because a folded post is neither run separately nor dropped: posting
    // one record twice before a dispatch gives two posts and one run.
    EXPECT_LE(ran.load() + dropped.load(), posts);
    EXPECT_EQ(small.getRefusedCount(), static_cast<std::uint64_t>(dropped.load()));
    // After the last dispatch no record may still be marked as waiting, or later posts of it would
    // be folded away and lost.
    for (auto& record : records)
        EXPECT_FALSE(record->isPending());
}
} // namespace

// plume-sanitize: thread address
#include "framework/threads/ThreadCalls.h"
#include "framework/PicoEvents.h"
#include "framework/threads/GlobalEventsQueue.h"
#include "framework/threads/UiThread.h"

#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Vuvazi;

namespace
{
// Matches the plain function pointer the queues store: userData is the vector to fill, and the
// argument is a number carried in a pointer.
void appendArgument(void* userData, void* argument)
{
    static_cast<std::vector<std::uintptr_t>*>(userData)->push_back(
        reinterpret_cast<std::uintptr_t>(argument));
}

// Packs a number into the pointer-sized argument. The result is never followed, just turned back
// into a number by appendArgument().
void* asArgument(std::uintptr_t value)
{
    return reinterpret_cast<void*>(value);
}

TEST(CallRingTest, KeepsOrderAndRefusesTheNewestCallWhenFull)
{
    AudioCallsQueue ring; // 10240 slots, one always free
    std::vector<std::uintptr_t> ran;
    int accepted = 0;
    for (std::uintptr_t i = 0; i < 10240; ++i)
        accepted += ring.push(appendArgument, &ran, asArgument(i)) ? 1 : 0;
    // Of the 10240 pushes, the ones numbered 0 to 10238 fill the ring, and the last is refused and
    // counted.
    EXPECT_EQ(accepted, 10239);
    EXPECT_EQ(ring.getRefusedCount(), 1u);
    EXPECT_EQ(ring.getPendingCount(), 10239u);

    EXPECT_EQ(ring.drain(), 10239u);
    ASSERT_EQ(ran.size(), 10239u);
    for (std::uintptr_t i = 0; i < ran.size(); ++i)
        ASSERT_EQ(ran[i], i) << "the calls already queued stay queued, in order";
    // Draining frees the slots, so a ring that was full accepts calls again.
    EXPECT_TRUE(ring.push(appendArgument, &ran, asArgument(99)));
}

TEST(CallRingTest, SkipsEmptyEntriesAndSurvivesThrowingCalls)
{
    AudioCallsQueue ring(8);
    std::vector<std::uintptr_t> ran;
    ring.push(appendArgument, &ran, asArgument(1));
    // An entry without a function takes a slot and counts as drained, but nothing is called for
    // it.
    ring.push(nullptr, nullptr, nullptr);
    ring.push([](void*, void*) { throw std::runtime_error("broken call"); }, nullptr, nullptr);
    ring.push(appendArgument, &ran, asArgument(2));
    // Two appends, the empty entry and the throwing one. The throw is caught and counted inside
    // the drain, so the append behind it still runs.
    EXPECT_EQ(ring.drain(), 4u);
    EXPECT_EQ(ran, (std::vector<std::uintptr_t>{1, 2}));
    EXPECT_EQ(ring.getThrowCount(), 1u);
}

TEST(CallRingTest, CallsQueuedWhileDrainingRunInTheSameDrain)
{
    AudioCallsQueue ring(8);
    // Carries both the ring and the results, because a queued call is a plain function pointer and
    // its lambda can't capture anything.
    struct Context
    {
        AudioCallsQueue* ring;
        std::vector<std::uintptr_t> ran;
    } context{&ring, {}};
    ring.push(
        [](void* userData, void*)
        {
            auto* c = static_cast<Context*>(userData);
            c->ran.push_back(1);
            // Pushes from inside the call being run, so the ring has to accept entries while it is
            // draining.
            c->ring->push(appendArgument, &c->ran, asArgument(2));
        },
        &context, nullptr);
    ring.drain();
    EXPECT_EQ(context.ran, (std::vector<std::uintptr_t>{1, 2}));
}

TEST(CallRingTest, TwoProducersAndAConsumerKeepEachProducersOrder)
{
    // A small ring so that it fills up often: producers must be refused, never block, and never
    // disturb what the consumer is running.
    AudioCallsQueue ring(64);
    constexpr std::uintptr_t perProducer = 50000;
    // Touched by the consumer alone while the threads run, and read here after the joins, so it
    // needs no lock.
    std::vector<std::uintptr_t> ran;
    ran.reserve(2 * perProducer);
    std::atomic<int> producersDone{0};
    std::atomic<std::uint64_t> accepted[2] = {0, 0};

    auto produce = [&](std::uintptr_t producer)
    {
        // A refused value isn't tried again; the producer moves on to the next one. The results
        // may have gaps, but the accepted counts must match them. The producer sits in the upper
        // 32 bits, so number 5 of producer 1 is 0x100000005.
        for (std::uintptr_t i = 0; i < perProducer; ++i)
            if (ring.push(appendArgument, &ran, asArgument((producer << 32) | i)))
                accepted[producer].fetch_add(1, std::memory_order_relaxed);
        producersDone.fetch_add(1);
    };
    std::thread first(produce, 0), second(produce, 1);
    std::thread consumer(
        [&]
        {
            while (producersDone.load() < 2)
                ring.drain();
            // Takes what was pushed between the last drain in the loop and the moment both
            // producers reported that they were done.
            ring.drain();
        });
    first.join();
    second.join();
    consumer.join();

    EXPECT_EQ(ran.size(), accepted[0] + accepted[1]);
    // 100000 attempts in total, and each one either ran or was counted as refused.
    EXPECT_EQ(ring.getRefusedCount(), 2 * perProducer - ran.size());
    // Starts at -1 so that index 0 passes the greater-than check. Comparing for greater rather
    // than for the next index allows for refused values.
    std::int64_t last[2] = {-1, -1};
    for (std::uintptr_t value : ran)
    {
        const auto producer = value >> 32;
        const auto index = static_cast<std::int64_t>(value & 0xFFFFFFFFu);
        ASSERT_LT(producer, 2u);
        ASSERT_GT(index, last[producer]) << "calls of one producer run in the order pushed";
        last[producer] = index;
    }
}

// ---- Calls reaching a shell through an engine object

class FakeShell : public IThreadCallsProvider
{
public:
    // The events queue receives the timer's address, so timer has to stay declared before
    // globalEvents: it is then built first and destroyed last. The clock belongs to the caller and
    // must outlive the shell.
    explicit FakeShell(TestSupport::ManualClock& clock) : timer(100, clock.source()), globalEvents(&timer, 16)
    {
    }

    ThreadCalls getThreadCalls() const override
    {
        // The interface method is const but hands out pointers to parts that callers change.
        // Casting const away is valid because the fixture's shell isn't a const object.
        auto* self = const_cast<FakeShell*>(this);
        return {&self->uiCalls, &self->audioCalls, &self->timer, &self->globalEvents};
    }

    // Fires the timer without advancing the clock, so the tests need queued events to be delivered
    // at every tick, however little time has passed.
    void tick() { static_cast<Platform::ManualTimer*>(timer.getPlatformTimer())->fire(); }

    UiCallsQueue uiCalls;
    AudioCallsQueue audioCalls;
    MainTimer timer;
    GlobalEventsQueue globalEvents;
};

class ThreadCallsTest : public ::testing::Test
{
protected:
    // Makes the thread running the test the message thread; the difference between running at once
    // and queueing below rests on this.
    void SetUp() override { setUiThread(); }

    template <class F> void onOtherThread(F&& work)
    {
        std::thread other(std::forward<F>(work));
        other.join();
    }

    // Declared before the shell, whose timer reads it, so it is also destroyed after it.
    TestSupport::ManualClock clock;
    FakeShell shell{clock};
};

TEST_F(ThreadCallsTest, MessageThreadIsTheRecordedOne)
{
    EXPECT_TRUE(isUiThread());
    // Starts as true, so the test fails if the other thread never stores its answer.
    bool elsewhere = true;
    onOtherThread([&] { elsewhere = isUiThread(); });
    EXPECT_FALSE(elsewhere);
}

TEST_F(ThreadCallsTest, RunOnUiThreadRunsAtOnceOnTheMessageThreadAndQueuesFromAnother)
{
    std::vector<std::uintptr_t> ran;
    runOnUiThread(&shell, appendArgument, &ran, asArgument(1));
    EXPECT_EQ(ran, (std::vector<std::uintptr_t>{1}));
    EXPECT_EQ(shell.uiCalls.getPendingCount(), 0u);

    onOtherThread([&] { runOnUiThread(&shell, appendArgument, &ran, asArgument(2)); });
    // Still one entry: the call from the other thread waits in the queue until the message thread
    // drains it.
    EXPECT_EQ(ran.size(), 1u);
    shell.uiCalls.drain();
    EXPECT_EQ(ran, (std::vector<std::uintptr_t>{1, 2}));

    // Without an engine object there is no shell to ask, and without a function there is nothing
    // to run. Both calls do nothing, even though this is the message thread.
    runOnUiThread(nullptr, appendArgument, &ran, asArgument(3));
    runOnUiThread(&shell, nullptr, nullptr, nullptr);
    EXPECT_EQ(ran.size(), 2u);
}

TEST_F(ThreadCallsTest, RunOnAudioThreadAlwaysQueues)
{
    std::vector<std::uintptr_t> ran;
    // Queued although it comes from the message thread; unlike runOnUiThread(), there is no
    // shortcut here. Both calls then run in posting order when the audio queue is drained.
    runOnAudioThread(&shell, appendArgument, &ran, asArgument(1));
    onOtherThread([&] { runOnAudioThread(&shell, appendArgument, &ran, asArgument(2)); });
    EXPECT_TRUE(ran.empty());
    shell.audioCalls.drain();
    EXPECT_EQ(ran, (std::vector<std::uintptr_t>{1, 2}));
}

TEST_F(ThreadCallsTest, ShellPartsAreReachedThroughTheEngineObject)
{
    EXPECT_EQ(getMainTimer(&shell), &shell.timer);
    EXPECT_EQ(getGlobalEventsQueue(&shell), &shell.globalEvents);
    EXPECT_EQ(getMainTimer(nullptr), nullptr);
    EXPECT_EQ(getGlobalEventsQueue(nullptr), nullptr);
}

TEST_F(ThreadCallsTest, EventPostedFromAnotherThreadReachesSubscribersAtTheNextTick)
{
    picoevents::Event<float> tempoChanged;
    std::vector<float> seen;
    bool onMessageThread = false;
    tempoChanged.connect(
        [&](float bpm)
        {
            seen.push_back(bpm);
            // Noted inside the subscriber, because what counts is the thread that delivers the
            // event and not the one that posted it.
            onMessageThread = isUiThread();
        });
    auto& queue = shell.globalEvents.getQueue();
    // Not forced, but posted from another thread, so it is queued all the same and nothing is seen
    // before the tick.
    onOtherThread([&] { queue.postEvent(&tempoChanged, 128.0f, false); });
    EXPECT_TRUE(seen.empty());
    shell.tick();
    EXPECT_EQ(seen, (std::vector<float>{128.0f}));
    EXPECT_TRUE(onMessageThread);

    queue.postEvent(&tempoChanged, 90.0f, false);
    EXPECT_EQ(seen.back(), 90.0f) << "on the message thread without force: at once";
    queue.postEvent(&tempoChanged, 100.0f, true);
    EXPECT_EQ(seen.size(), 2u) << "forced: queued";
    shell.tick();
    EXPECT_EQ(seen.back(), 100.0f);
}

TEST_F(ThreadCallsTest, EventWithoutSubscribersQueuesNothing)
{
    picoevents::Event<int> nobodyListens;
    auto& queue = shell.globalEvents.getQueue();
    onOtherThread([&] { queue.postEvent(&nobodyListens, 5, false); });
    // The subscribers are looked at when posting, so an event nobody listens to takes no slot in
    // the ring.
    EXPECT_EQ(queue.getPendingCount(), 0u);
}

TEST_F(ThreadCallsTest, PostedTextIsCopiedSoItMayDieBeforeDelivery)
{
    picoevents::Event<const std::string&> textChanged;
    std::string seen;
    textChanged.connect([&](const std::string& text) { seen = text; });
    onOtherThread(
        [&]
        {
            std::string text = "plugin.whenParameterChanged(3)";
            shell.globalEvents.getQueue().postEvent(&textChanged, text, false);
            // Changes the text after posting, and the string itself is gone when the thread ends.
            // The subscriber can see the old text only if the queue kept a copy, even though the
            // event's parameter is a reference.
            text.assign("overwritten");
        });
    shell.tick();
    EXPECT_EQ(seen, "plugin.whenParameterChanged(3)");
}

TEST_F(ThreadCallsTest, ImmediateDeliveryHandsSubscribersTheCallersValue)
{
    picoevents::Event<std::string&> askName;
    askName.connect([](std::string& name) { name = "answered"; });
    std::string name = "asked";
    // On the message thread and not forced, so the subscriber gets a reference to name itself and
    // its answer reaches the caller. A queued post would have delivered a copy.
    shell.globalEvents.getQueue().postEvent(&askName, name, false);
    EXPECT_EQ(name, "answered");
}

TEST_F(ThreadCallsTest, FullRunnableQueueRefusesWithoutWaitingAndFreesTheRunnable)
{
    // Static because the member functions of a local class can't use the enclosing function's
    // ordinary variables.
    static std::atomic<int> alive{0};
    struct Counted : Runnable
    {
        Counted() { ++alive; }
        ~Counted() override { --alive; }
        void run() override {}
    };
    auto& queue = shell.globalEvents.getQueue(); // 16 slots: 15 runnables
    onOtherThread(
        [&]
        {
            // post() takes ownership whether or not there is room. Of the 20 objects, 15 wait in
            // the ring and 5 are refused and freed at once; the poster must not touch or delete
            // them afterwards.
            for (int i = 0; i < 20; ++i)
                queue.post(new Counted);
        });
    EXPECT_EQ(queue.getRefusedCount(), 5u);
    EXPECT_EQ(alive.load(), 15);
    shell.tick();
    // Running the queue also frees the runnables, so none is left alive after the tick.
    EXPECT_EQ(alive.load(), 0);
}

struct InstrumentBase
{
    std::vector<std::string> calls;
    void refresh() { calls.push_back("refresh"); }
};

// Derived so that the test can post a member function of the base class on a pointer to the
// derived one, as it does with refresh.
struct Instrument : InstrumentBase
{
    void rebuild() { calls.push_back("rebuild"); }
};

TEST_F(ThreadCallsTest, DeferredMemberCallRunsAtOnceOrAtTheNextDispatchInPostingOrder)
{
    Instrument instrument;
    picoevents::Event<int> changed;
    changed.connect([&](int v) { instrument.calls.push_back("changed " + std::to_string(v)); });
    UiRunnableQueue* queue = &shell.globalEvents.getQueue();

    UiRunnableQueue::postCall(queue, &instrument, &Instrument::rebuild, false);
    EXPECT_EQ(instrument.calls, (std::vector<std::string>{"rebuild"}));
    EXPECT_EQ(queue->getPendingCount(), 0u);

    onOtherThread(
        [&]
        {
            UiRunnableQueue::postCall(queue, &instrument, &InstrumentBase::refresh, false);
            queue->postEvent(&changed, 7, false);
            UiRunnableQueue::postCall(queue, &instrument, &Instrument::rebuild, false);
        });
    // Forced on the message thread, so it goes behind the three posts of the other thread, which
    // has already been joined, and runs last.
    UiRunnableQueue::postCall(queue, &instrument, &InstrumentBase::refresh, true);
    EXPECT_EQ(instrument.calls.size(), 1u);
    shell.tick();
    EXPECT_EQ(instrument.calls,
              (std::vector<std::string>{"rebuild", "refresh", "changed 7", "rebuild", "refresh"}));
}

TEST_F(ThreadCallsTest, ThrowingRunnableDoesNotStopTheOthers)
{
    picoevents::Event<int> event;
    std::vector<int> seen;
    event.connect(
        [&](int v)
        {
            // Throws for the first value alone, so the second, waiting behind it in the same tick,
            // shows that the dispatch carries on.
            if (v == 1) throw std::runtime_error("broken subscriber");
            seen.push_back(v);
        });
    auto& queue = shell.globalEvents.getQueue();
    for (int v : {1, 2})
        queue.postEvent(&event, v, true);
    shell.tick();
    EXPECT_EQ(seen, (std::vector<int>{2}));
    EXPECT_EQ(queue.getThrowCount(), 1u);
}

TEST_F(ThreadCallsTest, DispatchNowRunsTheQueueAndKeepsDispatching)
{
    picoevents::Event<int> event;
    std::vector<int> seen;
    event.connect([&](int v) { seen.push_back(v); });
    auto& queue = shell.globalEvents.getQueue();
    queue.postEvent(&event, 1, true);
    // Delivers without any timer tick. The second event then checks that the ordinary dispatch at
    // each tick still works afterwards.
    shell.globalEvents.dispatchNowAndRestart();
    EXPECT_EQ(seen, (std::vector<int>{1}));
    queue.postEvent(&event, 2, true);
    shell.tick();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST_F(ThreadCallsTest, PostersAndTheMessageThreadRaceWithoutLoss)
{
    picoevents::Event<int> event;
    // Plain variables are enough, as for the count below: the posts are forced into the queue, so
    // the subscriber runs only on the thread that calls tick().
    std::int64_t sum = 0;
    int count = 0;
    event.connect(
        [&](int v)
        {
            sum += v;
            ++count;
        });
    auto& queue = shell.globalEvents.getQueue();
    std::atomic<int> done{0};
    auto post = [&]
    {
        // The ring has just 16 slots, so many of these posts may be refused; the posters go on
        // without trying them again.
        for (int i = 1; i <= 2000; ++i)
            queue.postEvent(&event, i, true);
        done.fetch_add(1);
    };
    std::thread a(post), b(post);
    while (done.load() < 2)
        shell.tick();
    a.join();
    b.join();
    // Picks up what was still queued when the loop saw both posters done.
    shell.tick();
    // Two posters with 2000 posts each: every post was either delivered or counted as refused, so
    // the two numbers add up to 4000 however the threads interleave.
    EXPECT_EQ(count + static_cast<int>(queue.getRefusedCount()), 4000);
    EXPECT_EQ(queue.getPendingCount(), 0u);
}
} // namespace

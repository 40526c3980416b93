// plume-sanitize: address
#include "framework/PicoEvents.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

using picoevents::Event;
using picoevents::ScopedCallbacksHolder;

namespace
{
/** Three subscribers A, B, C on one event; each call appends its letter to the log. */
struct Fixture
{
    // Declared before holder, so the holder is destroyed first and disconnects from an event that
    // still exists.
    Event<int> event;
    std::string log;
    std::unique_ptr<ScopedCallbacksHolder> holder = std::make_unique<ScopedCallbacksHolder>();
    // Cleared by the table's callbacks after a disconnect, so that a later fire does not
    // disconnect the same ID again.
    Event<int>::ScopedCallbackID* ids[3] = {};

    // The callbacks capture this, so the fixture must stay where it is once they are connected.
    // Each one keeps its own copy of extra.
    void subscribeThree(const std::function<void(char)>& extra = {})
    {
        for (int i = 0; i < 3; ++i)
        {
            const char letter = static_cast<char>('A' + i);
            ids[i] = event.connectScoped(*holder,
                                         [this, letter, extra](int)
                                         {
                                             // Logged before extra runs, so a subscriber that
                                             // removes itself still shows up in that fire.
                                             log += letter;
                                             if (extra) extra(letter);
                                         });
        }
    }
};
} // namespace

TEST(PicoEvents, FiringTable)
{
    struct Case
    {
        const char* name;
        std::function<void(Fixture&, char)> duringCall; // run by each subscriber after logging
        const char* firstFire;
        const char* secondFire;
    };
    // Each row fires twice. The first result shows what a change made during a callback does to
    // the fire in progress, the second what remains of it afterwards.
    const std::vector<Case> cases = {
        {"in subscription order", {}, "ABC", "ABC"},
        {"A removes itself",
         [](Fixture& f, char c)
         {
             if (c == 'A' && f.ids[0])
             {
                 // Removing the running subscriber must not lose the place in the list: B and C
                 // still get their call.
                 f.holder->disconnect(f.ids[0]);
                 f.ids[0] = nullptr;
             }
         },
         "ABC", "BC"},
        {"C removes itself",
         [](Fixture& f, char c)
         {
             if (c == 'C' && f.ids[2])
             {
                 f.holder->disconnect(f.ids[2]);
                 f.ids[2] = nullptr;
             }
         },
         "ABC", "AB"},
        {"B removes C",
         [](Fixture& f, char c)
         {
             if (c == 'B' && f.ids[2])
             {
                 // C has not had its turn yet, so it is skipped in this same fire. B runs again in
                 // the second fire, where the null check stops a second disconnect.
                 f.holder->disconnect(f.ids[2]);
                 f.ids[2] = nullptr;
             }
         },
         "AB", "AB"},
        {"B removes A",
         [](Fixture& f, char c)
         {
             if (c == 'B' && f.ids[0])
             {
                 // A has already run, and taking it out must not make the fire skip C.
                 f.holder->disconnect(f.ids[0]);
                 f.ids[0] = nullptr;
             }
         },
         "ABC", "BC"},
        {"B connects D at the back",
         [](Fixture& f, char c)
         {
             // The size check keeps the second fire from adding yet another D. A subscriber added
             // behind one that is still waiting is reached in the same fire.
             if (c == 'B' && f.event.size() == 3) f.event.connect([&f](int) { f.log += 'D'; });
         },
         "ABCD", "ABCD"},
        {"C, the last, connects D",
         [](Fixture& f, char c)
         {
             // Nothing was waiting behind C when it ran, so D is first called by the next fire.
             if (c == 'C' && f.event.size() == 3) f.event.connect([&f](int) { f.log += 'D'; });
         },
         "ABC", "ABCD"},
        {"B connects D at the front",
         [](Fixture& f, char c)
         {
             // Passing true puts D ahead of the position already reached, so this fire misses it
             // and the next one starts with it.
             if (c == 'B' && f.event.size() == 3) f.event.connect([&f](int) { f.log += 'D'; }, true);
         },
         "ABC", "DABC"},
        {"A fires again once",
         [](Fixture& f, char c)
         {
             // Limits the nesting to one level, since the inner fire calls A again. It returns to
             // 0 afterwards, so the second fire behaves like the first.
             static int depth = 0;
             if (c == 'A' && depth == 0)
             {
                 ++depth;
                 f.log += '(';
                 // The inner fire runs all three subscribers and the outer one then ends: B and C
                 // are not called again after the closing bracket.
                 f.event.fire(0);
                 f.log += ')';
                 --depth;
             }
         },
         "A(ABC)", "A(ABC)"},
        {"A disables",
         [](Fixture& f, char c)
         {
             // The flag is read when a fire starts, so B and C still run this time and the next
             // fire calls nobody.
             if (c == 'A') f.event.enabled = false;
         },
         "ABC", ""},
        {"B drops every subscription",
         [](Fixture& f, char c)
         {
             if (c == 'B') f.holder->disconnectAll();
         },
         "AB", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fixture f;
        // An empty duringCall is passed on as an empty function. Wrapped in the lambda it would
        // look callable, and calling it would throw std::bad_function_call.
        f.subscribeThree(c.duringCall
                             ? std::function<void(char)>([&](char letter) { c.duringCall(f, letter); })
                             : std::function<void(char)>());
        f.event.fire(1);
        EXPECT_EQ(f.log, c.firstFire);
        f.log.clear();
        f.event.fire(2);
        EXPECT_EQ(f.log, c.secondFire);
    }
}

TEST(PicoEvents, NoSubscribersAndDisabledFireNothing)
{
    Event<> empty;
    empty.fire();
    int calls = 0;
    ScopedCallbacksHolder holder;
    empty.connectScoped(holder, [&] { ++calls; });
    empty.enabled = false;
    // The subscription survives being disabled: the same callback is called once the flag is set
    // again.
    empty.fire();
    EXPECT_EQ(calls, 0);
    empty.enabled = true;
    empty.fire();
    EXPECT_EQ(calls, 1);
}

TEST(PicoEvents, HolderTeardownDisconnectsNewestFirst)
{
    // Each callable records when it is destroyed, so the order of disconnection shows.
    struct Tracer
    {
        std::shared_ptr<std::string> log;
        char name;
        ~Tracer()
        {
            // A moved-from tracer has a null log and stays silent, so a move does not record a
            // second destruction.
            if (log) *log += name;
        }
        Tracer(std::shared_ptr<std::string> l, char n) : log(std::move(l)), name(n) {}
        Tracer(const Tracer& o) = default;
        Tracer(Tracer&& o) noexcept : log(std::move(o.log)), name(o.name) {}
    };
    auto destroyed = std::make_shared<std::string>();
    int calls = 0;
    Event<const std::string&> event;
    {
        ScopedCallbacksHolder holder;
        for (char name : {'X', 'Y', 'Z'})
        {
            // Copies of the callable share one tracer, so its letter is written once, when the
            // last copy goes, however often the event copies the callable.
            auto tracer = std::make_shared<Tracer>(destroyed, name);
            event.connectScoped(holder, [tracer, &calls](const std::string&) { ++calls; });
        }
        event.fire("x");
        EXPECT_EQ(calls, 3);
        EXPECT_EQ(event.size(), 3u);
    }
    EXPECT_EQ(*destroyed, "ZYX");
    EXPECT_EQ(event.size(), 0u);
    event.fire("y");
    EXPECT_EQ(calls, 3);
}

TEST(PicoEvents, ObjectDestroyedDuringItsOwnCallback)
{
    // A subscriber that deletes itself (and so its holder) while its callback runs: the running
    // callable stays valid until the fire ends and the next subscriber still runs.
    struct Subscriber : ScopedCallbacksHolder
    {
        std::string name = "self-deleting subscriber with a long name that lives on the heap";
    };
    Event<> event;
    auto* subscriber = new Subscriber();
    std::string seen;
    event.connectScoped(*subscriber,
                        [subscriber, &seen]
                        {
                            // Deleting the subscriber destroys its holder base and so drops the
                            // subscription that is running now. The next line still uses a
                            // capture, which works only if the callable itself is kept alive.
                            delete subscriber;
                            seen += "deleted;";
                        });
    ScopedCallbacksHolder other;
    event.connectScoped(other, [&seen] { seen += "next"; });
    event.fire();
    EXPECT_EQ(seen, "deleted;next");
    // What remains is the subscription owned by other.
    EXPECT_EQ(event.size(), 1u);
}

TEST(PicoEvents, ExceptionEndsTheFire)
{
    Event<> event;
    ScopedCallbacksHolder holder;
    std::string log;
    event.connectScoped(holder, [&] { log += 'A'; });
    event.connectScoped(holder, [] { throw std::runtime_error("stop"); });
    event.connectScoped(holder, [&] { log += 'C'; });
    // The exception passes through fire to the caller, and C is not reached.
    EXPECT_THROW(event.fire(), std::runtime_error);
    EXPECT_EQ(log, "A");
    log.clear();
    EXPECT_THROW(event.fire(), std::runtime_error); // the next fire starts again at the first
    EXPECT_EQ(log, "A");

    Event<> bare;
    // An empty callable is accepted when connecting. The error appears when the event is fired.
    bare.connect({});
    EXPECT_THROW(bare.fire(), std::bad_function_call);
}

TEST(PicoEvents, ReferenceArgumentsLetSubscribersAnswer)
{
    Event<std::string&> query;
    ScopedCallbacksHolder holder;
    query.connectScoped(holder, [](std::string& answer) { answer = "/plugins/Plume"; });
    std::string answer;
    // The argument is passed on by reference, so what a subscriber assigns lands in the caller's
    // string.
    query.fire(answer);
    EXPECT_EQ(answer, "/plugins/Plume");
}

TEST(PicoEvents, DisconnectingOneIdThroughTheHolder)
{
    Event<> event;
    ScopedCallbacksHolder holder;
    int calls = 0;
    auto* id = event.connectScoped(holder, [&] { ++calls; });
    EXPECT_TRUE(id->isConnected());
    EXPECT_TRUE(holder.disconnect(id));
    // Disconnecting the same ID again is allowed and reports false.
    EXPECT_FALSE(holder.disconnect(id));
    EXPECT_EQ(holder.size(), 0u);
    event.fire();
    EXPECT_EQ(calls, 0);
}

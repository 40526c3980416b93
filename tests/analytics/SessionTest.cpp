// plume-sanitize: thread address
#include "analytics/Session.h"
#include "analytics/PlatformInfo.h"
#include "analytics/UserIdentity.h"
#include "tests/analytics/AnalyticsFakes.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace Analytics;
using AnalyticsTest::FakeHttpSession;
using AnalyticsTest::ManualClock;
using AnalyticsTest::Post;

namespace
{
// Drives a PostHog::Session directly, with a fake HTTP session whose results are scripted and a
// clock moved by hand. Log calls put events into a queue, a thread of the session posts them, and
// a test waits for a number of posts before it reads them. Failed tries count as posts too. To
// show that something was not sent, a test logs a sentinel event last: the order is kept, so
// anything sent earlier would stand before it.
struct SessionFixture
{
    explicit SessionFixture(PostHog::SessionOptions options = defaultOptions())
        : session(std::make_unique<PostHog::Session>(
              makeSessionInfo(AnalyticsTest::fixedFacts(), "Plume Darur", "1.1.5", "plume-darur", 3),
              identity, http, clock, options))
    {
    }

    static PostHog::SessionOptions defaultOptions()
    {
        PostHog::SessionOptions options;
        options.captureUrl = "https://capture.test/e/";
        options.apiKey = "key-1";
        return options;
    }

    std::vector<std::string> eventNames()
    {
        std::vector<std::string> names;
        for (const auto& post : http.posts())
            names.push_back(post.event());
        return names;
    }

    // A juce::Value tells its listeners through the message loop, which doesn't run here, so the
    // listener is called by hand. The change is then handled before setMode returns, and a later
    // clock step can't slip in front of it.
    void setMode(const juce::String& mode)
    {
        session->engineMode = mode;
        session->valueChanged(session->engineMode);
    }

    juce::PropertySet settings;
    PostHog::UserIdentityStorage identity{settings};
    FakeHttpSession http;
    ManualClock clock;
    // Declared last and so destroyed first: its thread uses the identity, the HTTP session and the
    // clock until it has ended. Some tests reset it earlier to watch it shut down.
    std::unique_ptr<PostHog::Session> session;
};
} // namespace

TEST(Session, SendsQueuedEventsInOrder)
{
    SessionFixture f;
    f.session->logSessionState(true);
    f.session->logError("disk full", true);
    f.session->logEvent(Event("custom").with("k", "v"));
    f.session->logSessionState(false);
    ASSERT_TRUE(f.http.waitForPosts(4));
    EXPECT_EQ(f.eventNames(),
              (std::vector<std::string>{"session.started", "error", "custom", "session.ended"}));
    auto error = f.http.posts()[1].json()["properties"];
    EXPECT_EQ(error["description"], "disk full");
    // Property values are sent as text, so this is the word "true" and not a JSON boolean.
    EXPECT_EQ(error["isFatal"], "true");
}

TEST(Session, HundredAndFirstEventIsDropped)
{
    SessionFixture f;
    // Holding the first post keeps the queue from draining, so its limit is reached at a known
    // event.
    f.http.hold();
    f.session->logEvent(Event("e0"));
    ASSERT_TRUE(f.http.waitUntilHeld());
    // The event being sent stays queued until it succeeds, so 99 more fill the queue.
    for (int i = 1; i <= 100; ++i)
        f.session->logEvent(Event("e" + juce::String(i)));
    // The queue now holds e0 to e99, which makes 100; e100 found it full and was dropped.
    f.http.release();
    ASSERT_TRUE(f.http.waitForPosts(100));
    // There is room again, so this event is taken. Had e100 been kept, it would stand at index 100
    // instead.
    f.session->logEvent(Event("after"));
    ASSERT_TRUE(f.http.waitForPosts(101));

    auto names = f.eventNames();
    ASSERT_EQ(names.size(), 101u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(names[static_cast<std::size_t>(i)], "e" + std::to_string(i));
    EXPECT_EQ(names[100], "after");
}

TEST(Session, FailedHeadEventIsRetriedBeforeLaterOnes)
{
    SessionFixture f;
    // Only the first two tries fail; the ones after that succeed.
    f.http.scriptResults({false, false});
    f.session->logEvent(Event("a"));
    ASSERT_TRUE(f.http.waitForPosts(1));
    f.session->logEvent(Event("b")); // a new event wakes the thread: "a" is tried again first
    ASSERT_TRUE(f.http.waitForPosts(2));
    // Wakes the thread for the third try of "a". That one succeeds, so "b" and "c" follow without
    // another wake-up.
    f.session->logEvent(Event("c"));
    ASSERT_TRUE(f.http.waitForPosts(5));

    std::vector<std::pair<std::string, bool>> attempts;
    for (const auto& post : f.http.posts())
        attempts.emplace_back(post.event(), post.accepted);
    EXPECT_EQ(attempts, (std::vector<std::pair<std::string, bool>>{
                            {"a", false}, {"a", false}, {"a", true}, {"b", true}, {"c", true}}));
}

TEST(Session, FailedEventIsRetriedAfterTheInterval)
{
    auto options = SessionFixture::defaultOptions();
    // Only one event is logged, so no later one can wake the thread: the second try has to come
    // from this interval.
    options.retryIntervalMs = 20;
    SessionFixture f(options);
    f.http.scriptResults({false});
    f.session->logEvent(Event("a"));
    ASSERT_TRUE(f.http.waitForPosts(2));
    EXPECT_TRUE(f.http.posts()[1].accepted);
}

TEST(Session, ModeChangesReportDurationAndSkipNoMode)
{
    SessionFixture f;
    // "No Mode" and the empty mode are set after 100 ms but don't restart the duration. The change
    // to "Drums" therefore reports 100 + 200 = 300, and the one to "Kit" 50.
    f.clock.advance(100);
    f.setMode("No Mode");
    f.setMode("");
    f.clock.advance(200);
    f.setMode("Drums");
    f.clock.advance(50);
    f.setMode("Kit");
    // Each reported change sends two events, engine_mode.changed and $pageview, so two changes
    // make four.
    ASSERT_TRUE(f.http.waitForPosts(4));
    f.session->logEvent(Event("sentinel"));
    ASSERT_TRUE(f.http.waitForPosts(5));

    auto posts = f.http.posts();
    ASSERT_EQ(posts.size(), 5u);
    auto changed = posts[0].json()["properties"];
    EXPECT_EQ(posts[0].event(), "engine_mode.changed");
    EXPECT_EQ(changed["new_mode"], "Drums");
    EXPECT_EQ(changed["previous_mode"], "");
    EXPECT_EQ(changed["previous_duration"], "300") << "No Mode left the last change where it was";
    EXPECT_EQ(posts[1].event(), "$pageview");
    EXPECT_EQ(posts[1].json()["properties"]["$current_url"], "Drums");
    EXPECT_EQ(posts[2].json()["properties"]["previous_duration"], "50");
    EXPECT_EQ(posts[2].json()["properties"]["previous_mode"], "");
    EXPECT_EQ(posts[4].event(), "sentinel");
}

TEST(Session, DisabledDropsEventsButModeChangesStillRestartTheDuration)
{
    SessionFixture f;
    f.session->disabled = true;
    f.session->logSessionState(true);
    f.clock.advance(500);
    // This change is not sent, but it still moves the start of the duration: "Kit" reports 70 and
    // not 570.
    f.setMode("Drums");
    f.session->disabled = false;
    f.clock.advance(70);
    f.setMode("Kit");
    // The first post belongs to "Kit", so the events logged while disabled were dropped and not
    // kept for later.
    ASSERT_TRUE(f.http.waitForPosts(2));
    auto posts = f.http.posts();
    EXPECT_EQ(posts[0].json()["properties"]["new_mode"], "Kit");
    EXPECT_EQ(posts[0].json()["properties"]["previous_duration"], "70");
}

TEST(Session, IdentifySendsNoEmailUnlessAllowed)
{
    for (bool allowEmail : {false, true})
    {
        SCOPED_TRACE(allowEmail);
        auto options = SessionFixture::defaultOptions();
        options.allowEmail = allowEmail;
        SessionFixture f(options);
        // Read before identify, because the $identify event must carry the id that was in use
        // until then.
        auto anonymous = f.session->getAnonymousId();
        f.session->identify("user-1", "someone@example.org");
        f.session->logEvent(Event("next"));
        ASSERT_TRUE(f.http.waitForPosts(2));

        auto identify = f.http.posts()[0].json();
        EXPECT_EQ(identify["event"], "$identify");
        EXPECT_EQ(identify["distinct_id"], "user-1");
        EXPECT_EQ(identify["properties"]["$anon_distinct_id"], anonymous.toStdString());
        EXPECT_EQ(identify["properties"].contains("email"), allowEmail);
        // The whole body of each post is searched, so the address can't turn up under another key
        // either.
        if (!allowEmail)
        {
            for (const auto& post : f.http.posts())
                EXPECT_EQ(post.body.find("someone@example.org"), std::string::npos);
        }
        // Events after identify go out under the user's id instead of the anonymous one.
        EXPECT_EQ(f.http.posts()[1].json()["distinct_id"], "user-1");
        EXPECT_EQ(f.settings.getValue(PostHog::UserIdentityStorage::userIdKey), "user-1");
    }
}

TEST(Session, IdentifyWithoutUserResetsTheIdentityQuietly)
{
    SessionFixture f;
    f.session->identify("user-1", "");
    auto before = f.session->getAnonymousId();
    f.session->resetIdentity();
    f.session->logEvent(Event("sentinel"));
    // Two posts are expected, $identify and the sentinel: the reset itself sends nothing.
    ASSERT_TRUE(f.http.waitForPosts(2));
    EXPECT_NE(f.session->getAnonymousId(), before);
    // The new id is in the settings at once, without a separate save by the caller.
    EXPECT_EQ(f.settings.getValue(PostHog::UserIdentityStorage::opaqueIdKey), f.session->getAnonymousId());
    EXPECT_EQ(f.settings.getValue(PostHog::UserIdentityStorage::userIdKey), "");
    auto posts = f.http.posts();
    EXPECT_EQ(posts[1].event(), "sentinel");
    // With no user id left, events go out under the new anonymous id.
    EXPECT_EQ(posts[1].json()["distinct_id"], f.session->getAnonymousId().toStdString());
}

TEST(Session, DestroyingAnOlderSessionKeepsTheNewerCurrent)
{
    auto older = std::make_unique<SessionFixture>();
    // A session makes itself the current one when it is built, and a later one takes its place.
    EXPECT_EQ(getCurrentSession(), older->session.get());
    auto newer = std::make_unique<SessionFixture>();
    EXPECT_EQ(getCurrentSession(), newer->session.get());
    // A session may clear the current pointer only if it still points to itself; otherwise the
    // newer one would be lost here.
    older.reset();
    EXPECT_EQ(getCurrentSession(), newer->session.get());
    newer.reset();
    EXPECT_EQ(getCurrentSession(), nullptr);
}

TEST(Session, DestructionIsBoundedWhenASendNeverEnds)
{
    SessionFixture f;
    f.http.hold();
    f.session->logEvent(Event("stuck"));
    for (int i = 0; i < 50; ++i)
        f.session->logEvent(Event("queued"));
    // The post must be under way before the session is destroyed, or the test wouldn't cover a
    // send that hangs.
    ASSERT_TRUE(f.http.waitUntilHeld());

    auto start = std::chrono::steady_clock::now();
    // The destructor has to cancel the held post to get its thread back, since nobody calls
    // release here.
    f.session.reset();
    auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
    EXPECT_TRUE(f.http.wasCancelled());
    // The one post is the held try of "stuck"; the 50 events behind it are never tried.
    EXPECT_EQ(f.http.posts().size(), 1u) << "what was not sent is dropped";
}

TEST(Session, InactiveWithoutUrlOrKey)
{
    // Each pair lacks one of the two values, so either one missing must be enough to make the
    // session inactive.
    for (auto [url, key] : {std::pair<const char*, const char*>{"", "k"}, {"https://capture.test/", ""}})
    {
        SCOPED_TRACE(url);
        auto options = SessionFixture::defaultOptions();
        options.captureUrl = url;
        options.apiKey = key;
        SessionFixture f(options);
        EXPECT_FALSE(f.session->isActive());
        f.session->logSessionState(true);
        // Destroying the session ends any sending, so a late post can't arrive after the check
        // below.
        f.session.reset();
        EXPECT_TRUE(f.http.posts().empty());
    }
}

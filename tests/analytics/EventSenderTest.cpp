// plume-sanitize: address
#include "analytics/EventSender.h"
#include "analytics/PlatformInfo.h"
#include "analytics/UserIdentity.h"
#include "tests/analytics/AnalyticsFakes.h"

#include <gtest/gtest.h>

using namespace Analytics;
using AnalyticsTest::FakeHttpSession;
using AnalyticsTest::ManualClock;

namespace
{
// The expected body below spells these texts out again, so a change here has to be made there too.
PostHog::SessionInfo testInfo()
{
    return makeSessionInfo(AnalyticsTest::fixedFacts(), "Plume Darur", "1.1.5", "plume-darur", 3);
}

// The order of the members matters: they are built from top to bottom and destroyed in reverse.
// The identity refers to the settings, and the sender is given the identity, session and clock, so
// it has to come last.
struct SenderFixture
{
    juce::PropertySet settings;
    PostHog::UserIdentityStorage identity{settings};
    FakeHttpSession http;
    ManualClock clock;
    PostHog::EventSender sender{testInfo(), identity, http, "https://capture.test/e/", "key-1", clock};
};
} // namespace

TEST(EventSender, BodyIsIndentedWithKeysInByteOrder)
{
    auto body =
        PostHog::makeRequestBody(testInfo(), "key-1", "user-1", "session-1", Event("session.started"), 42);
    // The text is compared whole, so the four-space indent and the missing final newline count as
    // well. In byte order "$" comes before the letters, and "application" before the longer keys
    // that begin with it.
    EXPECT_EQ(body, R"({
    "api_key": "key-1",
    "distinct_id": "user-1",
    "event": "session.started",
    "properties": {
        "$lib": "desktop",
        "$session_id": "session-1",
        "application": "Plume Darur",
        "application_sku": "plume-darur",
        "application_version": "1.1.5",
        "build_type": "release",
        "device": "",
        "device_code": "",
        "msecs_since_last_event": 42,
        "namespace": "plugins",
        "platform": "Linux",
        "platform_verion": "6.1.0.0"
    }
})");
}

TEST(EventSender, EventPropertiesJoinAndOverrideSessionTexts)
{
    // "build_type" is already a session text ("release") and must be replaced, while "description"
    // is new.
    auto event = Event("error")
                     .with("description", juce::String::fromUTF8("Grüße \"quoted\""))
                     .with("build_type", "custom");
    auto body = nlohmann::json::parse(PostHog::makeRequestBody(testInfo(), "k", "d", "s", event, -5));
    const auto& properties = body.at("properties");
    EXPECT_EQ(properties.at("build_type"), "custom");
    EXPECT_EQ(properties.at("description"), "Grüße \"quoted\"");
    EXPECT_EQ(properties.at("msecs_since_last_event"), -5);
    // The session gives 12 properties, as in the body above. "description" makes 13, and
    // "build_type" adds none.
    EXPECT_EQ(properties.size(), 13u);

    // Parsing would turn escaped characters back into the same text, so the raw body has to be
    // searched to see that the bytes are UTF-8.
    auto text = PostHog::makeRequestBody(testInfo(), "k", "d", "s", event, 0);
    EXPECT_NE(text.find("Grüße"), std::string::npos) << "non-ASCII text stays UTF-8";
}

TEST(EventSender, PostsToTheCaptureUrlWithJsonHeaders)
{
    SenderFixture f;
    ASSERT_TRUE(f.sender.send(Event("session.started")));
    auto posts = f.http.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].url, "https://capture.test/e/");
    EXPECT_EQ(posts[0].headers, "Content-Type: application/json\n");
    auto body = posts[0].json();
    EXPECT_EQ(body.at("api_key"), "key-1");
    EXPECT_EQ(body.at("properties").at("$session_id"), f.sender.getSessionId().toStdString());

    // The first send met an empty script and so was accepted; this scripted refusal has to come
    // back as the result of send().
    f.http.scriptResults({false});
    EXPECT_FALSE(f.sender.send(Event("session.ended")));
}

TEST(EventSender, ElapsedTimeCountsBetweenSends)
{
    SenderFixture f;
    // The clock goes from 1000 to 1040 before the first send and to 1290 before the second, then
    // stands still: 40, 250 and 0.
    f.clock.advance(40);
    f.sender.send(Event("a"));
    f.clock.advance(250);
    f.sender.send(Event("b"));
    f.sender.send(Event("c"));
    auto posts = f.http.posts();
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0].json()["properties"]["msecs_since_last_event"], 40)
        << "the first counts from construction";
    EXPECT_EQ(posts[1].json()["properties"]["msecs_since_last_event"], 250);
    EXPECT_EQ(posts[2].json()["properties"]["msecs_since_last_event"], 0);
    EXPECT_EQ(posts[0].json()["properties"]["$session_id"], posts[2].json()["properties"]["$session_id"]);
}

TEST(EventSender, ElapsedTimeSurvivesCounterWrap)
{
    juce::PropertySet settings;
    PostHog::UserIdentityStorage identity{settings};
    FakeHttpSession http;
    // Starts 0x100 ms before the 32-bit counter wraps. Advancing by 0x200 leaves it at 0x100, and
    // the unsigned difference 0x100 - 0xffffff00 is again 0x200. Subtracting in a wider type would
    // give a large negative number.
    ManualClock clock(0xffffff00u);
    PostHog::EventSender sender{testInfo(), identity, http, "https://capture.test/", "k", clock};
    clock.advance(0x200);
    sender.send(Event("a"));
    EXPECT_EQ(http.posts().at(0).json()["properties"]["msecs_since_last_event"], 0x200);
}

TEST(EventSender, DistinctIdIsTheUserIdOnceKnown)
{
    SenderFixture f;
    f.sender.send(Event("a"));
    // The user changes between two sends of the same sender, so the id has to be looked up for
    // each send and not kept from construction.
    f.identity.setUser("user-9", "");
    f.sender.send(Event("b"));
    auto posts = f.http.posts();
    EXPECT_EQ(posts[0].json()["distinct_id"], f.identity.getOpaqueId().toStdString());
    EXPECT_EQ(posts[1].json()["distinct_id"], "user-9");
}

// plume-sanitize: thread address
#include "analytics/JuceHttpSession.h"
#include "analytics/ReporterOptions.h"
#include "analytics/Session.h"
#include "analytics/UserIdentity.h"
#include "tests/analytics/AnalyticsFakes.h"
#include "tests/analytics/LoopbackServer.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace Analytics;
using AnalyticsTest::FakeHttpSession;
using AnalyticsTest::LoopbackServer;
using AnalyticsTest::ManualClock;

namespace
{
// Runs whole reporters from createReporter to destroyReporter, first over a fake HTTP session and
// then with JUCE's HTTP against a local server that records what reaches it. A loopback test
// usually starts the server, creates a reporter for its address, waits for the requests it
// expects, destroys the reporter and compares the records. The three start-up events lead the
// queue and session.ended closes it, so the last request can only be awaited after the reporter is
// destroyed. The last two tests pass no options and set environment variables, which belong to the
// whole process and must be unset again.
constexpr int releaseBuild = 3;

// The body is JSON text inside the JSON report, so it is parsed a second time. A request without a
// body or an event name throws and so fails the test.
std::vector<std::string> eventNames(const std::vector<nlohmann::json>& requests)
{
    std::vector<std::string> names;
    for (const auto& request : requests)
        names.push_back(nlohmann::json::parse(request.at("body").get<std::string>()).at("event"));
    return names;
}

/** Whether a thread of this process is named "reporting". */
bool reportingThreadExists()
{
    // Linux lists each thread of the process as a folder here, with the thread's name in "comm".
    // If a thread ends during the walk, its file can't be read, the name stays empty and nothing
    // matches.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "reporting") return true;
    }
    return false;
}

/** Whether the "reporting" thread is gone within two seconds. Its run has ended once the reporter
    is destroyed, but the system takes the ended thread off its list a moment later, which on a
    loaded machine under a sanitizer can be seen. */
bool reportingThreadEnds()
{
    // The steady clock isn't moved by changes to the system time, so the two seconds hold.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (reportingThreadExists())
    {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::yield();
    }
    return true;
}

/** A reporter that posts with JUCE's HTTP to a loopback server, with fixed facts and clock. */
struct LoopbackReporter
{
    LoopbackReporter(const std::string& url, std::unique_ptr<HttpSession> http = nullptr)
    {
        ReporterOptions options;
        options.config.captureUrl = url;
        options.config.apiKey = "test-key";
        // A test may hand in its own HTTP session, such as a recording one; otherwise the reporter
        // gets the real one for loopback addresses.
        options.http = http ? std::move(http) : loopbackHttp();
        // The reporter gets only a pointer, so the clock has to live as long as the reporter does.
        options.clock = &clock;
        options.facts = AnalyticsTest::fixedFacts();
        reporter = createReporter(settings, "VST3", "plume-darur", "Plume Darur", "1.1.5", releaseBuild,
                                  std::move(options));
    }

    static std::unique_ptr<HttpSession> loopbackHttp()
    {
        HttpPolicy policy;
        // The loopback server speaks plain HTTP unless it is given a certificate, so the policy
        // has to permit that for this address.
        policy.allowLoopbackHttp = true;
        return std::make_unique<JuceHttpSession>(policy);
    }

    // Members are destroyed in reverse order, so the reporter goes first, while its settings and
    // clock still exist. This also covers a test that leaves early on a failed ASSERT and never
    // calls destroyReporter.
    juce::PropertySet settings;
    ManualClock clock;
    std::unique_ptr<Reporter> reporter;
};
} // namespace

TEST(Reporter, QueueStartsWithTheStartUpEvents)
{
    juce::PropertySet settings;
    FakeHttpSession fake;
    auto* http = &fake;
    ReporterOptions options;
    options.config = {"https://capture.test/e/", "key-1"};
    // The reporter owns only this forwarding object. The fake stays with the test, so its posts
    // can still be read after the reporter is gone.
    options.http = std::make_unique<AnalyticsTest::ForwardingHttpSession>(fake);
    options.facts = AnalyticsTest::fixedFacts();
    auto reporter = createReporter(settings, "VST3", "plume-darur", "Plume Darur", "1.1.5", releaseBuild,
                                   std::move(options));

    // The test has logged nothing itself: creating the reporter is enough to queue and send these
    // three.
    ASSERT_TRUE(http->waitForPosts(3));
    auto posts = http->posts();
    EXPECT_EQ(posts[0].event(), "session.started");
    EXPECT_EQ(posts[1].event(), "session.software_info");
    EXPECT_EQ(posts[2].event(), "session.platform_info");
    EXPECT_EQ(posts[1].json()["properties"]["wrapper_type"], "VST3");
    EXPECT_EQ(posts[0].json()["properties"]["build_type"], "release");
    EXPECT_TRUE(settings.containsKey(PostHog::UserIdentityStorage::opaqueIdKey));
    EXPECT_EQ(&reporter->getSession(), getCurrentSession());
    EXPECT_TRUE(reportingThreadExists());

    destroyReporter(reporter);
    EXPECT_EQ(reporter, nullptr);
    // The closing event has been posted by the time destroyReporter returns, so the count needs no
    // wait.
    ASSERT_EQ(http->posts().size(), 4u);
    EXPECT_EQ(http->posts()[3].event(), "session.ended");
    EXPECT_EQ(getCurrentSession(), nullptr);
}

TEST(Reporter, DestroyingAnEmptyHolderDoesNothing)
{
    std::unique_ptr<Reporter> empty;
    destroyReporter(empty);
    EXPECT_EQ(empty, nullptr);
}

TEST(ReporterLoopback, SendsExactBodiesInOrder)
{
    // With default options the server takes any free port and answers each request with 200.
    LoopbackServer server({});
    LoopbackReporter r(server.url());
    ASSERT_TRUE(server.waitFor("request", 3));
    destroyReporter(r.reporter);
    // The server's lines are read on a thread of their own, so the last report may arrive a little
    // after destroyReporter has returned.
    ASSERT_TRUE(server.waitFor("request", 4));

    auto requests = server.reports("request");
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(eventNames(requests), (std::vector<std::string>{"session.started", "session.software_info",
                                                              "session.platform_info", "session.ended"}));
    // The opaque id and the session id are random. They are taken from the settings and from the
    // first body, so that the rest of the text can be compared exactly.
    auto opaqueId = r.settings.getValue(PostHog::UserIdentityStorage::opaqueIdKey).toStdString();
    auto sessionId =
        nlohmann::json::parse(requests[0].at("body").get<std::string>())["properties"]["$session_id"]
            .get<std::string>();
    EXPECT_EQ(sessionId.size(), 36u);
    for (const auto& request : requests)
    {
        EXPECT_EQ(request.at("method"), "POST");
        EXPECT_EQ(request.at("path"), "/capture");
        EXPECT_EQ(request.at("contentType"), "application/json");
    }
    // The whole text is compared, so key order, indentation and empty values count too. The time
    // since the last event is 0 because nobody advances the manual clock.
    EXPECT_EQ(requests[0].at("body"), R"({
    "api_key": "test-key",
    "distinct_id": ")" + opaqueId + R"(",
    "event": "session.started",
    "properties": {
        "$lib": "desktop",
        "$session_id": ")" + sessionId + R"(",
        "application": "Plume Darur",
        "application_sku": "plume-darur",
        "application_version": "1.1.5",
        "build_type": "release",
        "device": "",
        "device_code": "",
        "msecs_since_last_event": 0,
        "namespace": "plugins",
        "platform": "Linux",
        "platform_verion": "6.1.0.0"
    }
})");
    auto software = nlohmann::json::parse(requests[1].at("body").get<std::string>())["properties"];
    EXPECT_EQ(software["host_name"], "Unknown");
    EXPECT_EQ(software["bit_depth"], "64");
    EXPECT_EQ(software["app_version"], "1.1.5");
    EXPECT_EQ(software["app_type"], "release");
    auto platform = nlohmann::json::parse(requests[2].at("body").get<std::string>())["properties"];
    EXPECT_EQ(platform["os_nameversion"], "Linux 6.1.0.0");
    EXPECT_EQ(platform["num_displays"], "2");
    // Events of one reporter share one session id.
    EXPECT_EQ(platform["$session_id"], sessionId);
}

TEST(ReporterLoopback, ServerErrorIsRetriedOnceAndOrderKept)
{
    // Only the first request gets 500; once the list is used up the server answers 200.
    LoopbackServer server({.answers = {"500"}});
    LoopbackReporter r(server.url());
    ASSERT_TRUE(server.waitFor("request", 1));
    // This goes in behind the start-up events still queued, so it must not overtake the second try
    // of session.started.
    r.reporter->getSession().logEvent(Event("later"));
    ASSERT_TRUE(server.waitFor("request", 5));
    destroyReporter(r.reporter);
    // Six requests make up five different events: session.started counts twice because its first
    // try reached the server.
    ASSERT_TRUE(server.waitFor("request", 6));

    auto requests = server.reports("request");
    EXPECT_EQ(eventNames(requests),
              (std::vector<std::string>{"session.started", "session.started", "session.software_info",
                                        "session.platform_info", "later", "session.ended"}));
    EXPECT_EQ(requests[0].at("status"), 500);
    EXPECT_EQ(requests[1].at("status"), 200);
    EXPECT_EQ(requests[0].at("body"), requests[1].at("body")) << "the same clock reading, the same body";
}

TEST(ReporterLoopback, RefusedConnectionLosesNothingQueued)
{
    int port = 0;
    {
        // Lets the system choose a free port, which the real server further down takes over.
        LoopbackServer probe({});
        port = probe.port();
    } // the port is closed now: connections are refused

    auto recording = std::make_unique<AnalyticsTest::RecordingHttpSession>(LoopbackReporter::loopbackHttp());
    // The pointer is taken before the move and is valid only while the reporter, the new owner,
    // lives.
    auto* recorder = recording.get();
    LoopbackReporter r("http://127.0.0.1:" + std::to_string(port) + "/capture", std::move(recording));
    // Without this wait the server might be up before the first try, and no refusal would be
    // tested.
    ASSERT_TRUE(recorder->waitForFailure());
    r.reporter->getSession().logEvent(Event("while down"));

    // The reporter's address can't change any more, so the server must come up on the same port.
    LoopbackServer server({.port = port});
    r.reporter->getSession().logEvent(Event("after"));
    // Refused tries never reach a server, so each event is seen once: three from start-up and the
    // two logged here.
    ASSERT_TRUE(server.waitFor("request", 5));
    destroyReporter(r.reporter);
    ASSERT_TRUE(server.waitFor("request", 6));
    EXPECT_EQ(eventNames(server.reports("request")),
              (std::vector<std::string>{"session.started", "session.software_info", "session.platform_info",
                                        "while down", "after", "session.ended"}));
}

TEST(ReporterLoopback, DestroyReturnsInTimeWhenTheServerNeverAnswers)
{
    LoopbackServer server({.silent = true});
    LoopbackReporter r(server.url());
    for (int i = 0; i < 20; ++i)
        r.reporter->getSession().logEvent(Event("queued"));
    // Once the server has read a request, the reporter is waiting for an answer that won't come,
    // which is the state the test needs.
    ASSERT_TRUE(server.waitFor("request", 1));

    auto start = std::chrono::steady_clock::now();
    destroyReporter(r.reporter);
    auto elapsed = std::chrono::steady_clock::now() - start;

    // The reporter gives up after 2 s; the slack covers a loaded test machine, and is still far
    // below the 21 s that waiting a second per queued event would take.
    EXPECT_LT(elapsed, std::chrono::milliseconds(3500));
    // A quick return isn't enough: the thread must have ended too and not be left running behind
    // the test.
    EXPECT_TRUE(reportingThreadEnds());
}

TEST(ReporterLoopback, AnalyticsOffOpensNoConnection)
{
    LoopbackServer server({});
    TestSupport::TempFolder home;
    auto install = home.path() / "Fenwright" / "Plume Darur";
    std::filesystem::create_directories(install);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // createReporter runs. It holds a usable address and an empty key, so the missing key alone
    // has to turn analytics off.
    std::ofstream(install / "config.json")
        << R"({"analytics": {"captureUrl": ")" << server.url() << R"(", "apiKey": ""}})";
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    ::unsetenv("PLUME_ANALYTICS_URL");
    ::unsetenv("PLUME_ANALYTICS_KEY");

    juce::PropertySet settings;
    auto reporter = createReporter(settings, "VST3", "plume-darur", "Plume Darur", "1.1.5", releaseBuild);
    EXPECT_FALSE(reportingThreadExists());
    // The session still exists when analytics is off, so callers may go on logging without a
    // check.
    reporter->getSession().logError("ignored", false);
    destroyReporter(reporter);
    ::unsetenv("XDG_DATA_HOME");

    // A connection of our own: had the reporter connected, the server would have seen it first.
    HttpPolicy policy;
    policy.allowLoopbackHttp = true;
    EXPECT_TRUE(JuceHttpSession(policy).post(server.url("/sentinel"), "", "{}"));
    ASSERT_TRUE(server.waitFor("request", 1));
    auto reports = server.allReports();
    ASSERT_GE(reports.size(), 3u);
    // The count below allows one connection in all, and the request after it is the sentinel, so
    // this one is the test's own.
    EXPECT_EQ(reports[1].at("kind"), "connection");
    EXPECT_EQ(reports[2].at("path"), "/sentinel");
    EXPECT_EQ(server.reports("connection").size(), 1u);
}

TEST(ReporterLoopback, EnvironmentTurnsTheRealReporterOnAndItChecksCertificates)
{
    TestSupport::TempFolder folder;
    // The certificate is self-signed, so a client that checks certificates has to refuse it.
    auto certificate = AnalyticsTest::makeCertificate(folder.path());
    LoopbackServer server({.certificate = certificate.certificate, .key = certificate.key});
    ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    ::setenv("PLUME_ANALYTICS_URL", server.url().c_str(), 1);
    ::setenv("PLUME_ANALYTICS_KEY", "env-key", 1);

    juce::PropertySet settings;
    auto reporter = createReporter(settings, "VST3", "plume-darur", "Plume Darur", "1.1.5", releaseBuild);
    // EXPECT is used here because an ASSERT would leave the test on failure, with the variables
    // still set for later tests.
    EXPECT_TRUE(server.waitFor("tls-error", 1))
        << "the reporter reached the server and refused its certificate";
    destroyReporter(reporter);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("PLUME_ANALYTICS_URL");
    ::unsetenv("PLUME_ANALYTICS_KEY");
    // The key and the events travel in the request body, so no request may get through once the
    // certificate is refused.
    EXPECT_TRUE(server.reports("request").empty());
}

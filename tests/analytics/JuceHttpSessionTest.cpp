// plume-sanitize: address
#include "analytics/JuceHttpSession.h"
#include "tests/analytics/LoopbackServer.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using namespace Analytics;
using AnalyticsTest::LoopbackServer;

namespace
{
// LoopbackServer speaks plain HTTP unless it is given a certificate, so tests that mean to reach
// it that way need this policy.
HttpPolicy loopbackPolicy()
{
    HttpPolicy policy;
    policy.allowLoopbackHttp = true;
    return policy;
}

const juce::String jsonHeaders = "Content-Type: application/json\n";
} // namespace

TEST(HttpPolicy, OnlyHttpsUnlessLoopbackIsAllowed)
{
    struct Case
    {
        const char* url;
        // The answers expected under the default policy and, in the next field, under
        // loopbackPolicy().
        bool strict;
        bool loopback;
    };
    const Case cases[] = {
        {"https://capture.example.com/e/", true, true},
        {"HTTPS://capture.example.com", true, true},
        {"https://127.0.0.1:8443/capture", true, true},
        {"http://capture.example.com/e/", false, false},
        {"http://127.0.0.1:8080/capture", false, true},
        {"http://localhost/capture", false, true},
        {"http://[::1]:80/capture", false, true},
        {"http://127.0.0.1@capture.example.com/", false, false},
        {"http://127.0.0.1.example.com/", false, false},
        {"ftp://127.0.0.1/", false, false},
        {"https://", false, false},
        {"capture.example.com", false, false},
        {"", false, false},
        {"https://a.example.com/\r\nX-Injected: 1", false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(isPermittedUrl(c.url, HttpPolicy{}), c.strict);
        EXPECT_EQ(isPermittedUrl(c.url, loopbackPolicy()), c.loopback);
    }
}

TEST(HttpPolicy, RedirectsNeverLeaveHttps)
{
    struct Case
    {
        const char* from;
        const char* to;
        bool permitted;
    };
    // The starting scheme matters, not just the target: from https even loopback HTTP is refused,
    // although the policy permits it as a first address. Going from loopback HTTP up to https is
    // fine.
    const Case cases[] = {
        {"https://a.example.com/e/", "https://b.example.com/e/", true},
        {"https://a.example.com/e/", "http://a.example.com/e/", false},
        {"https://127.0.0.1:1/e/", "http://127.0.0.1:1/e/", false},
        {"http://127.0.0.1:1/e/", "http://127.0.0.1:1/f/", true},
        {"http://127.0.0.1:1/e/", "https://a.example.com/", true},
        {"http://127.0.0.1:1/e/", "http://a.example.com/", false},
        {"http://127.0.0.1:1/e/", "ftp://127.0.0.1/", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(isPermittedRedirect(c.from, c.to, loopbackPolicy()), c.permitted);
    }
}

TEST(HttpPolicy, LocationsResolveAgainstTheAnsweringUrl)
{
    // An absolute path replaces path and query but keeps the port, a bare "y" replaces what
    // follows the last slash, and "//c.test/z" takes over just the scheme. An address without a
    // path gets a slash first.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"https://a.test/e/x", "https://b.test/y", "https://b.test/y"},
        {"https://a.test:8443/e/x?q=1", "/capture", "https://a.test:8443/capture"},
        {"https://a.test/e/x", "y", "https://a.test/e/y"},
        {"https://a.test", "y", "https://a.test/y"},
        {"https://a.test/e/", "//c.test/z", "https://c.test/z"},
    };
    for (const auto& [from, location, expected] : cases)
    {
        SCOPED_TRACE(location);
        EXPECT_EQ(resolveRedirect(from, location), expected);
    }
}

TEST(JuceHttpSession, StatusDecidesAcceptance)
{
    struct Case
    {
        std::vector<std::string> answers;
        bool accepted;
        std::size_t requests;
        // The path of the last request the server saw. When a redirect is not followed, this is
        // the path that answered with it, not the target.
        const char* lastPath;
    };
    // The last case fixes the limit at five redirects: the first post and the paths /1 to /5 make
    // six requests, and /6 is not asked for.
    const Case cases[] = {
        {{"200"}, true, 1, "/capture"},
        {{"204"}, true, 1, "/capture"},
        {{"404"}, false, 1, "/capture"},
        {{"500"}, false, 1, "/capture"},
        {{"301 /moved", "200"}, true, 2, "/moved"},
        {{"307 /moved", "302 /again", "200"}, true, 3, "/again"},
        {{"301 ftp://127.0.0.1/"}, false, 1, "/capture"},
        {{"302 /1", "302 /2", "302 /3", "302 /4", "302 /5", "302 /6"}, false, 6, "/5"},
    };
    // One server for every case: it answers in order, and each case lists one answer per request.
    std::vector<std::string> answers;
    for (const auto& c : cases)
        answers.insert(answers.end(), c.answers.begin(), c.answers.end());
    // The joined answers stay in step just as long as each case sends exactly as many requests as
    // it lists answers. One request too many would use up the answer of the next case, hence the
    // ASSERTs in the loop.
    LoopbackServer server({.answers = answers});
    std::size_t seen = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.answers.front());
        EXPECT_EQ(JuceHttpSession(loopbackPolicy()).post(server.url(), jsonHeaders, "{\"n\": 1}"),
                  c.accepted);
        // The report comes through a pipe and a reader thread, so it can lag behind the return of
        // post(). The server counts from its start, so the requests of earlier cases are added.
        ASSERT_TRUE(server.waitFor("request", seen + c.requests));
        auto requests = server.reports("request");
        ASSERT_EQ(requests.size(), seen + c.requests) << "no request beyond the case's own";
        EXPECT_EQ(requests.back().at("path"), c.lastPath);
        for (auto request = requests.begin() + static_cast<long>(seen); request != requests.end(); ++request)
        {
            EXPECT_EQ(request->at("method"), "POST");
            EXPECT_EQ(request->at("body"), "{\"n\": 1}") << "redirects re-post the body";
            EXPECT_EQ(request->at("contentType"), "application/json");
        }
        seen = requests.size();
    }
}

TEST(JuceHttpSession, PlainHttpIsRefusedUnsentByDefault)
{
    LoopbackServer server({});
    EXPECT_FALSE(JuceHttpSession().post(server.url("/refused"), jsonHeaders, "{}"));
    // A request that does arrive marks the end of the wait. Had the refused post reached the
    // server, its connection would have been reported before this one, so a single connection
    // shows that it was not even opened.
    EXPECT_TRUE(JuceHttpSession(loopbackPolicy()).post(server.url("/sentinel"), jsonHeaders, "{}"));
    ASSERT_TRUE(server.waitFor("request", 1));
    EXPECT_EQ(server.reports("connection").size(), 1u);
    EXPECT_EQ(server.reports("request").front().at("path"), "/sentinel");
}

TEST(JuceHttpSession, UnreachableServerFails)
{
    int port = 0;
    {
        // Borrows a port the system has just handed out. The server stops at the end of the block,
        // which leaves a known port with nothing listening on it.
        LoopbackServer probe({});
        port = probe.port();
    }
    auto url = "http://127.0.0.1:" + std::to_string(port) + "/capture";
    EXPECT_FALSE(JuceHttpSession(loopbackPolicy()).post(url, jsonHeaders, "{}"));
}

TEST(JuceHttpSession, CancelledSessionPostsNothing)
{
    LoopbackServer server({});
    JuceHttpSession http(loopbackPolicy());
    // Cancelling comes before the post here, so the session has to remember it. It holds for that
    // session alone: the new one below still gets through.
    http.cancel();
    EXPECT_FALSE(http.post(server.url(), jsonHeaders, "{}"));
    EXPECT_TRUE(JuceHttpSession(loopbackPolicy()).post(server.url("/sentinel"), jsonHeaders, "{}"));
    ASSERT_TRUE(server.waitFor("request", 1));
    EXPECT_EQ(server.reports("request").front().at("path"), "/sentinel");
}

TEST(JuceHttpSession, UntrustedCertificateFailsThePost)
{
    TestSupport::TempFolder folder;
    // The certificate is self-signed, so no authority known to the client vouches for it.
    auto certificate = AnalyticsTest::makeCertificate(folder.path());
    LoopbackServer server({.certificate = certificate.certificate, .key = certificate.key});

    EXPECT_FALSE(JuceHttpSession().post(server.url(), jsonHeaders, "{}"));
    // Shows that the client did connect and that the handshake failed. Without this check, a
    // server that could not be reached would pass the test too.
    ASSERT_TRUE(server.waitFor("tls-error", 1));
    EXPECT_TRUE(server.reports("request").empty());
}

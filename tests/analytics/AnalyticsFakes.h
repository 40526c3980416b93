#pragma once

#include "analytics/Clock.h"
#include "analytics/HttpSession.h"
#include "analytics/PlatformInfo.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace AnalyticsTest
{
using namespace std::chrono_literals;

/** A clock that moves only when told to. */
class ManualClock final : public Analytics::Clock
{
public:
    explicit ManualClock(std::uint32_t start = 1000) : now(start) {}
    std::uint32_t millisecondCounter() override { return now.load(); }
    void advance(std::uint32_t ms) { now += ms; }

private:
    std::atomic<std::uint32_t> now;
};

/** One post as an HTTP session saw it, with what it answered. */
struct Post
{
    std::string url;
    std::string headers;
    std::string body;
    bool accepted = false;

    nlohmann::json json() const { return nlohmann::json::parse(body); }
    std::string event() const { return json().at("event").get<std::string>(); }
};

/** Records posts; answers from a script of results (then true); can hold posts until released
    or cancelled. */
class FakeHttpSession final : public Analytics::HttpSession
{
public:
    bool post(const juce::String& url, const juce::String& headers, const juce::String& body) override;
    bool post(const juce::URL& url, const juce::String& headers) override;
    void cancel() override;

    void scriptResults(std::deque<bool> results);
    void hold();
    void release();

    /** Waits until this many posts finished; false on time-out. */
    bool waitForPosts(std::size_t count, std::chrono::milliseconds timeout = 5s);
    /** Waits until a post is held; false on time-out. */
    bool waitUntilHeld(std::chrono::milliseconds timeout = 5s);
    std::vector<Post> posts() const;
    bool wasCancelled() const;

private:
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<Post> done;
    std::deque<bool> results;
    bool holding = false;
    bool held = false;
    bool cancelled = false;
};

/** Wraps another session and records each post's result. */
class RecordingHttpSession final : public Analytics::HttpSession
{
public:
    explicit RecordingHttpSession(std::unique_ptr<Analytics::HttpSession> inner) : inner(std::move(inner)) {}
    bool post(const juce::String& url, const juce::String& headers, const juce::String& body) override;
    bool post(const juce::URL& url, const juce::String& headers) override;
    void cancel() override { inner->cancel(); }

    /** Waits until a post failed; false on time-out. */
    bool waitForFailure(std::chrono::milliseconds timeout = 10s);

private:
    bool record(bool result);

    std::unique_ptr<Analytics::HttpSession> inner;
    std::mutex lock;
    std::condition_variable changed;
    int failures = 0;
};

/** Hands posts to a session the test owns, so it can be read after the reporter has gone. */
class ForwardingHttpSession final : public Analytics::HttpSession
{
public:
    explicit ForwardingHttpSession(Analytics::HttpSession& target) : target(target) {}
    bool post(const juce::String& url, const juce::String& headers, const juce::String& body) override
    {
        return target.post(url, headers, body);
    }
    bool post(const juce::URL& url, const juce::String& headers) override
    {
        return target.post(url, headers);
    }
    void cancel() override { target.cancel(); }

private:
    Analytics::HttpSession& target;
};

/** Platform facts with fixed values, so bodies can be compared whole. */
Analytics::PlatformFacts fixedFacts();
} // namespace AnalyticsTest

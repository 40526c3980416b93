/*
 * Test doubles for the analytics HTTP session, plus one fixed set of platform facts. A post to
 * FakeHttpSession waits while the session is held, takes its answer from cancellation or the
 * script, and is recorded together with that answer. A test steers and watches it from another
 * thread, so the state sits behind one mutex, and waiters sleep on one condition variable.
 * RecordingHttpSession passes posts on to a wrapped session and counts the failures.
 */
#include "tests/analytics/AnalyticsFakes.h"

#include <juce_core/juce_core.h>

namespace AnalyticsTest
{
bool FakeHttpSession::post(const juce::String& url, const juce::String& headers, const juce::String& body)
{
    std::unique_lock<std::mutex> guard(lock);
    if (holding)
    {
        held = true;
        changed.notify_all();
        // The wait gives up the lock, so release(), cancel() and waitUntilHeld() can get in
        // meanwhile. Testing cancelled as well lets a held post end without a release().
        changed.wait(guard, [this] { return !holding || cancelled; });
        held = false;
    }
    // A cancelled post fails without using up a scripted result. With the script {false}, the
    // first post fails and the second, finding the script empty, succeeds.
    bool result = !cancelled;
    if (result && !results.empty())
    {
        result = results.front();
        results.pop_front();
    }
    done.push_back({url.toStdString(), headers.toStdString(), body.toStdString(), result});
    changed.notify_all();
    return result;
}

bool FakeHttpSession::post(const juce::URL& url, const juce::String& headers)
{
    // toString(false) leaves the parameters out of the address. The lock is left to the other
    // overload, since std::mutex must not be locked twice by one thread.
    return post(url.toString(false), headers, url.getPostData());
}

void FakeHttpSession::cancel()
{
    std::lock_guard<std::mutex> guard(lock);
    cancelled = true;
    changed.notify_all();
}

void FakeHttpSession::scriptResults(std::deque<bool> scripted)
{
    std::lock_guard<std::mutex> guard(lock);
    results = std::move(scripted);
}

void FakeHttpSession::hold()
{
    std::lock_guard<std::mutex> guard(lock);
    holding = true;
}

void FakeHttpSession::release()
{
    std::lock_guard<std::mutex> guard(lock);
    holding = false;
    changed.notify_all();
}

bool FakeHttpSession::waitForPosts(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(lock);
    // Counts posts since construction, refused ones included, not since this call.
    return changed.wait_for(guard, timeout, [&] { return done.size() >= count; });
}

bool FakeHttpSession::waitUntilHeld(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, timeout, [&] { return held; });
}

std::vector<Post> FakeHttpSession::posts() const
{
    std::lock_guard<std::mutex> guard(lock);
    return done;
}

bool FakeHttpSession::wasCancelled() const
{
    std::lock_guard<std::mutex> guard(lock);
    return cancelled;
}

bool RecordingHttpSession::post(const juce::String& url, const juce::String& headers,
                                const juce::String& body)
{
    // The inner post finishes before record() takes the lock, so a slow post does not block
    // waitForFailure().
    return record(inner->post(url, headers, body));
}

bool RecordingHttpSession::post(const juce::URL& url, const juce::String& headers)
{
    return record(inner->post(url, headers));
}

bool RecordingHttpSession::record(bool result)
{
    std::lock_guard<std::mutex> guard(lock);
    if (!result) ++failures;
    changed.notify_all();
    return result;
}

bool RecordingHttpSession::waitForFailure(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, timeout, [&] { return failures > 0; });
}

Analytics::PlatformFacts fixedFacts()
{
    Analytics::PlatformFacts facts;
    facts.osName = "Linux";
    facts.osVersion = {6, 1, 0, 0};
    facts.machine = "x86_64";
    facts.hostName = "Unknown";
    facts.is64Bit = true;
    facts.displays = {{0, 0, 1920, 1080, 1.0, 96.0}, {1920, 0, 2560, 1440, 2.0, 192.0}};
    facts.language = "en-GB";
    facts.timeZone = "UTC";
    facts.logicalCpus = 8;
    facts.physicalCpus = 4;
    facts.cpuSpeedMHz = 3200;
    facts.cpuVendor = "GenuineIntel";
    facts.cpuModel = "Test CPU";
    facts.memoryMB = 16384;
    return facts;
}
} // namespace AnalyticsTest

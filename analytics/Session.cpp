/*
 * Queues analytics events and posts them in order from a background thread, while a process-wide
 * pointer names the session built last. Log calls, identify and engine mode changes end in queue,
 * which stores a copy under the lock and wakes the thread. The thread's run loop then calls drain,
 * which sends from the front and removes an event only after its send succeeded. The destructor
 * stops new input first, then gives the thread one last chance to send before the queue is
 * cleared.
 */
#include "analytics/Session.h"

#include "analytics/Clock.h"
#include "analytics/HttpSession.h"
#include "analytics/UserIdentity.h"

#include <algorithm>
#include <mutex>

namespace Analytics
{
namespace
{
// Covers the pointer only, not the session behind it: whoever calls getCurrentSession must make
// sure the session outlives the use.
std::mutex currentLock;
Session* current = nullptr;

void publishCurrent(Session* session)
{
    std::lock_guard<std::mutex> guard(currentLock);
    current = session;
}

/** Only the session that is current gives the place up: a newer one keeps it. */
void withdrawCurrent(Session* session)
{
    std::lock_guard<std::mutex> guard(currentLock);
    // With A built before B, destroying A finds B here and changes nothing; destroying B then
    // leaves null, not A.
    if (current == session) current = nullptr;
}
} // namespace

Session::~Session()
{
    // JUCE asks this of a weakly referenceable class: weak references to the session read null
    // from here on.
    masterReference.clear();
}

void Session::resetIdentity()
{
    identify({}, {});
}

Session* getCurrentSession()
{
    std::lock_guard<std::mutex> guard(currentLock);
    return current;
}

namespace PostHog
{
// Members are initialised in declaration order, and active, sender and lastModeChange read
// options, info and clock, so those must stay declared before them.
Session::Session(const SessionInfo& sessionInfo, UserIdentity& identityToUse, HttpSession& httpToUse,
                 Clock& clockToUse, SessionOptions optionsToUse)
    : juce::Thread("reporting"), info(sessionInfo), identity(identityToUse), http(httpToUse),
      clock(clockToUse), options(std::move(optionsToUse)),
      active(options.captureUrl.isNotEmpty() && options.apiKey.isNotEmpty()),
      sender(info, identity, http, options.captureUrl, options.apiKey, clock),
      lastModeChange(clock.millisecondCounter())
{
    engineMode.addListener(this);
    if (active) startThread();
    // Comes last, so getCurrentSession cannot hand out a session that is still being built.
    publishCurrent(this);
}

Session::~Session()
{
    engineMode.removeListener(this);
    withdrawCurrent(this);
    std::size_t queued = 0;
    {
        const juce::ScopedLock guard(lock);
        queued = events.size();
    }
    if (isThreadRunning())
    {
        // The thread sends what it can while sends succeed: a second per queued event and one
        // more, but never past the budget. Past half of that the post in progress is cancelled
        // and no new one starts, so the thread ends however the server behaves; it is never killed.
        signalThreadShouldExit();
        // Wakes the thread from its retry wait. The exit flag is already set, so it drains once
        // more and leaves the loop.
        notify();
        // With nothing queued the budget is 1000 ms; with 5 events 6000 ms is cut to the default
        // 2000 ms, split into two waits of 1000 ms. The lower limit of 2 keeps each half at 1 ms
        // or more.
        const auto perEvent = 1000 * static_cast<std::int64_t>(queued + 1);
        const auto budget = static_cast<int>(
            std::max<std::int64_t>(std::min<std::int64_t>(perEvent, options.shutdownBudgetMs), 2));
        if (!waitForThreadToExit(budget / 2))
        {
            http.cancel();
            // The last wait has no time limit, because the thread uses this object's members and
            // must have ended before they are destroyed.
            if (!waitForThreadToExit(budget - budget / 2)) waitForThreadToExit(-1);
        }
    }
    const juce::ScopedLock guard(lock);
    events.clear();
}

void Session::logSessionState(bool started)
{
    queue(Event(started ? "session.started" : "session.ended"));
}

void Session::logEvent(const Event& event)
{
    queue(event);
}

void Session::logError(const juce::String& description, bool isFatal)
{
    queue(Event("error").with("description", description).with("isFatal", isFatal ? "true" : "false"));
}

void Session::identify(const juce::String& userId, const juce::String& email)
{
    // This path queues no event, and needs no save here because reset saves by itself.
    if (userId.isEmpty())
    {
        identity.reset();
        return;
    }
    identity.setUser(userId, email);
    identity.save();
    Event event("$identify");
    event.with("$anon_distinct_id", identity.getOpaqueId());
    // The address stays on this machine unless the configuration allows sending it.
    if (options.allowEmail) event.with("email", identity.getEmail());
    queue(event);
}

juce::String Session::getAnonymousId() const
{
    return identity.getOpaqueId();
}

void Session::valueChanged(juce::Value&)
{
    auto mode = engineMode.toString();
    // Returns before lastModeChange is touched, so time spent without a mode counts towards the
    // next report: a mode at 1000, "No Mode" at 3000 and another mode at 5000 report 4000.
    if (mode.isEmpty() || mode == "No Mode") return;
    auto now = clock.millisecondCounter();
    // The difference cut to 32 bits stays right when the counter wraps: from 0xFFFFFF00 to
    // 0x00000100 gives 512.
    auto elapsed = static_cast<std::int32_t>(now - lastModeChange);
    lastModeChange = now;
    queue(Event("engine_mode.changed")
              .with("new_mode", mode)
              .with("previous_mode", {})
              .with("previous_duration", juce::String(elapsed)));
    queue(Event("$pageview").with("$current_url", mode));
}

void Session::queue(const Event& event)
{
    if (disabled || !active) return;
    {
        const juce::ScopedLock guard(lock);
        // When the queue is full the new event is dropped and the older ones stay.
        if (static_cast<int>(events.size()) < maxQueuedEvents) events.push_back(event);
    }
    notify();
}

void Session::run()
{
    while (!threadShouldExit())
    {
        // Returns after the interval or as soon as queue or the destructor calls notify, so a new
        // event also triggers the retry of a failed one.
        wait(options.retryIntervalMs);
        drain();
    }
}

void Session::drain()
{
    for (;;)
    {
        Event front;
        {
            const juce::ScopedLock guard(lock);
            if (events.empty()) return;
            // Works on a copy so that the lock is free during the send and logging callers don't
            // wait for the network.
            front = events.front();
        }
        if (!sender.send(front)) return;
        const juce::ScopedLock guard(lock);
        // The front is still the event just sent: others only append, and the destructor clears
        // the queue after the thread has ended.
        events.pop_front();
    }
}
} // namespace PostHog
} // namespace Analytics

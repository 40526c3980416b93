#pragma once

#include "analytics/Event.h"
#include "analytics/EventSender.h"
#include "analytics/SessionInfo.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <deque>

namespace Analytics
{
class Clock;
class HttpSession;

/** An analytics session: queues events for sending. Failures are never reported. */
class Session
{
public:
    Session() = default;
    virtual ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /** Queues "session.started" or "session.ended". */
    virtual void logSessionState(bool started) = 0;
    /** Queues a copy of the event. */
    virtual void logEvent(const Event& event) = 0;
    /** Queues "error" with "description" and "isFatal". */
    virtual void logError(const juce::String& description, bool isFatal) = 0;
    /** Names the user (queues "$identify"); an empty user id resets the identity instead. */
    virtual void identify(const juce::String& userId, const juce::String& email) = 0;
    /** identify with two empty texts. */
    virtual void resetIdentity();
    /** The identity's opaque id. */
    virtual juce::String getAnonymousId() const = 0;

    /** The engine mode in use, as text; owners set it, changes are reported. */
    juce::Value engineMode;
    /** While true, every event is dropped instead of queued. */
    std::atomic<bool> disabled{false};

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE(Session)
};

/** The most recently constructed session until it is destroyed, else null. */
Session* getCurrentSession();

namespace PostHog
{
class UserIdentity;

/** How a PostHog session sends and shuts down. */
struct SessionOptions
{
    /** Where events go; with an empty URL or key the session is inactive: no thread, no queue. */
    juce::String captureUrl;
    juce::String apiKey;
    /** "$identify" carries the e-mail only when this is set. */
    bool allowEmail = false;
    /** How long a failed event waits before it is tried again (unless a new event arrives). */
    int retryIntervalMs = 10000;
    /** The longest destruction waits for the reporting thread, whatever the server does. */
    int shutdownBudgetMs = 2000;
};

/** The PostHog session: a queue of at most 100 events, sent in order by the "reporting" thread. */
class Session final : public Analytics::Session, private juce::Thread, public juce::Value::Listener
{
public:
    static constexpr int maxQueuedEvents = 100;

    /** The identity, the HTTP session and the clock must outlive the session. */
    Session(const SessionInfo& info, UserIdentity& identity, HttpSession& http, Clock& clock,
            SessionOptions options);
    ~Session() override;

    void logSessionState(bool started) override;
    void logEvent(const Event& event) override;
    void logError(const juce::String& description, bool isFatal) override;
    void identify(const juce::String& userId, const juce::String& email) override;
    juce::String getAnonymousId() const override;

    /** Reports a change of engineMode (delivered on the message thread). */
    void valueChanged(juce::Value& value) override;

    /** False when analytics is off: nothing is ever queued or sent. */
    bool isActive() const { return active; }
    const juce::String& getSessionId() const { return sender.getSessionId(); }

private:
    void run() override;
    void queue(const Event& event);
    void drain();

    const SessionInfo info;
    UserIdentity& identity;
    HttpSession& http;
    Clock& clock;
    const SessionOptions options;
    const bool active;
    EventSender sender;
    juce::CriticalSection lock;
    std::deque<Event> events;
    std::uint32_t lastModeChange;
};
} // namespace PostHog
} // namespace Analytics

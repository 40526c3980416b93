#pragma once

#include "analytics/Event.h"
#include "analytics/SessionInfo.h"

#include <cstdint>
#include <string>

namespace Analytics
{
class Clock;
class HttpSession;

/** "Content-Type: application/json" and a line feed. */
juce::String makeJsonHeaders();

namespace PostHog
{
class UserIdentity;

/** The JSON body of one capture request, keys in byte order, indented by 4 spaces. */
std::string makeRequestBody(const SessionInfo& info, const juce::String& apiKey,
                            const juce::String& distinctId, const juce::String& sessionId, const Event& event,
                            int msecsSinceLastEvent);

/** Turns events into capture requests for one session and posts them. */
class EventSender
{
public:
    /** The identity, the HTTP session and the clock are not owned and must outlive the sender. */
    EventSender(const SessionInfo& info, const UserIdentity& identity, HttpSession& http,
                const juce::String& captureUrl, const juce::String& apiKey, Clock& clock);

    /** Posts the event; true when the server accepted it. Reporting thread only. */
    bool send(const Event& event);

    const juce::String& getSessionId() const { return sessionId; }

private:
    const SessionInfo info;
    const UserIdentity& identity;
    HttpSession& http;
    Clock& clock;
    const juce::String captureUrl;
    const juce::String apiKey;
    const juce::String sessionId;
    const juce::String headers;
    std::uint32_t lastSend;
};
} // namespace PostHog
} // namespace Analytics

/*
 * Turns an event into a PostHog capture request and posts it. The sender keeps one session ID from
 * construction on, but asks for the identity at each send, so a change of user shows in the next
 * request. The ID and elapsed time go into makeRequestBody, whose JSON is handed to the HTTP
 * session. Calls must not overlap, since lastSend is changed without a lock.
 */
#include "analytics/EventSender.h"

#include "analytics/Clock.h"
#include "analytics/HttpSession.h"
#include "analytics/UserIdentity.h"

#include <nlohmann/json.hpp>

namespace Analytics
{
juce::String makeJsonHeaders()
{
    return "Content-Type: application/json\n";
}

namespace PostHog
{
namespace
{
std::string utf8(const juce::String& text)
{
    return text.toStdString();
}
} // namespace

std::string makeRequestBody(const SessionInfo& info, const juce::String& apiKey,
                            const juce::String& distinctId, const juce::String& sessionId, const Event& event,
                            int msecsSinceLastEvent)
{
    nlohmann::json properties = {
        {"$lib", utf8(info.lib)},
        {"$session_id", utf8(sessionId)},
        {"namespace", utf8(info.nameSpace)},
        {"application", utf8(info.application)},
        {"application_version", utf8(info.applicationVersion)},
        {"application_sku", utf8(info.applicationSku)},
        {"platform", utf8(info.platform)},
        {"platform_verion", utf8(info.platformVersion)},
        {"device", utf8(info.device)},
        {"device_code", utf8(info.deviceCode)},
        {"build_type", utf8(info.buildType)},
        {"msecs_since_last_event", msecsSinceLastEvent},
    };
    const auto& keys = event.properties.getAllKeys();
    const auto& values = event.properties.getAllValues();
    // Event properties are written last, so one whose key equals a session field replaces it. JSON
    // keys are case-sensitive, unlike the event's own: "Platform" would land beside "platform".
    for (int i = 0; i < keys.size(); ++i)
        properties[utf8(keys[i])] = utf8(values[i]);

    nlohmann::json body = {
        {"api_key", utf8(apiKey)},
        {"distinct_id", utf8(distinctId)},
        {"event", utf8(event.name)},
        {"properties", std::move(properties)},
    };
    // The replace handler substitutes the Unicode replacement character for invalid UTF-8, where
    // the default strict handler would throw.
    return body.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

EventSender::EventSender(const SessionInfo& sessionInfo, const UserIdentity& identityToUse,
                         HttpSession& httpToUse, const juce::String& captureUrlToUse,
                         const juce::String& apiKeyToUse, Clock& clockToUse)
    : info(sessionInfo), identity(identityToUse), http(httpToUse), clock(clockToUse),
      captureUrl(captureUrlToUse), apiKey(apiKeyToUse), sessionId(makeOpaqueId()), headers(makeJsonHeaders()),
      lastSend(clockToUse.millisecondCounter())
{
}

bool EventSender::send(const Event& event)
{
    auto texts = identity.getTexts();
    auto distinctId = texts.userId.isNotEmpty() ? texts.userId : texts.opaqueId;
    auto now = clock.millisecondCounter();
    // Unsigned subtraction survives the counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms. The
    // first send counts from construction.
    auto elapsed = static_cast<std::int32_t>(now - lastSend);
    // Stored before the post, so a failed send restarts the interval too.
    lastSend = now;
    auto body = makeRequestBody(info, apiKey, distinctId, sessionId, event, elapsed);
    return http.post(captureUrl, headers, juce::String::fromUTF8(body.data(), static_cast<int>(body.size())));
}
} // namespace PostHog
} // namespace Analytics

#pragma once

#include "analytics/HttpSession.h"

#include <juce_core/juce_core.h>

#include <mutex>

namespace Analytics
{
/** What a JuceHttpSession may connect to. */
struct HttpPolicy
{
    /** Plain http to 127.0.0.1, localhost or [::1] (for tests against a local server). */
    bool allowLoopbackHttp = false;
    int connectionTimeoutMs = 1000;
    int maxRedirects = 5;
};

/** An https URL; or, when the policy allows it, a plain http URL to this machine. */
bool isPermittedUrl(const juce::String& url, const HttpPolicy& policy);
/** A redirect target that is permitted and never drops from https to http. */
bool isPermittedRedirect(const juce::String& from, const juce::String& to, const HttpPolicy& policy);
/** The absolute URL a Location header names, seen from the URL that answered. */
juce::String resolveRedirect(const juce::String& from, const juce::String& location);

/** Posts through JUCE's web streams (libcurl): certificates are verified, only https is
    used, and redirects are followed here so that each hop is checked. Without a usable libcurl on
    the system every post fails, as one to an unreachable server does. */
class JuceHttpSession final : public HttpSession
{
public:
    explicit JuceHttpSession(HttpPolicy policy = {});
    ~JuceHttpSession() override;

    bool post(const juce::String& url, const juce::String& headers, const juce::String& body) override;
    bool post(const juce::URL& url, const juce::String& headers) override;
    void cancel() override;

private:
    /** One exchange without following redirects; the status, or 0 when it failed. */
    int exchange(const juce::URL& url, const juce::String& headers, juce::String& location);

    const HttpPolicy policy;
    std::mutex lock;
    bool cancelled = false;
    juce::WebInputStream* inFlight = nullptr;
};
} // namespace Analytics

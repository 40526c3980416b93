#include "analytics/JuceHttpSession.h"

namespace Analytics
{
namespace
{
constexpr const char* httpsPrefix = "https://";
constexpr const char* httpPrefix = "http://";

/** The host of an absolute URL, without port or brackets; empty when it has user details. */
juce::String hostOf(const juce::String& url)
{
    auto rest = url.fromFirstOccurrenceOf("://", false, false);
    auto authority = rest.upToFirstOccurrenceOf("/", false, false)
                         .upToFirstOccurrenceOf("?", false, false)
                         .upToFirstOccurrenceOf("#", false, false);
    if (authority.containsChar('@') || authority.containsChar('\\')) return {};
    if (authority.startsWithChar('['))
        return authority.fromFirstOccurrenceOf("[", false, false).upToFirstOccurrenceOf("]", false, false);
    return authority.upToFirstOccurrenceOf(":", false, false);
}

/** Addresses are ASCII (anything else travels percent-encoded). Checked on the raw bytes before
    any JUCE text operation, since a server's redirect location may hold arbitrary bytes. */
bool isAsciiText(const juce::String& text)
{
    for (auto* p = reinterpret_cast<const unsigned char*>(text.toRawUTF8()); *p != 0; ++p)
        if (*p >= 0x80) return false;
    return true;
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

/** Whether JUCE's web streams can work: they open libcurl on their first use (so that loading the
    plug-in maps none of it), and on a system without a usable one a stream would fail on a
    missing function instead of reporting an error. Checked once, the way JUCE opens it. */
bool webStreamsCanWork()
{
    static const bool usable = []
    {
        static juce::DynamicLibrary library;
        for (const char* name : {"libcurl.so", "libcurl.so.4", "libcurl.so.3"})
            if (library.open(name)) break;
        if (library.getNativeHandle() == nullptr) return false;
        for (const char* function :
             {"curl_easy_init", "curl_easy_setopt", "curl_easy_cleanup", "curl_easy_getinfo",
              "curl_multi_add_handle", "curl_multi_cleanup", "curl_multi_fdset", "curl_multi_info_read",
              "curl_multi_init", "curl_multi_perform", "curl_multi_remove_handle", "curl_multi_timeout",
              "curl_slist_append", "curl_slist_free_all", "curl_version_info"})
            if (library.getFunction(function) == nullptr) return false;
        return true;
    }();
    return usable;
}
} // namespace

bool isPermittedUrl(const juce::String& url, const HttpPolicy& policy)
{
    if (!isAsciiText(url) || url.containsAnyOf(" \t\r\n")) return false;
    auto host = hostOf(url);
    if (host.isEmpty()) return false;
    if (url.startsWithIgnoreCase(httpsPrefix)) return true;
    if (url.startsWithIgnoreCase(httpPrefix) && policy.allowLoopbackHttp)
        return host == "127.0.0.1" || host.equalsIgnoreCase("localhost") || host == "::1";
    return false;
}

bool isPermittedRedirect(const juce::String& from, const juce::String& to, const HttpPolicy& policy)
{
    if (from.startsWithIgnoreCase(httpsPrefix) && !to.startsWithIgnoreCase(httpsPrefix)) return false;
    return isPermittedUrl(to, policy);
}

juce::String resolveRedirect(const juce::String& from, const juce::String& location)
{
    if (!isAsciiText(from) || !isAsciiText(location)) return {};
    auto target = location.trim();
    if (target.contains("://")) return target;
    if (target.startsWith("//")) return from.upToFirstOccurrenceOf("//", false, false) + target;
    auto schemeAndAuthorityEnd = from.indexOf(from.indexOf("://") + 3, "/");
    auto origin = schemeAndAuthorityEnd < 0 ? from : from.substring(0, schemeAndAuthorityEnd);
    if (target.startsWithChar('/')) return origin + target;
    auto path = schemeAndAuthorityEnd < 0 ? juce::String("/") : from.substring(schemeAndAuthorityEnd);
    path = path.upToFirstOccurrenceOf("?", false, false).upToLastOccurrenceOf("/", true, false);
    return origin + path + target;
}

JuceHttpSession::JuceHttpSession(HttpPolicy policyToUse) : policy(policyToUse) {}

JuceHttpSession::~JuceHttpSession() = default;

bool JuceHttpSession::post(const juce::String& url, const juce::String& headers, const juce::String& body)
{
    return post(juce::URL(url).withPOSTData(body), headers);
}

bool JuceHttpSession::post(const juce::URL& url, const juce::String& headers)
{
    auto current = url;
    auto currentText = url.toString(false);
    if (!isPermittedUrl(currentText, policy)) return false;
    for (int hop = 0;; ++hop)
    {
        juce::String location;
        auto status = exchange(current, headers, location);
        if (status >= 200 && status <= 299) return true;
        if (!isRedirectStatus(status) || hop >= policy.maxRedirects || location.isEmpty()) return false;
        auto next = resolveRedirect(currentText, location);
        if (!isPermittedRedirect(currentText, next, policy)) return false;
        // The capture request is re-posted whole at the new address, whatever the redirect code.
        current = juce::URL(next).withPOSTData(url.getPostDataAsMemoryBlock());
        currentText = next;
    }
}

int JuceHttpSession::exchange(const juce::URL& url, const juce::String& headers, juce::String& location)
{
    if (!webStreamsCanWork()) return 0;
    juce::WebInputStream stream(url, true);
    stream.withExtraHeaders(headers)
        .withConnectionTimeout(policy.connectionTimeoutMs)
        .withNumRedirectsToFollow(0);
    {
        std::lock_guard<std::mutex> guard(lock);
        if (cancelled) return 0;
        inFlight = &stream;
    }
    auto connected = stream.connect(nullptr);
    {
        std::lock_guard<std::mutex> guard(lock);
        inFlight = nullptr;
        if (cancelled) return 0;
    }
    if (!connected) return 0;
    location = stream.getResponseHeaders()["Location"];
    return stream.getStatusCode();
}

void JuceHttpSession::cancel()
{
    std::lock_guard<std::mutex> guard(lock);
    cancelled = true;
    if (inFlight != nullptr) inFlight->cancel();
}
} // namespace Analytics

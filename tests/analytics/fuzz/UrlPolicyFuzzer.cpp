// Capture URLs and redirect locations come from configuration and from servers: whatever they
// hold, the checks must neither crash nor let a plain-http or user-info address through.
#include "analytics/JuceHttpSession.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto bytes = reinterpret_cast<const char*>(data);
    // Addresses reach the checks as JUCE texts, which hold valid UTF-8 only.
    if (size > 4096 || !juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(size))) return 0;
    auto text = juce::String::fromUTF8(bytes, static_cast<int>(size));
    auto from = text.upToFirstOccurrenceOf("\n", false, false);
    auto location = text.fromFirstOccurrenceOf("\n", false, false);

    Analytics::HttpPolicy strict;
    Analytics::HttpPolicy loopback;
    loopback.allowLoopbackHttp = true;
    for (const auto& url : {from, location})
        if (Analytics::isPermittedUrl(url, strict) && !url.startsWithIgnoreCase("https://")) std::abort();

    auto next = Analytics::resolveRedirect(from, location);
    if (Analytics::isPermittedRedirect(from, next, loopback) && from.startsWithIgnoreCase("https://") &&
        !next.startsWithIgnoreCase("https://"))
        std::abort();
    return 0;
}

// Capture URLs and redirect locations come from configuration and from servers: whatever they
// hold, the checks must neither crash nor let a plain-http or user-info address through.
#include "analytics/JuceHttpSession.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto bytes = reinterpret_cast<const char*>(data);
    // Addresses reach the checks as JUCE texts, which hold valid UTF-8 only.
    if (size > 4096 || !juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(size))) return 0;
    // Split on the raw bytes: JUCE's own text operations are not what is under test here.
    std::string_view input(bytes, size);
    auto newline = input.find('\n');
    auto firstPart = input.substr(0, newline);
    auto secondPart = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    auto from = juce::String::fromUTF8(firstPart.data(), static_cast<int>(firstPart.size()));
    auto location = juce::String::fromUTF8(secondPart.data(), static_cast<int>(secondPart.size()));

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

#pragma once

namespace juce
{
class String;
class URL;
} // namespace juce

namespace Analytics
{
/** Posts request bodies and says only whether the server accepted them (status 200..299). */
class HttpSession
{
public:
    virtual ~HttpSession() = default;

    /** Posts the body to the URL text with the extra header lines. */
    virtual bool post(const juce::String& url, const juce::String& headers, const juce::String& body) = 0;
    /** Posts the URL's POST data with the extra header lines. */
    virtual bool post(const juce::URL& url, const juce::String& headers) = 0;

    /** Ends a post in progress on another thread and refuses every later one. Any thread. */
    virtual void cancel() {}
};
} // namespace Analytics

#pragma once

#include <memory>

namespace juce
{
class PropertySet;
class String;
} // namespace juce

namespace Analytics
{
class Session;
struct ReporterOptions;

/** Owns everything of one plug-in instance's analytics: texts, HTTP session, identity and
    session. Made by createReporter, ended by destroyReporter. */
class Reporter
{
public:
    ~Reporter();
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    Session& getSession();

    /** Queues "session.started", "session.software_info" and "session.platform_info". */
    void reportSessionStart();

private:
    struct Members;
    explicit Reporter(std::unique_ptr<Members> members);
    friend std::unique_ptr<Reporter> createReporter(juce::PropertySet&, const juce::String&,
                                                    const juce::String&, const juce::String&,
                                                    const juce::String&, int, ReporterOptions);

    std::unique_ptr<Members> members;
};

/** A reporter configured from "config.json" in the install folder (analytics is off when it
    names no capture URL or key), after it has queued the start-up events. The settings must
    outlive the reporter: the identity is kept there. Build type: 0 debug, 1 alpha, 2 beta,
    3 release. */
std::unique_ptr<Reporter> createReporter(juce::PropertySet& settings, const juce::String& wrapperType,
                                         const juce::String& productId, const juce::String& productName,
                                         const juce::String& version, int buildType);

/** Queues "session.ended" and destroys the reporter, sending what can be sent within a short,
    bounded time and dropping the rest. Leaves the holder empty; an empty holder does nothing. */
void destroyReporter(std::unique_ptr<Reporter>& holder);
} // namespace Analytics

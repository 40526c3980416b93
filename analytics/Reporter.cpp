/*
 * Wires up and tears down the analytics of one plug-in instance. createReporter loads or receives
 * the options, builds Members with the HTTP session, identity, facts and session, and queues the
 * start-up events before handing the reporter over. From then on callers work through getSession.
 * destroyReporter queues the closing event and then destroys everything, so it should be used
 * instead of just dropping the pointer, which would leave out that event.
 */
#include "analytics/Reporter.h"

#include "analytics/Clock.h"
#include "analytics/JuceHttpSession.h"
#include "analytics/ReporterOptions.h"
#include "analytics/Session.h"
#include "analytics/UserIdentity.h"

namespace Analytics
{
struct Reporter::Members
{
    // Facts given in the options win; otherwise the machine is queried only if analytics is
    // enabled, and a disabled reporter keeps default facts. A missing HTTP session or clock is
    // replaced by the real one.
    Members(juce::PropertySet& settings, const juce::String& wrapperTypeToUse,
            const juce::String& productIdToUse, const juce::String& productNameToUse,
            const juce::String& versionToUse, int buildType, ReporterOptions options)
        : wrapperType(wrapperTypeToUse), productId(productIdToUse), productName(productNameToUse),
          version(versionToUse),
          http(options.http ? std::move(options.http) : std::make_unique<JuceHttpSession>()),
          identity(settings), facts(options.facts                ? *options.facts
                                    : options.config.isEnabled() ? readPlatformFacts()
                                                                 : PlatformFacts{}),
          session(makeSessionInfo(facts, productName, version, productId, buildType), identity, *http,
                  options.clock != nullptr ? *options.clock : systemClock(),
                  PostHog::SessionOptions{juce::String::fromUTF8(options.config.captureUrl.c_str()),
                                          juce::String::fromUTF8(options.config.apiKey.c_str()),
                                          options.config.allowEmail, options.retryIntervalMs,
                                          options.shutdownBudgetMs})
    {
    }

    const juce::String wrapperType;
    const juce::String productId;
    const juce::String productName;
    const juce::String version;
    // Declaration order matters from here on: the session is built from the three members above it
    // and refers to them, so it must be constructed last and destroyed first.
    std::unique_ptr<HttpSession> http;
    PostHog::UserIdentityStorage identity;
    const PlatformFacts facts;
    PostHog::Session session;
};

Reporter::Reporter(std::unique_ptr<Members> membersToOwn) : members(std::move(membersToOwn)) {}

// Defaulted here, where Members is complete; the header only declares it, and unique_ptr needs the
// full type to delete it.
Reporter::~Reporter() = default;

Session& Reporter::getSession()
{
    return members->session;
}

void Reporter::reportSessionStart()
{
    auto& session = members->session;
    session.logSessionState(true);
    session.logEvent(makeSoftwareInfoEvent(members->facts, members->wrapperType, members->version));
    session.logEvent(makePlatformInfoEvent(members->facts));
}

std::unique_ptr<Reporter> createReporter(juce::PropertySet& settings, const juce::String& wrapperType,
                                         const juce::String& productId, const juce::String& productName,
                                         const juce::String& version, int buildType, ReporterOptions options)
{
    // Plain new is needed because the constructor is private: this function is a friend, but
    // std::make_unique is not.
    std::unique_ptr<Reporter> reporter(new Reporter(std::make_unique<Reporter::Members>(
        settings, wrapperType, productId, productName, version, buildType, std::move(options))));
    reporter->reportSessionStart();
    return reporter;
}

std::unique_ptr<Reporter> createReporter(juce::PropertySet& settings, const juce::String& wrapperType,
                                         const juce::String& productId, const juce::String& productName,
                                         const juce::String& version, int buildType)
{
    ReporterOptions options;
    options.config = loadConfig();
    return createReporter(settings, wrapperType, productId, productName, version, buildType,
                          std::move(options));
}

void destroyReporter(std::unique_ptr<Reporter>& holder)
{
    // The holder is emptied before the shutdown begins, so a repeated call finds nothing to do.
    auto reporter = std::move(holder);
    if (!reporter) return;
    // Must precede the reset, since the session that takes this event is destroyed with the
    // reporter.
    reporter->getSession().logSessionState(false);
    reporter.reset();
}
} // namespace Analytics

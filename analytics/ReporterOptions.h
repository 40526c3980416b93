#pragma once

#include "analytics/Config.h"
#include "analytics/HttpSession.h"
#include "analytics/PlatformInfo.h"
#include "analytics/Reporter.h"

#include <optional>

namespace Analytics
{
class Clock;

/** What createReporter otherwise takes from the install folder, the OS and JUCE. */
struct ReporterOptions
{
    Config config;
    /** Null: JUCE's HTTP, https only. */
    std::unique_ptr<HttpSession> http;
    /** Null: the system clock. */
    Clock* clock = nullptr;
    /** Empty: read from the OS when analytics is on. */
    std::optional<PlatformFacts> facts;
    int retryIntervalMs = 10000;
    int shutdownBudgetMs = 2000;
};

/** createReporter with everything it depends on given. */
std::unique_ptr<Reporter> createReporter(juce::PropertySet& settings, const juce::String& wrapperType,
                                         const juce::String& productId, const juce::String& productName,
                                         const juce::String& version, int buildType, ReporterOptions options);
} // namespace Analytics

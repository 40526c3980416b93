#pragma once

#include <juce_core/juce_core.h>

namespace Analytics
{
/** 0 "debug", 1 "alpha", 2 "beta", 3 "release", anything else "unknown". */
juce::String buildTypeName(int buildType);

namespace PostHog
{
/** The texts that describe the session in every request, in request order. */
struct SessionInfo
{
    juce::String lib{"desktop"};
    juce::String nameSpace{"plugins"};
    juce::String application;
    juce::String applicationVersion;
    juce::String applicationSku;
    juce::String platform;
    juce::String platformVersion;
    juce::String device;
    juce::String deviceCode;
    juce::String buildType;
};
} // namespace PostHog
} // namespace Analytics

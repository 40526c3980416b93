#pragma once

#include "analytics/Event.h"
#include "analytics/SessionInfo.h"

#include <array>
#include <vector>

namespace Analytics
{
/** Four version numbers; the last two are always 0. */
using OperatingSystemVersion = std::array<int, 4>;

/** What the client reports about the machine, read once when a reporter is made. */
struct PlatformFacts
{
    struct Display
    {
        int x = 0, y = 0, width = 0, height = 0;
        double scale = 1.0;
        double dpi = 0.0;
    };

    juce::String osName;
    OperatingSystemVersion osVersion{};
    juce::String machine;  // the processor architecture as the kernel names it, e.g. x86_64
    juce::String hostName; // "standalone", JUCE's host description, or "Unknown"
    bool is64Bit = true;
    std::vector<Display> displays;
    juce::String language; // a language tag such as en-US; empty when the locale names none
    juce::String timeZone;
    int logicalCpus = 0;
    int physicalCpus = 0;
    int cpuSpeedMHz = 0;
    juce::String cpuVendor;
    juce::String cpuModel;
    int memoryMB = 0;
};

/** Reads the facts from the OS and JUCE. Displays are listed only on the message thread. */
PlatformFacts readPlatformFacts();

/** The running kernel's major and minor version, then 0 and 0; all 0 when unknown. */
OperatingSystemVersion getOperatingSystemVersion();
/** Major and minor of a kernel release text such as "6.1.0-13-amd64". */
OperatingSystemVersion parseOperatingSystemVersion(const juce::String& release);
/** The four numbers joined by dots. */
juce::String formatOperatingSystemVersion(const OperatingSystemVersion& version);
/** "Linux" (the OS name), a space and the version text. */
juce::String getOperatingSystemNameAndVersion();

/** "<name>/<major>.<minor> (X11; U; Linux <machine> <os major>_<os minor>_0)". */
juce::String makeUserAgent(const juce::String& name, int major, int minor);
juce::String makeUserAgent(const juce::String& name, int major, int minor, const PlatformFacts& facts);

/** A language tag from a POSIX locale name: "de_CH.UTF-8@euro" gives "de-CH"; "C" and
    "POSIX" give an empty text. */
juce::String languageTagFromLocale(const juce::String& locale);

/** "Intel" for the x86 family, "ARM" for ARM, else the machine text. */
juce::String cpuArchitectureName(const juce::String& machine);

/** "size='x y w h' scale=<s> dpi=<d>" per display, joined with ", ". */
juce::String describeDisplays(const std::vector<PlatformFacts::Display>& displays);

/** The session texts for a product on this platform. */
PostHog::SessionInfo makeSessionInfo(const PlatformFacts& facts, const juce::String& productName,
                                     const juce::String& version, const juce::String& productId,
                                     int buildType);

/** The "session.software_info" start-up event. */
Event makeSoftwareInfoEvent(const PlatformFacts& facts, const juce::String& wrapperType,
                            const juce::String& version);
/** The "session.platform_info" start-up event. */
Event makePlatformInfoEvent(const PlatformFacts& facts);
} // namespace Analytics

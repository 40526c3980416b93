/*
 * Gathers facts about the machine and formats them for analytics. readPlatformFacts takes a
 * snapshot from uname, the environment and JUCE; the functions that build the session texts and
 * start-up events then work from that snapshot alone, so they can be run on made-up facts. Parsing
 * and formatting are kept apart from the system calls in the same way. A fact that can't be read
 * mostly becomes an empty text or zero instead of an error. The thread that takes the snapshot
 * matters, because displays are visible from the message thread only.
 */
#include "analytics/PlatformInfo.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <sys/utsname.h>

namespace Analytics
{
namespace
{
constexpr const char* osName = "Linux";

// Returns the machine name or the kernel release. If uname fails the text is empty, which
// parseOperatingSystemVersion turns into 0.0.0.0.
juce::String kernelField(bool machine)
{
    struct utsname names = {};
    if (::uname(&names) != 0) return {};
    return juce::String::fromUTF8(machine ? names.machine : names.release);
}

// Variables are tried from strongest to weakest, and one set to an empty text counts as unset.
// LANGUAGE "de:en" gives "de"; ":en" has an empty first entry, so the search moves on to LC_ALL,
// LC_MESSAGES and LANG.
juce::String preferredLocale()
{
    // LANGUAGE lists preferences separated by colons; the LC_ variables name one locale.
    if (const char* list = std::getenv("LANGUAGE"); list != nullptr && *list != 0)
    {
        auto first = juce::String::fromUTF8(list).upToFirstOccurrenceOf(":", false, false);
        if (first.isNotEmpty()) return first;
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value != nullptr && *value != 0)
            return juce::String::fromUTF8(value);
    return {};
}

juce::String detectHostName()
{
    // Standalone is settled first because PluginHostType judges by the running executable, which
    // in that case is the program itself and not a host.
    if (juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone ||
        juce::JUCEApplicationBase::isStandaloneApp())
        return "standalone";
    return juce::PluginHostType().getHostDescription();
}

// An empty list can therefore mean the wrong thread as well as no screen, and
// makePlatformInfoEvent reports "0" displays in both cases.
std::vector<PlatformFacts::Display> listDisplays()
{
    std::vector<PlatformFacts::Display> list;
    // JUCE's desktop belongs to the message thread; elsewhere no display is listed.
    if (!juce::MessageManager::existsAndIsCurrentThread()) return list;
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        list.push_back({display.totalArea.getX(), display.totalArea.getY(), display.totalArea.getWidth(),
                        display.totalArea.getHeight(), display.scale, display.dpi});
    return list;
}
} // namespace

OperatingSystemVersion parseOperatingSystemVersion(const juce::String& release)
{
    OperatingSystemVersion version{};
    // Cutting at the first character that is neither digit nor dot drops the distribution suffix:
    // "6.1.0-13-amd64" becomes "6.1.0", then the tokens 6, 1 and 0.
    auto numbers =
        juce::StringArray::fromTokens(release.initialSectionContainingOnly("0123456789."), ".", "");
    // Major and minor are taken together or not at all, so "6" alone leaves all four numbers 0.
    // Further tokens are ignored: "6.1.55" gives 6.1.0.0.
    if (numbers.size() >= 2 && numbers[0].isNotEmpty() && numbers[1].isNotEmpty())
    {
        version[0] = numbers[0].getIntValue();
        version[1] = numbers[1].getIntValue();
    }
    return version;
}

OperatingSystemVersion getOperatingSystemVersion()
{
    return parseOperatingSystemVersion(kernelField(false));
}

juce::String formatOperatingSystemVersion(const OperatingSystemVersion& version)
{
    return juce::String::formatted("%d.%d.%d.%d", version[0], version[1], version[2], version[3]);
}

juce::String getOperatingSystemNameAndVersion()
{
    return juce::String(osName) + " " + formatOperatingSystemVersion(getOperatingSystemVersion());
}

// Only the machine and the first two version numbers are read from the facts. On x86_64 with
// kernel 6.1, version 2.3 of "App" gives "App/2.3 (X11; U; Linux x86_64 6_1_0)".
juce::String makeUserAgent(const juce::String& name, int major, int minor, const PlatformFacts& facts)
{
    juce::String text;
    text << name << juce::String::formatted("/%d.%d ", major, minor) << "("
         << "X11; "
         << "U; "
         << "Linux " << facts.machine << " "
         << juce::String::formatted("%d_%d_%d", facts.osVersion[0], facts.osVersion[1], 0) << ")";
    return text;
}

// Fills in just the two facts the other overload reads, which spares the display, host and CPU
// queries of readPlatformFacts.
juce::String makeUserAgent(const juce::String& name, int major, int minor)
{
    PlatformFacts facts;
    facts.machine = kernelField(true);
    facts.osVersion = getOperatingSystemVersion();
    return makeUserAgent(name, major, minor, facts);
}

juce::String languageTagFromLocale(const juce::String& locale)
{
    // The codeset and modifier go before the comparison, so "C.UTF-8" is recognised as "C" and
    // gives an empty tag.
    auto tag = locale.upToFirstOccurrenceOf(".", false, false).upToFirstOccurrenceOf("@", false, false);
    if (tag == "C" || tag == "POSIX") return {};
    return tag.replaceCharacter('_', '-');
}

juce::String cpuArchitectureName(const juce::String& machine)
{
    // The wildcard's "?" stands for one character, covering i386 to i686. An architecture outside
    // both families, such as "riscv64", passes through unchanged.
    if (machine == "x86_64" || machine == "amd64" || machine.matchesWildcard("i?86", false)) return "Intel";
    if (machine.startsWith("arm") || machine.startsWith("aarch64")) return "ARM";
    return machine;
}

// Positions come before sizes: a 1920 by 1080 screen to the right of an equal one starts
// "size='1920 0 1920 1080'". No displays give an empty text.
juce::String describeDisplays(const std::vector<PlatformFacts::Display>& displays)
{
    juce::StringArray entries;
    for (const auto& display : displays)
        entries.add("size='" + juce::String(display.x) + " " + juce::String(display.y) + " " +
                    juce::String(display.width) + " " + juce::String(display.height) +
                    "' scale=" + juce::String(display.scale) + " dpi=" + juce::String(display.dpi));
    return entries.joinIntoString(", ");
}

PlatformFacts readPlatformFacts()
{
    PlatformFacts facts;
    facts.osName = osName;
    facts.osVersion = getOperatingSystemVersion();
    facts.machine = kernelField(true);
    facts.hostName = detectHostName();
    facts.is64Bit = juce::SystemStats::isOperatingSystem64Bit();
    facts.displays = listDisplays();
    facts.language = languageTagFromLocale(preferredLocale());
    // The zone name is asked for at the epoch, a fixed instant, so it doesn't switch with daylight
    // saving during the year.
    facts.timeZone = juce::Time(0).getTimeZone();
    facts.logicalCpus = juce::SystemStats::getNumCpus();
    facts.physicalCpus = juce::SystemStats::getNumPhysicalCpus();
    facts.cpuSpeedMHz = juce::SystemStats::getCpuSpeedInMegahertz();
    facts.cpuVendor = juce::SystemStats::getCpuVendor();
    facts.cpuModel = juce::SystemStats::getCpuModel();
    facts.memoryMB = juce::SystemStats::getMemorySizeInMegabytes();
    return facts;
}

// Fields not assigned here, such as lib, device and deviceCode, keep the defaults of SessionInfo
// and are still sent by makeRequestBody.
PostHog::SessionInfo makeSessionInfo(const PlatformFacts& facts, const juce::String& productName,
                                     const juce::String& version, const juce::String& productId,
                                     int buildType)
{
    PostHog::SessionInfo info;
    info.application = productName;
    info.applicationVersion = version;
    info.applicationSku = productId;
    info.platform = facts.osName;
    info.platformVersion = formatOperatingSystemVersion(facts.osVersion);
    info.buildType = buildTypeName(buildType);
    return info;
}

Event makeSoftwareInfoEvent(const PlatformFacts& facts, const juce::String& wrapperType,
                            const juce::String& version)
{
    return Event("session.software_info")
        .with("host_name", facts.hostName)
        .with("wrapper_type", wrapperType)
        .with("bit_depth", facts.is64Bit ? "64" : "32")
        .with("app_version", version)
        .with("app_type", "release");
}

Event makePlatformInfoEvent(const PlatformFacts& facts)
{
    // Formatted once and used twice, so "os_version" and the end of "os_nameversion" agree.
    auto versionText = formatOperatingSystemVersion(facts.osVersion);
    return Event("session.platform_info")
        .with("os", facts.osName)
        .with("os_version", versionText)
        .with("os_nameversion", facts.osName + " " + versionText)
        .with("cpu_arch", cpuArchitectureName(facts.machine))
        .with("num_displays", juce::String(static_cast<int>(facts.displays.size())))
        .with("displays", describeDisplays(facts.displays))
        .with("language", facts.language)
        .with("timezone", facts.timeZone)
        .with("logical_cpus", juce::String(facts.logicalCpus))
        .with("physical_cpus", juce::String(facts.physicalCpus))
        .with("cpu_speed", juce::String(facts.cpuSpeedMHz) + " MHz")
        .with("cpu_vendor", facts.cpuVendor)
        .with("cpu_model", facts.cpuModel)
        .with("total_memory", juce::String(facts.memoryMB) + " MB");
}
} // namespace Analytics

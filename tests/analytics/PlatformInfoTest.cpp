// plume-sanitize: address
#include "analytics/PlatformInfo.h"
#include "tests/analytics/AnalyticsFakes.h"

#include <gtest/gtest.h>

using namespace Analytics;

// Checks the text functions of the platform code against fixed tables and made-up facts, where
// each expected string can be written out in full. The functions that read the running machine are
// checked only by bounds and text shapes, because their values differ from one host to the next.
// The start-up events are then built from the same facts, and their keys are compared as a joined
// text, which fixes their order as well as their names. The last two tests cover how an Event is
// printed and how it stores its properties.
TEST(PlatformInfo, UserAgentNamesProductAndOperatingSystem)
{
    auto facts = AnalyticsTest::fixedFacts();
    // Major 1 and minor 2 are joined to "X/1.2", and the system version 6.1.0 is written with
    // underscores as "6_1_0".
    EXPECT_EQ(makeUserAgent("X", 1, 2, facts), "X/1.2 (X11; U; Linux x86_64 6_1_0)");

    auto live = makeUserAgent("Plume Darur", 1, 1);
    EXPECT_TRUE(live.startsWith("Plume Darur/1.1 (X11; U; Linux ")) << live;
    // The third version number is set to 0 when the release text is parsed, so the ending holds
    // whatever kernel runs the test.
    EXPECT_TRUE(live.endsWith("_0)")) << live;
}

TEST(PlatformInfo, VersionTextsKeepOnlyMajorAndMinor)
{
    struct Case
    {
        const char* release;
        const char* text;
    };
    const Case cases[] = {
        {"14.2.1", "14.2.0.0"},
        {"6.1.0-13-amd64", "6.1.0.0"},
        {"5.15.153.1-microsoft-standard-WSL2", "5.15.0.0"},
        {"6", "0.0.0.0"},
        {"", "0.0.0.0"},
        {"unknown", "0.0.0.0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.release);
        EXPECT_EQ(formatOperatingSystemVersion(parseOperatingSystemVersion(c.release)), c.text);
    }

    auto live = getOperatingSystemVersion();
    // A release text that can't be parsed gives 0 here, so a major number above 0 shows that the
    // real one was read and understood.
    EXPECT_GT(live[0], 0);
    EXPECT_EQ(live[2], 0);
    EXPECT_EQ(live[3], 0);
    EXPECT_EQ(getOperatingSystemNameAndVersion(), "Linux " + formatOperatingSystemVersion(live));
}

TEST(PlatformInfo, BuildTypeNames)
{
    // Numbers outside 0 to 3, negative ones included, fall back to "unknown" and need no check by
    // the caller.
    const std::pair<int, const char*> cases[] = {{0, "debug"},   {1, "alpha"},   {2, "beta"},
                                                 {3, "release"}, {7, "unknown"}, {-1, "unknown"}};
    for (const auto& [number, name] : cases)
    {
        SCOPED_TRACE(number);
        EXPECT_EQ(buildTypeName(number), name);
    }
}

TEST(PlatformInfo, LanguageTagsAndProcessorNames)
{
    // The encoding and the modifier after it are cut off and the underscore becomes a hyphen. "C"
    // and "POSIX" name no language and give an empty tag, as does an empty locale.
    const std::pair<const char*, const char*> locales[] = {{"en_US.UTF-8", "en-US"},
                                                           {"de_CH.UTF-8@euro", "de-CH"},
                                                           {"fr", "fr"},
                                                           {"C", ""},
                                                           {"POSIX", ""},
                                                           {"", ""}};
    for (const auto& [locale, tag] : locales)
    {
        SCOPED_TRACE(locale);
        EXPECT_EQ(languageTagFromLocale(locale), tag);
    }
    // 32-bit and 64-bit machines of one family share a name. A machine of neither family keeps its
    // own text, as "riscv64" does.
    const std::pair<const char*, const char*> machines[] = {{"x86_64", "Intel"},
                                                            {"i686", "Intel"},
                                                            {"aarch64", "ARM"},
                                                            {"armv7l", "ARM"},
                                                            {"riscv64", "riscv64"}};
    for (const auto& [machine, name] : machines)
    {
        SCOPED_TRACE(machine);
        EXPECT_EQ(cpuArchitectureName(machine), name);
    }
}

TEST(PlatformInfo, SessionInfoTexts)
{
    auto info = makeSessionInfo(AnalyticsTest::fixedFacts(), "Plume Darur", "1.1.5", "plume-darur", 7);
    EXPECT_EQ(info.lib, "desktop");
    EXPECT_EQ(info.nameSpace, "plugins");
    EXPECT_EQ(info.application, "Plume Darur");
    EXPECT_EQ(info.applicationVersion, "1.1.5");
    EXPECT_EQ(info.applicationSku, "plume-darur");
    EXPECT_EQ(info.platform, "Linux");
    EXPECT_EQ(info.platformVersion, "6.1.0.0");
    EXPECT_TRUE(info.device.isEmpty());
    EXPECT_TRUE(info.deviceCode.isEmpty());
    EXPECT_EQ(info.buildType, "unknown");
}

TEST(PlatformInfo, StartUpEventsInTheirOrder)
{
    auto facts = AnalyticsTest::fixedFacts();
    auto software = makeSoftwareInfoEvent(facts, "VST3", "1.1.5");
    EXPECT_EQ(software.name, "session.software_info");
    EXPECT_EQ(software.properties.getAllKeys().joinIntoString(","),
              "host_name,wrapper_type,bit_depth,app_version,app_type");
    EXPECT_EQ(software.properties.getAllValues().joinIntoString(","), "Unknown,VST3,64,1.1.5,release");

    auto platform = makePlatformInfoEvent(facts);
    EXPECT_EQ(platform.name, "session.platform_info");
    EXPECT_EQ(platform.properties.getAllKeys().joinIntoString(","),
              "os,os_version,os_nameversion,cpu_arch,num_displays,displays,language,timezone,logical_cpus,"
              "physical_cpus,cpu_speed,cpu_vendor,cpu_model,total_memory");
    EXPECT_EQ(platform.properties["os_nameversion"], "Linux 6.1.0.0");
    EXPECT_EQ(platform.properties["cpu_arch"], "Intel");
    EXPECT_EQ(platform.properties["num_displays"], "2");
    // Each display lists x, y, width and height: the second starts at x = 1920, where the first,
    // 1920 wide, ends.
    EXPECT_EQ(platform.properties["displays"],
              "size='0 0 1920 1080' scale=1 dpi=96, size='1920 0 2560 1440' scale=2 dpi=192");
    EXPECT_EQ(platform.properties["cpu_speed"], "3200 MHz");
    EXPECT_EQ(platform.properties["total_memory"], "16384 MB");

    // The events are built anew from the facts at each call, so changing the facts here doesn't
    // touch the events made above.
    facts.displays.clear();
    facts.is64Bit = false;
    EXPECT_EQ(makePlatformInfoEvent(facts).properties["displays"], "");
    EXPECT_EQ(makePlatformInfoEvent(facts).properties["num_displays"], "0");
    EXPECT_EQ(makeSoftwareInfoEvent(facts, "VST3", "1").properties["bit_depth"], "32");
}

TEST(PlatformInfo, FactsComeFromThisMachine)
{
    auto facts = readPlatformFacts();
    EXPECT_EQ(facts.osName, "Linux");
    // An empty machine name or a zero count would mean that a read from the system failed.
    EXPECT_FALSE(facts.machine.isEmpty());
    EXPECT_GT(facts.logicalCpus, 0);
    EXPECT_GT(facts.memoryMB, 0);
    EXPECT_EQ(facts.hostName, "Unknown");
    EXPECT_TRUE(facts.displays.empty()) << "no message thread here, so no display is listed";
}

TEST(Event, DescriptionIsOneLine)
{
    EXPECT_EQ(describeEvent(Event("session.started")),
              "{  \"name\": \"session.started\",  \"params\": [  ]}");
    // Each parameter is followed by a comma, the last one too, so the text is meant for reading
    // and is not valid JSON.
    auto event = Event("error").with("description", "boom").with("isFatal", "false");
    EXPECT_EQ(describeEvent(event), "{  \"name\": \"error\",  \"params\": [    \"description\": \"boom\",    "
                                    "\"isFatal\": \"false\",  ]}");
}

TEST(Event, KeysIgnoreCaseAndKeepTheirPlace)
{
    // "FIRST" matches the existing "First": it replaces the value 1 with 3, but the key keeps its
    // first spelling and its place before "second".
    auto event = Event("e").with("First", "1").with("second", "2").with("FIRST", "3");
    EXPECT_EQ(event.properties.getAllKeys().joinIntoString(","), "First,second");
    EXPECT_EQ(event.properties.getAllValues().joinIntoString(","), "3,2");
}

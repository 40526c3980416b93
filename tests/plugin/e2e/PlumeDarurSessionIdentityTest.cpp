// A DAW's session of "Plume Darur.vst3" across days when its content is whole, missing (with or
// without the record of its last layout), cut short or overwritten: the host creates the plug-in,
// prepares it and hands over the saved state, saves, and reloads once the content is back. Every
// setting and every parameter identity the session used comes back exactly, and no save is ever
// the empty state.
#include "tests/plugin/e2e/BundleHost.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cfloat>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace
{
using namespace E2E;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr const char* automatedName = "Output Level";
/** The smallest engine state the demo kit saves is several kilobytes; the empty one is short. */
constexpr std::size_t emptyStateBytes = 1000;

/** What a host keys a parameter by: its place in the list and its VST3 ID. */
struct Identity
{
    int index = -1;
    juce::String id;
    bool operator==(const Identity& other) const { return index == other.index && id == other.id; }
};

juce::String idOf(juce::AudioProcessorParameter& parameter)
{
    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(&parameter);
    return hosted != nullptr ? hosted->getParameterID() : juce::String();
}

Identity identityOf(juce::AudioProcessorParameter* parameter)
{
    if (parameter == nullptr) return {};
    return {parameter->getParameterIndex(), idOf(*parameter)};
}

juce::AudioProcessorParameter* named(juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName(64) == name) return parameter;
    return nullptr;
}

/** The host's own bypass parameter, by the flag VST3 gives it. */
juce::AudioProcessorParameter* bypassOf(juce::AudioPluginInstance& plugin)
{
    if (auto* bypass = plugin.getBypassParameter()) return bypass;
    return named(plugin, "Bypass");
}

/** The engine state with the first floating-point member of a module's "pluginSettings" set
    to 1e39, a number past a float's range; its name goes to `member`. Empty when there is none. */
std::string withSettingPastTheFloatRange(const std::string& text, std::string& member)
{
    for (auto at = text.find("\"pluginSettings\":{"); at != std::string::npos;
         at = text.find("\"pluginSettings\":{", at + 1))
    {
        const auto end = text.find('}', at);
        for (auto colon = text.find("\":", at + 18); colon != std::string::npos && colon < end;
             colon = text.find("\":", colon + 2))
        {
            const auto valueAt = colon + 2;
            auto valueEnd = valueAt;
            while (valueEnd < text.size() && (std::isdigit(static_cast<unsigned char>(text[valueEnd])) ||
                                              text[valueEnd] == '-' || text[valueEnd] == '.'))
                ++valueEnd;
            const std::string value = text.substr(valueAt, valueEnd - valueAt);
            if (value.find('.') == std::string::npos || valueEnd - valueAt < 4) continue;
            const auto nameAt = text.rfind('"', colon - 1);
            member = text.substr(nameAt + 1, colon - nameAt - 1);
            std::string changed = text;
            changed.replace(valueAt, value.size(), "1e39" + std::string(value.size() - 4, ' '));
            return changed;
        }
    }
    return {};
}

/** The number a member of the text holds at its first place, as text. */
std::string memberValue(const std::string& text, const std::string& member)
{
    const auto at = text.find("\"" + member + "\":");
    if (at == std::string::npos) return {};
    const auto from = at + member.size() + 3;
    const auto to = text.find_first_of(",\n}", from);
    return text.substr(from, to - from);
}

class PlumeDarurSessionIdentityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(installFolder);
        ASSERT_TRUE(installContent());
    }

    bool installContent()
    {
        std::error_code error;
        return std::filesystem::copy_file(demoContentPath(), installFolder / "data.zodod",
                                          std::filesystem::copy_options::overwrite_existing, error);
    }

    std::unique_ptr<juce::AudioPluginInstance> create()
    {
        juce::String error;
        auto plugin = host->create(rate, blockSize, error);
        EXPECT_NE(plugin, nullptr) << error;
        return plugin;
    }

    /** The DAW's order: create, prepare (the host's create does both), then the saved state. */
    std::unique_ptr<juce::AudioPluginInstance> reopen(const juce::MemoryBlock& state)
    {
        auto plugin = create();
        if (plugin != nullptr) plugin->setStateInformation(state.getData(), int(state.getSize()));
        return plugin;
    }

    TestSupport::TempFolder home;
    TestSupport::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
    std::filesystem::path installFolder = home.path() / "Fenwright" / "Plume Darur";
    std::unique_ptr<BundleHost> host;
};

TEST_F(PlumeDarurSessionIdentityTest, EverySettingAndParameterIdentityComesBackWhateverTheContent)
{
    host = std::make_unique<BundleHost>();

    // The session, saved on a day the content was whole: an automated "Output Level" at a value
    // no preset gives.
    juce::MemoryBlock automated;
    Identity level;
    Identity bypass;
    float levelValue = 0.0f;
    juce::String version;
    juce::AudioProcessor::BusesLayout buses;
    {
        auto plugin = create();
        ASSERT_NE(plugin, nullptr);
        auto* parameter = named(*plugin, automatedName);
        ASSERT_NE(parameter, nullptr);
        parameter->setValueNotifyingHost(0.37f);
        levelValue = parameter->getValue();
        level = identityOf(parameter);
        bypass = identityOf(bypassOf(*plugin));
        ASSERT_FALSE(bypass.id.isEmpty());
        ASSERT_NE(bypass.id, level.id);
        version = plugin->getPluginDescription().version;
        buses = plugin->getBusesLayout();
        automated = stateOf(*plugin);
    }
    std::string member;
    const std::string pastRange = withSettingPastTheFloatRange(engineStateOf(automated), member);
    ASSERT_FALSE(pastRange.empty()) << "no floating-point setting in the demo's state";
    const juce::MemoryBlock outOfRange = withEngineState(automated, pastRange);
    ASSERT_FALSE(outOfRange.isEmpty());

    // What each session is once read with the content whole: the reference every later save
    // comes back to.
    struct Session
    {
        const char* name;
        const juce::MemoryBlock* state;
        std::string reference;
    };
    Session sessions[] = {{"automation of a named parameter", &automated, {}},
                          {"a setting past the float range", &outOfRange, {}}};
    for (auto& session : sessions)
    {
        auto plugin = reopen(*session.state);
        ASSERT_NE(plugin, nullptr);
        session.reference = engineStateOf(stateOf(*plugin));
        ASSERT_GT(session.reference.size(), emptyStateBytes) << session.name;
    }
    // The setting past the range is held to the largest float, and saved as such.
    EXPECT_EQ(std::strtod(memberValue(sessions[1].reference, member).c_str(), nullptr), double(FLT_MAX))
        << member;
    const auto record = installFolder / "lastLayout.json";
    ASSERT_TRUE(std::filesystem::exists(record));
    const std::string recordText = [&]
    {
        std::ifstream in(record, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();

    struct Day
    {
        const char* name;
        std::function<void()> damage;
    };
    const auto container = installFolder / "data.zodod";
    const Day days[] = {
        {"content whole", [] {}},
        {"content missing, its layout recorded", [&] { std::filesystem::remove(container); }},
        {"content missing, no record",
         [&]
         {
             std::filesystem::remove(container);
             std::filesystem::remove(record);
         }},
        // Cut where the kit's own description is gone, and where only some of its samples are.
        {"content cut short before its kit",
         [&] { std::filesystem::resize_file(container, std::filesystem::file_size(container) / 64); }},
        {"content cut short in its samples",
         [&] { std::filesystem::resize_file(container, std::filesystem::file_size(container) / 2); }},
        {"content of random bytes", [&] { writeRandomBytes(container, 256 * 1024, 157); }},
    };
    for (const Day& day : days)
    {
        for (const Session& session : sessions)
        {
            SCOPED_TRACE(std::string(day.name) + " x " + session.name);
            ASSERT_TRUE(installContent());
            std::ofstream(record, std::ios::binary | std::ios::trunc) << recordText;
            day.damage();

            juce::MemoryBlock savedThatDay;
            {
                auto plugin = reopen(*session.state);
                ASSERT_NE(plugin, nullptr);
                // The lanes the session holds still name the same parameters.
                auto& parameters = plugin->getParameters();
                ASSERT_GT(parameters.size(), level.index);
                EXPECT_EQ(identityOf(parameters[level.index]), level);
                EXPECT_EQ(identityOf(bypassOf(*plugin)).id, bypass.id);
                EXPECT_NE(identityOf(bypassOf(*plugin)).index, level.index);
                // Nor do the version and the buses the host was shown change.
                EXPECT_EQ(plugin->getPluginDescription().version, version);
                EXPECT_TRUE(plugin->getBusesLayout() == buses);
                savedThatDay = stateOf(*plugin);
                EXPECT_GT(engineStateOf(savedThatDay).size(), emptyStateBytes) << "the save of that day";
                // A state the plug-in could not apply goes back to the host byte for byte, under
                // the same unique id, so that a host comparing its saves sees no change.
                if (&day != &days[0])
                    EXPECT_TRUE(savedThatDay == *session.state) << "the host's bytes changed that day";
            }

            // The content is back: the session reads as it did on the day it was saved.
            ASSERT_TRUE(installContent());
            auto plugin = reopen(savedThatDay);
            ASSERT_NE(plugin, nullptr);
            EXPECT_EQ(identityOf(named(*plugin, automatedName)), level);
            EXPECT_EQ(identityOf(bypassOf(*plugin)), bypass);
            if (session.state == &automated) EXPECT_EQ(named(*plugin, automatedName)->getValue(), levelValue);
            const std::string back = engineStateOf(stateOf(*plugin));
            EXPECT_GT(back.size(), emptyStateBytes);
            EXPECT_TRUE(back == session.reference) << "the settings differ once the content is back";
        }
    }
}
} // namespace

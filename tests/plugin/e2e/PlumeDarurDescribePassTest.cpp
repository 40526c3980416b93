// "Plume Darur.vst3" made after a host's describe pass: the engine the describing instance built
// and left unchanged serves the first instance, which is in every way the instance a freshly built
// engine gives; once what the engine read from disk has changed meanwhile, it does not serve.
#include "tests/plugin/e2e/BundleHost.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
using namespace E2E;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** What a host keeps of an instance: its description, buses, parameters and state. */
struct Seen
{
    juce::String name;
    int uniqueId = 0;
    juce::String version;
    juce::AudioProcessor::BusesLayout buses;
    std::vector<juce::String> parameters;
    std::string engineState;
};

Seen seen(juce::AudioPluginInstance& plugin)
{
    Seen s;
    const auto description = plugin.getPluginDescription();
    s.name = description.name;
    s.uniqueId = description.uniqueId;
    s.version = description.version;
    s.buses = plugin.getBusesLayout();
    for (auto* parameter : plugin.getParameters())
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter);
        s.parameters.push_back((hosted != nullptr ? hosted->getParameterID() : juce::String()) + " " +
                               parameter->getName(64) + " " + juce::String(parameter->getDefaultValue()) +
                               " " + juce::String(parameter->getValue()));
    }
    s.engineState = engineStateOf(stateOf(plugin));
    return s;
}

void expectSame(const Seen& a, const Seen& b)
{
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.uniqueId, b.uniqueId);
    EXPECT_EQ(a.version, b.version);
    EXPECT_TRUE(a.buses == b.buses);
    EXPECT_EQ(a.parameters, b.parameters);
    EXPECT_TRUE(a.engineState == b.engineState) << "the engine states differ";
}

class PlumeDarurDescribePassTest : public ::testing::Test
{
protected:
    Seen make()
    {
        juce::String error;
        auto plugin = host.create(rate, blockSize, error);
        EXPECT_NE(plugin, nullptr) << error;
        return plugin != nullptr ? seen(*plugin) : Seen{};
    }

    // A missing content's alert goes to stderr, without a display.
    TestSupport::ScopedEnv noDisplay{"DISPLAY", nullptr};
    InstalledDemoContent content;
    // Describes the bundle: makes an instance and closes it.
    BundleHost host;
};

TEST_F(PlumeDarurDescribePassTest, TheFirstInstanceIsTheOneAFreshEngineGives)
{
    const Seen first = make();
    ASSERT_FALSE(first.parameters.empty());
    EXPECT_FALSE(first.engineState.empty());
    // The first instance was prepared: the second builds an engine of its own.
    const Seen second = make();
    expectSame(first, second);
}

TEST_F(PlumeDarurDescribePassTest, AContentGoneSinceTheDescribePassIsMissedByTheFirstInstance)
{
    ASSERT_TRUE(std::filesystem::remove(content.installFolder() / "data.zodod"));
    std::filesystem::remove(content.installFolder() / "lastLayout.json");
    const Seen first = make();
    // Without content or a record the plug-in declares stand-ins, many more than the content's.
    EXPECT_GT(first.parameters.size(), size_t(declaredParameters().size()) + 1);
    const Seen second = make();
    expectSame(first, second);
}
} // namespace

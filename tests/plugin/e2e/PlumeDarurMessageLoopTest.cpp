// What the engine does on the message thread happens inside "Plume Darur.vst3": its timers tick in
// JUCE's message loop, so parked chunks, content script timers, module script text and tempo
// changes arrive with no further call from the host.
// plume-libs: plume_plugin plume_plugin_bridge
#include "tests/plugin/e2e/BundleHost.h"

#include "engine/PluginEvents.h"
#include "engine/instrument/ReruInstrument.h"
#include "plugin/EngineVst.h"
#include "plugin/PlumeDarur.h"
#include "plugin/bridge/JuceMessageThread.h"
#include "plugin/bridge/VELMVSTPluginFormat.h"
#include "tools/RenderHost/RenderPlayHead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace E2E;
using namespace std::chrono_literals;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** A ceiling for the work of a few timer ticks on a machine that is busy with other things. */
constexpr auto aFewTicks = 3000ms;

void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/** The demo content with a script that starts a timer and a sampler that carries script text. */
bool addScripts(const std::filesystem::path& source)
{
    writeText(source / "scripts" / "timer.js",
              "plugin.createTimer(\"plugin.stash = 'the timer ran'; ''\", 0);\n");
    const auto preset = source / "presets" / "Init.velmp";
    std::ifstream in(preset, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string sampler = "\"path\":\"@Sampler\",";
    const auto at = text.find(sampler);
    if (at == std::string::npos) return false;
    text.insert(at + sampler.size(), "\"js\":\"plugin.programName = 'the js ran';\",");
    writeText(preset, text);
    return true;
}

class PlumeDarurMessageLoopTest : public ::testing::Test
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> create()
    {
        juce::String error;
        auto plugin = host.create(rate, blockSize, error);
        EXPECT_NE(plugin, nullptr) << error;
        return plugin;
    }

    static std::string engineState(juce::AudioPluginInstance& plugin)
    {
        return engineStateOf(stateOf(plugin));
    }

    ChangedDemoContent content{&addScripts};
    BundleHost host;
};

TEST_F(PlumeDarurMessageLoopTest, ContentScriptTimersAndModuleScriptTextRunWithNoHostCall)
{
    ASSERT_TRUE(content.isInstalled());
    auto plugin = create();
    ASSERT_NE(plugin, nullptr);
    // Both are queued for the message loop while the instance opens; nothing but the loop runs them.
    EXPECT_TRUE(dispatchUntil(
        [&]
        {
            const auto text = engineState(*plugin);
            return text.find("\"stash\":\"the timer ran\"") != std::string::npos &&
                   text.find("\"programName\":\"the js ran\"") != std::string::npos;
        },
        aFewTicks))
        << engineState(*plugin);
}

using PlumeDarurChunkThreadTest = BundleTest;

TEST_F(PlumeDarurChunkThreadTest, AChunkSetFromAnotherThreadIsAppliedWithin100Ms)
{
    auto plugin = create(rate, blockSize);
    ASSERT_NE(plugin, nullptr);
    const auto state = stateOf(*plugin);
    std::string text = engineStateOf(state);
    const std::string name = "\"programName\":\"Init\"";
    const auto at = text.find(name);
    ASSERT_NE(at, std::string::npos) << text;
    // A name no longer than the one it replaces keeps every size in the host state right.
    text.replace(at, name.size(), "\"programName\":\"Wk\"");
    const auto changed = withEngineState(state, text);
    ASSERT_GT(changed.getSize(), 0u);

    // JUCE's hosting holds its own message lock for the call, so the host's loop keeps running
    // while the worker sets the state, as a host's does.
    std::atomic<bool> set{false};
    std::thread worker(
        [&]
        {
            plugin->setStateInformation(changed.getData(), int(changed.getSize()));
            set = true;
        });
    const bool returned = dispatchUntil([&] { return set.load(); }, aFewTicks);
    worker.join();
    ASSERT_TRUE(returned);
    // The time the host's loop takes to apply it, without the test's own reads of the state: each
    // read saves the whole state, a few milliseconds that a loaded two-core machine can stretch
    // past the window by itself.
    const auto from = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration reading{};
    const auto applied = [&]
    {
        const auto readFrom = std::chrono::steady_clock::now();
        const bool found =
            engineStateOf(stateOf(*plugin)).find("\"programName\":\"Wk\"") != std::string::npos;
        reading += std::chrono::steady_clock::now() - readFrom;
        return found;
    };
    EXPECT_TRUE(dispatchUntil(applied, aFewTicks));
    EXPECT_LT(std::chrono::steady_clock::now() - from - reading, 100ms);
}

/** The engine in this process behind the host bridge, with the bundle's message thread: what the
    bundle does, where the test can reach the engine's event hub. */
TEST(PlumeDarurBridgeMessageLoopTest, AHostTempoChangeReachesATempoSubscriberOnTheMessageThread)
{
    InstalledDemoContent content;
    ASSERT_TRUE(content.isInstalled());
    juce::ScopedJuceInitialiser_GUI runtime;
    Reru::useJuceMessageThread();
    auto plugin = juce::VELMVSTPluginFormat::createCustomVSTFromMainCall(
        reinterpret_cast<void*>(&Reru::entryPoint_detailsFromJsonFiles), blockSize, {}, "KELP1", rate);
    ASSERT_NE(plugin, nullptr);
    struct EffectOf : juce::ExtensionsVisitor
    {
        AEffect* effect = nullptr;
        void visitVSTClient(const VSTClient& client) override { effect = client.getAEffectPtr(); }
    } found;
    plugin->getExtensions(found);
    AEffect* effect = found.effect;
    ASSERT_NE(effect, nullptr);
    auto& engine = dynamic_cast<Reru::EngineVst&>(*AudioEffect::fromAeffect(effect));

    std::vector<float> heard;
    bool heardOnMessageThread = true;
    engine.getHub().tempoChanged.connect(
        [&](float bpm)
        {
            heard.push_back(bpm);
            heardOnMessageThread = heardOnMessageThread && juce::MessageManager::existsAndIsCurrentThread();
        });

    plugin->prepareToPlay(rate, blockSize);
    juce::AudioBuffer<float> buffer(plugin->getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    const auto playAt = [&](double bpm)
    {
        // The audio thread of a host: the tempo comes with the block.
        std::thread audio(
            [&]
            {
                RenderHost::RenderPlayHead playHead(rate, bpm);
                plugin->setPlayHead(&playHead);
                for (int i = 0; i < 4; ++i)
                {
                    buffer.clear();
                    plugin->processBlock(buffer, midi);
                }
                plugin->setPlayHead(nullptr);
            });
        audio.join();
    };
    playAt(120.0);
    ASSERT_TRUE(dispatchUntil([&] { return !heard.empty() && heard.back() == 120.0f; }, aFewTicks));
    playAt(128.0);
    EXPECT_TRUE(dispatchUntil([&] { return heard.back() == 128.0f; }, aFewTicks));
    EXPECT_TRUE(heardOnMessageThread);
    plugin->releaseResources();
}
} // namespace

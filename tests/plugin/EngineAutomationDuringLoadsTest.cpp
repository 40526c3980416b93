// Host automation while the message thread loads presets and states: writes never reach a module
// that is being rebuilt, and a write that arrives during a load lands when the load ends.
// plume-sanitize: thread
#include "engine/PluginEvents.h"
#include "engine/instrument/ReruInstrument.h"
#include "framework/modules/InternalPlugin.h"
#include "framework/threads/MainTimer.h"
#include "plugin/EngineVst.h"
#include "plugin/PlumeDarur.h"
#include "tests/plugin/EngineTestSupport.h"
#include "tests/support/InstalledContent.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using namespace EngineTests;

namespace
{
constexpr int blockSize = 256;

/** Where each demo host parameter lands: its module and the module's parameter, which moves in
    steps of 1/steps (0: continuous). */
struct Target
{
    const char* uid;
    int parameter;
    int steps = 0;

    float moduleValueOf(float host) const
    {
        return steps == 0 ? host : std::trunc(host * float(steps) + 0.5f) / float(steps);
    }
};
// In the order of the demo's "parameters.json": output level and pan, kit level, tuning and decay,
// the effects send, the reverb's and the delay's mix.
constexpr std::array<Target, 8> demoTargets = {
    Target{"instrument", 0}, Target{"instrument", 1}, Target{"drums", 3},  Target{"sampler", 5, 24},
    Target{"kitMacro", 7},   Target{"send", 5},       Target{"plate", 18}, Target{"echo", 13}};

class EngineAutomationDuringLoadsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::string(PLUME_DEMO_CONTENT).empty()) GTEST_SKIP() << "no packed demo content in this build";
        ASSERT_TRUE(content.isInstalled());
        effect = Reru::entryPoint_detailsFromJsonFiles(host.callback());
        ASSERT_NE(effect, nullptr);
        startProcessing(effect, 48000.0f, blockSize);
        ASSERT_EQ(static_cast<std::size_t>(effect->numParams), demoTargets.size());
    }
    void TearDown() override { stopAndClose(effect); }

    Reru::EngineVst& engine() const
    {
        return dynamic_cast<Reru::EngineVst&>(*AudioEffect::fromAeffect(effect));
    }

    float moduleValue(std::size_t index) const
    {
        Vuvazi::InternalPlugin* module = engine().findPlugin(demoTargets[index].uid);
        return module != nullptr ? module->getParameter(demoTargets[index].parameter) : -1.0f;
    }

    std::string chunk() const
    {
        void* data = nullptr;
        const auto size = dispatch(effect, effGetChunk, 0, 0, &data);
        return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
    }

    void setChunk(std::string& text) const
    {
        dispatch(effect, effSetChunk, 0, static_cast<VstIntPtr>(text.size()), text.data());
    }

    TestSupport::InstalledContent content{PLUME_DEMO_CONTENT};
    TestSupport::ScriptedHost host;
    AEffect* effect = nullptr;
};

TEST_F(EngineAutomationDuringLoadsTest, WritesFromAnotherThreadDuringLoadsNeverRaceAndAllLand)
{
    std::string state = chunk();
    std::atomic<bool> stop{false};
    std::array<std::atomic<float>, demoTargets.size()> lastWritten{};

    // A host's automation: every parameter, over and over, from its own thread.
    std::thread automation(
        [&]
        {
            for (int round = 0; !stop.load(); ++round)
                for (std::size_t i = 0; i < demoTargets.size(); ++i)
                {
                    const float value =
                        static_cast<float>((round * 7 + static_cast<int>(i) * 3) % 101) / 100.0f;
                    effect->setParameter(effect, static_cast<VstInt32>(i), value);
                    lastWritten[i].store(value);
                }
        });
    // A host's audio thread, rendering all along.
    std::thread audio(
        [&]
        {
            std::vector<float> left(blockSize), right(blockSize);
            float* outputs[] = {left.data(), right.data()};
            while (!stop.load())
                effect->processReplacing(effect, nullptr, outputs, blockSize);
        });

    for (int i = 0; i < 24; ++i)
    {
        if (i % 2 == 0)
            engine().loadPreset("Init.velmp", nullptr, false);
        else
            setChunk(state);
    }
    stop.store(true);
    automation.join();
    audio.join();
    // What was parked after the last load's end goes in at the next timer tick.
    engine().getMainTimer()->tick();

    for (std::size_t i = 0; i < demoTargets.size(); ++i)
    {
        SCOPED_TRACE(demoTargets[i].uid + std::string(" ") + std::to_string(demoTargets[i].parameter));
        const float stored = effect->getParameter(effect, static_cast<VstInt32>(i));
        // The host reads what the module holds: no write lost and no stale value left.
        EXPECT_EQ(demoTargets[i].moduleValueOf(stored), moduleValue(i));
        EXPECT_FALSE(engine().areHostParametersHeld());
    }
}

TEST_F(EngineAutomationDuringLoadsTest, AWriteThatArrivesDuringALoadLandsWhenTheLoadEnds)
{
    std::string state = chunk();
    struct Case
    {
        const char* name;
        bool preset;
    };
    for (const Case c : {Case{"a preset", true}, Case{"a state", false}})
    {
        SCOPED_TRACE(c.name);
        bool wroteDuringLoad = false;
        float heldDuringLoad = -1.0f;
        picoevents::ScopedCallbacksHolder listening;
        engine().getHub().stateTransfer.connectScoped(
            listening,
            [&](bool starting)
            {
                if (!starting || wroteDuringLoad) return;
                wroteDuringLoad = true;
                // The modules are about to be rebuilt: the write waits instead of reaching them.
                std::thread([&] { effect->setParameter(effect, 2, 0.3f); }).join();
                std::thread([&] { effect->setParameter(effect, 2, 0.35f); }).join();
                heldDuringLoad = moduleValue(2);
            });
        effect->setParameter(effect, 2, 0.9f);
        if (c.preset)
            engine().loadPreset("Init.velmp", nullptr, false);
        else
            setChunk(state);

        ASSERT_TRUE(wroteDuringLoad);
        EXPECT_EQ(heldDuringLoad, 0.9f);
        // The newest write, after the load's own values.
        EXPECT_EQ(moduleValue(2), 0.35f);
        EXPECT_EQ(effect->getParameter(effect, 2), 0.35f);
    }
}

TEST_F(EngineAutomationDuringLoadsTest, AHostValueThatIsNotANumberOrOutOfRangeIsNeverHandedBack)
{
    struct Case
    {
        float written;
        float readBack;
    };
    effect->setParameter(effect, 0, 0.4f);
    for (const Case c : {Case{NAN, 0.4f}, Case{1.7f, 1.0f}, Case{-0.5f, 0.0f}, Case{INFINITY, 1.0f}})
    {
        SCOPED_TRACE(c.written);
        effect->setParameter(effect, 0, c.written);
        EXPECT_EQ(effect->getParameter(effect, 0), c.readBack);
        EXPECT_EQ(moduleValue(0), c.readBack);
    }
}
} // namespace

// plume-sanitize: thread
// plume-libs: plume_allocation_counter
#include "content/ParametersDefinition.h"

#include "tests/content/ParameterTestModules.h"
#include "tests/support/AlertRecorder.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace
{
using ContentTests::TestModules;

const char* const definitionText = R"({"p":[
    {"id":"trig","fl":1,"tr":true,"m":{"t":"amp","p":0}},
    {"id":"gain","m":[{"t":"amp","p":1,"x1":0.5},{"t":"lfo","ml":0,"p":4}],"pa":[2]},
    {"id":"tone","m":{"t":"filter","p":2}},
    {"id":"macro","M":["gain","tone"]},
    {"id":"late","m":{"t":"filter","p":3}}],
  "pr":[{"src":"gain","dst":"tone","mode":258,"delay":1},{"src":"macro","dst":"late","mode":3}]})";

/** Host-side actions that only count, as the engine's would only queue. */
struct CountingActions : Reru::ScheduledLinkActions
{
    std::atomic<int> calls{0};
    void parameterRefreshed(int, float) override { ++calls; }
    void reportValueToHost(int, float) override { ++calls; }
    void requestHostDisplayRefresh() override { ++calls; }
    void sendHostEditGesture(int) override { ++calls; }
};

class MappingOnTheAudioThread : public testing::Test
{
protected:
    TestSupport::AlertRecorder alerts;
    TestModules modules;
    Reru::ParametersDefinition definition;
    Reru::HostParameterValues values;
    CountingActions actions;

    void SetUp() override
    {
        modules.add("amp");
        modules.add("filter");
        modules.addModulator("lfo", 1);
        definition.init(definitionText);
        values.resize(static_cast<std::size_t>(definition.count()));
        definition.resetRuntimeState(modules);
        ASSERT_EQ(alerts.count(), 0u);
    }

    void controlTick()
    {
        definition.runScheduledLinks(modules, values, actions);
        definition.processTriggers();
    }
};

TEST_F(MappingOnTheAudioThread, AppliesWithoutAllocating)
{
    // One pass first, as the engine runs after its first state load.
    for (int i = 0; i < definition.count(); ++i)
        definition.applyParameter(modules, values, i, 0.6f);
    controlTick();

    const long before = TestSupport::allocationCount();
    for (int round = 0; round < 100; ++round)
    {
        for (int i = 0; i < definition.count(); ++i)
            definition.applyParameter(modules, values, i, static_cast<float>(round % 10) / 9.0f);
        controlTick();
        controlTick();
    }
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
    EXPECT_GT(actions.calls.load(), 0);
}

TEST_F(MappingOnTheAudioThread, HostWritesTicksAndIdleRunTogether)
{
    std::atomic<bool> running{true};
    std::thread audio(
        [&]
        {
            for (int round = 0; round < 3000; ++round)
            {
                for (int i = 0; i < 4; ++i)
                    definition.applyParameter(modules, values, i, static_cast<float>(round % 7) / 6.0f);
                (void)definition.isAutomatable(round % 5);
                controlTick();
            }
            running = false;
        });

    int drained = 0;
    do
    {
        definition.takeChangedParameters([&](int) { ++drained; });
        definition.takeFiredTriggers([&](int index)
                                     { definition.applyParameter(modules, values, index, 0.0f); });
        (void)definition.getDisplayText(modules, values, 2, -1.0f);
        definition.setAutomatable(4, drained % 2 == 0);
        definition.beginEdit(modules, 3);
        definition.endEdit(modules, 3);
    } while (running.load());
    audio.join();
    // Whatever the audio thread changed last is still there for the next idle.
    definition.takeChangedParameters([&](int) { ++drained; });
    EXPECT_GT(drained, 0);
}
} // namespace

// plume-sanitize: address
// plume-libs: plume_allocation_counter
// The panel-preset control loads the target's panel preset that "Preset" names: at once on the
// message thread, later when set elsewhere; it follows its target's uid and forgets a deleted one;
// a restored "Preset" loads nothing. Both utilities are made by key, by a state and by a script,
// and automating them while the instrument renders allocates nothing.
#include "tests/modules/modulators/UtilityRig.h"

#include "tests/engine/AudioPathFixture.h"
#include "tests/engine/ScriptFixture.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using Reru::ReruPanelPresetControl;

namespace
{
/** Gives the control a saved target uid and resolves it as a state read does. */
void bind(ReruPanelPresetControl* control, Reru::ReruInstrument& instrument,
          const picojson::value& targetPlugin)
{
    // The control's full state is written first and only the target replaced, so reading it back
    // leaves the other values as they were.
    picojson::value state;
    control->writeState(state);
    state.get<picojson::object>()["targetPlugin"] = targetPlugin;
    control->readState(state);
    // Reading the state only stores the uid; the pointer to the module is found during this
    // refresh. Without it getTarget() would still be null.
    instrument.refreshAllModules();
}

std::string savedTarget(ReruPanelPresetControl* control)
{
    // Goes through the written state, so it shows what a save would hold and not what the control
    // has in memory. "(none)" means that the key is absent, which differs from an empty uid.
    picojson::value state;
    control->writeState(state);
    const auto& object = state.get<picojson::object>();
    const auto found = object.find("targetPlugin");
    return found == object.end() ? "(none)" : found->second.to_str();
}

// Gives each test a control already bound to gain. Parameter 3 of gain serves as the probe: the
// presets set it to 0.25, 0.5 or 0.75, so its value tells which one was loaded last.
struct PanelPreset : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_NE(control, nullptr);
        bind(control, instrument, picojson::value("gain"));
        ASSERT_EQ(control->getTarget(), rig.gain);
        // Zero is the value of no preset here, so a probe still at zero proves that nothing was
        // loaded.
        rig.gain->setParameter(3, 0.0f);
    }

    // The rig stands first because the reference and the control below are both taken from it.
    UtilityTest::UtilityRig rig;
    Reru::ReruInstrument& instrument = *rig.setup.instrument;
    ReruPanelPresetControl* control = rig.addUtility<ReruPanelPresetControl>("lppres", "presets");
};

TEST_F(PanelPreset, EachValueShowsAndLoadsItsPreset)
{
    ASSERT_EQ(control->getPresetNames(), (std::vector<std::string>{"Bright", "Dark", "Warm"}));
    struct Case
    {
        float value;
        const char* name;
        float loaded;
    };
    // The results agree with rounding the value times the last index: with three names 0.3 gives
    // 0.6, "Dark", and 0.75 gives 1.5, "Warm". Values outside 0 to 1 land on the first or last
    // name.
    const Case cases[] = {{0.0f, "Bright", 0.25f}, {0.3f, "Dark", 0.5f},    {0.75f, "Warm", 0.75f},
                          {1.0f, "Warm", 0.75f},   {0.1f, "Bright", 0.25f}, {1.5f, "Warm", 0.75f},
                          {-1.0f, "Bright", 0.25f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(control->getParameterDisplay(3, c.value), c.name);
        control->setParameter(3, c.value); // on the message thread: loaded before the value is stored
        EXPECT_FLOAT_EQ(rig.gain->getParameter(3), c.loaded);
    }
    EXPECT_EQ(control->getParameterName(3), "Preset");
    // "Preset" at index 3 is the last of the four parameters.
    EXPECT_EQ(control->getNumParameters(), 4);
}

TEST_F(PanelPreset, ChangesFromTheAudioThreadLoadLaterTheNewestValue)
{
    std::thread audio(
        [this]
        {
            control->setParameter(3, 0.3f);
            control->setParameter(3, 0.75f);
        });
    audio.join();
    // The parameter itself changes at once, even off the message thread; only the load waits.
    EXPECT_FLOAT_EQ(control->getParameter(3), 0.75f);
    EXPECT_FLOAT_EQ(rig.gain->getParameter(3), 0.0f);
    // Two changes leave one pending load, which picks its preset when it runs. So 0.75 is loaded,
    // not the 0.3 that was set first.
    EXPECT_EQ(rig.globalEvents.getQueue().getPendingCount(), 1u);
    rig.globalEvents.getQueue().dispatch();
    EXPECT_FLOAT_EQ(rig.gain->getParameter(3), 0.75f);
}

TEST_F(PanelPreset, TheControlFollowsItsTargetAndForgetsADeletedOne)
{
    // A rename of the target must reach the saved uid too, or the next restore would look for a
    // name that is gone.
    ASSERT_TRUE(rig.gain->setUid("amp"));
    EXPECT_EQ(savedTarget(control), "amp");
    control->setParameter(3, 0.3f);
    // The presets still load after the rename: 0.3 picks "Dark", which sets 0.5.
    EXPECT_FLOAT_EQ(rig.gain->getParameter(3), 0.5f);

    // The deletion goes by the new uid. Afterwards the pointer, the saved key and the preset names
    // must all be gone.
    rig.setup.hub.deleteModule.fire("amp");
    EXPECT_EQ(control->getTarget(), nullptr);
    EXPECT_EQ(savedTarget(control), "(none)");
    EXPECT_EQ(control->getNumPresets(), 0);
    // Without a target there is nothing to load into, so this must pass without touching the
    // deleted module.
    control->setParameter(3, 1.0f);
    EXPECT_EQ(control->getParameterDisplay(3, 1.0f), "");
}

TEST_F(PanelPreset, ARestoredPresetLoadsNothing)
{
    // 0.1 is set by none of the presets, so a load during the restore would be seen.
    rig.gain->setParameter(3, 0.1f);
    picojson::value state;
    control->writeState(state);
    // The fourth entry is index 3, "Preset". At 1.0 it names "Warm", which would move the probe to
    // 0.75 if it were loaded.
    state.get<picojson::object>()["parameters"] = picojson::value(picojson::array{
        picojson::value(1.0), picojson::value(0.0), picojson::value(0.0), picojson::value(1.0)});
    EXPECT_TRUE(control->readState(state));
    // Reading a state drops the resolved target until the refresh finds it again, so nobody should
    // count on getTarget() in between.
    EXPECT_EQ(control->getTarget(), nullptr);
    instrument.refreshAllModules();
    EXPECT_EQ(control->getTarget(), rig.gain);
    EXPECT_FLOAT_EQ(control->getParameter(3), 1.0f);
    EXPECT_FLOAT_EQ(rig.gain->getParameter(3), 0.1f);
}

TEST_F(PanelPreset, SavedTargetsThatNameNothingAreForgotten)
{
    struct Case
    {
        picojson::value targetPlugin;
        const char* saved;
    };
    // A uid without a module, a value that is no string, and a good one last, which shows that the
    // control can be bound again after the bad ones.
    const Case cases[] = {{picojson::value("nobody"), "(none)"},
                          {picojson::value(5.0), "(none)"},
                          {picojson::value("gain"), "gain"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.targetPlugin.serialize());
        bind(control, instrument, c.targetPlugin);
        EXPECT_EQ(savedTarget(control), c.saved);
        // The stored uid is cleared as well, not only the pointer, so a module that later takes
        // the name "nobody" is not picked up by surprise.
        EXPECT_EQ(control->getTargetUid().empty(), std::string(c.saved) == "(none)");
    }
}

TEST_F(PanelPreset, AControlDeletedWithALoadPendingIsNotTouched)
{
    std::thread audio([this] { control->setParameter(3, 1.0f); });
    audio.join();
    ASSERT_EQ(rig.globalEvents.getQueue().getPendingCount(), 1u);
    // The control goes while its load is still queued. Had the load run, "Warm" would have set the
    // probe to 0.75.
    instrument.removeModuleByUid("presets");
    control = nullptr;
    rig.globalEvents.getQueue().dispatch();
    EXPECT_FLOAT_EQ(rig.gain->getParameter(3), 0.0f);
}

TEST(PanelPresetOne, OneNameServesEveryValue)
{
    // With one name the last index is 0, so each value must pick entry 0. The fourth number of the
    // preset is the probe's 0.5.
    UtilityTest::UtilityRig rig(std::map<std::string, std::string>{
        {"panelPresets/@Child/Only.json", R"({"parameters": [1, 0, 0, 0.5]})"}});
    auto* control = rig.addUtility<ReruPanelPresetControl>("lppres", "presets");
    ASSERT_NE(control, nullptr);
    bind(control, *rig.setup.instrument, picojson::value("gain"));
    for (float value : {0.0f, 0.5f, 1.0f})
    {
        EXPECT_EQ(control->getParameterDisplay(3, value), "Only");
        // Put back before each value, so the 0.5 below has to come from a new load.
        rig.gain->setParameter(3, 0.0f);
        control->setParameter(3, value);
        EXPECT_FLOAT_EQ(rig.gain->getParameter(3), 0.5f);
    }
}

TEST(UtilityModules, BothComeBackFromAStateAndFromAScript)
{
    UtilityTest::UtilityRig rig;
    Reru::ReruInstrument& instrument = *rig.setup.instrument;
    auto* control = rig.addUtility<ReruPanelPresetControl>("lppres", "presets");
    auto* slot = rig.addSlot();
    ASSERT_NE(control, nullptr);
    ASSERT_NE(slot, nullptr);
    // Both modules get something worth saving: the control a target and a preset, the slot a link
    // to gain.
    bind(control, instrument, picojson::value("gain"));
    UtilityTest::setAndTick(slot, 4, 0.2f);
    UtilityTest::setAndTick(slot, 3, 0.2f);
    control->setParameter(3, 0.3f);
    const std::string written = instrument.getState(false);

    UtilityTest::UtilityRig other;
    ASSERT_TRUE(other.setup.instrument->setState(written));
    auto* controlCopy = dynamic_cast<ReruPanelPresetControl*>(other.setup.instrument->findModule("presets"));
    auto* slotCopy =
        dynamic_cast<Reru::ReruModulationMatrixSlot*>(other.setup.instrument->findModule("slot"));
    ASSERT_NE(controlCopy, nullptr);
    ASSERT_NE(slotCopy, nullptr);
    // The copies must point to modules of the second instrument, so the lookups go through it and
    // not through the first rig.
    EXPECT_EQ(controlCopy->getTarget(), other.setup.instrument->findModule("gain"));
    EXPECT_FLOAT_EQ(controlCopy->getParameter(3), 0.3f);
    EXPECT_EQ(slotCopy->getLinkIndex(), 0);
    EXPECT_EQ(slotCopy->getSource(), other.setup.instrument->findModule("lfo1"));

    ModulatorTest::Registered registered;
    EngineTest::ScriptSetup script;
    EXPECT_EQ(script.run("var s = instrument.addUtility('@ModMatrixSlot', 'slot');"
                         "s.pluginKey + ' ' + s.getParameterName(11) + ' ' + s.getParameterDisplay(3, 1)"),
              "@ModMatrixSlot Shaper Amount None");
    // The script joins the plugin name "Panel Preset" and the parameter name "Preset", hence the
    // repeated word.
    EXPECT_EQ(
        script.run(
            "var p = instrument.addUtility('lppres', 'presets'); p.pluginName + ' ' + p.getParameterName(3)"),
        "Panel Preset Preset");
}

TEST(UtilityModules, AutomatingThemWhileRenderingAllocatesNothing)
{
    UtilityTest::UtilityRig rig;
    Reru::ReruInstrument& instrument = *rig.setup.instrument;
    auto* control = rig.addUtility<ReruPanelPresetControl>("lppres", "presets");
    auto* slot = rig.addSlot();
    ASSERT_NE(control, nullptr);
    ASSERT_NE(slot, nullptr);
    bind(control, instrument, picojson::value("gain"));
    UtilityTest::setAndTick(slot, 4, 0.2f);
    UtilityTest::setAndTick(slot, 3, 0.2f);
    // The link must exist before the audio thread starts, or the property writes in the loop would
    // have nowhere to go.
    ASSERT_EQ(slot->getLinkIndex(), 0);
    AudioPathTest::EventList events;
    AudioPathTest::Stereo audio(256);
    // Starts at a count that cannot occur, so a thread that never reached the end of its work
    // would not pass as zero.
    long allocations = -1;
    // The counter works per thread, so the changes, the rendering and both readings have to share
    // this one.
    std::thread audioThread(
        [&]
        {
            // A few blocks run before the first reading, so that memory taken only at the start is
            // not counted.
            for (int block = 0; block < 4; ++block)
                instrument.processReplacingBlockSplitByEvents(&events, nullptr, audio.channels(), 256);
            const long before = TestSupport::allocationCountOnThisThread();
            for (int block = 0; block < 64; ++block)
            {
                // Runs through 0, 1/8 and so on to 7/8. The last block, 63, leaves 7/8 and, being
                // odd, the source at 0.5.
                const float x = static_cast<float>(block % 8) / 8.0f;
                slot->setParameter(8, x);
                slot->setParameter(5, 1.0f - x);
                slot->setParameter(3, block % 2 != 0 ? 0.5f : 0.2f);
                control->setParameter(3, x);
                instrument.processReplacingBlockSplitByEvents(&events, nullptr, audio.channels(), 256);
            }
            allocations = TestSupport::allocationCountOnThisThread() - before;
        });
    audioThread.join();
    EXPECT_EQ(allocations, 0);
    // The properties reached the link; the rebinding and the load wait for the message thread.
    EXPECT_FLOAT_EQ(dynamic_cast<Reru::ReruModulator*>(rig.lfo1)->getLinks().getLinkAmount(0), 7.0f / 8.0f);
    // One update for the slot and one for the control, although 64 blocks changed both: repeated
    // changes fold together and the queue does not grow.
    EXPECT_EQ(rig.globalEvents.getQueue().getPendingCount(), 2u);
    rig.globalEvents.getQueue().dispatch();
    // The last source value, 0.5, is the macro, and the last "Preset" value, 0.875, picks "Warm"
    // with its 0.75.
    EXPECT_EQ(slot->getSource(), rig.mac);
    EXPECT_FLOAT_EQ(rig.gain->getParameter(3), 0.75f);
}
} // namespace

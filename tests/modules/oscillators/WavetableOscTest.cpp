/*
 * Drives the wavetable oscillator module through its public calls and checks what it reports:
 * parameter texts, the loaded wavetable's name, the set and how often it was built. The fixture
 * holds one rig, so modules added within a test share its instrument and layer. Select writes are
 * followed with a hand-moved clock and timer, while state tests take the module's own saved state,
 * change it and load it back. The empty-list test builds its own rig, because it needs content
 * without wavetables.
 */
#include "WavetableRig.h"

#include "framework/SampleProvider.h"
#include "framework/threads/MainTimer.h"
#include "tests/support/ManualClock.h"

#include <picojson.h>

#include <gtest/gtest.h>

using namespace WavetableTest;
using Reru::Osc::WavetableOsc;

namespace
{
struct ModuleTest : ::testing::Test
{
    Rig rig;

    // Starts from the state the module itself saves, so all other entries stay valid, then
    // overwrites the sample and entry 25 of the parameters. If the parameters are no array, or one
    // of 25 entries or fewer, the select value is left as saved.
    picojson::value stateWith(WavetableOsc& module, const std::string& sample, float select)
    {
        picojson::object program;
        module.getProgramState(program, false);
        program["sample"] = picojson::value(sample);
        picojson::value state(program);
        // The stored "WavetableSelect" of the state.
        auto& values = state.get<picojson::object>()["parameters"];
        if (values.is<picojson::array>() && values.get<picojson::array>().size() > 25)
            values.get<picojson::array>()[25] = picojson::value(static_cast<double>(select));
        return state;
    }
};
} // namespace

TEST_F(ModuleTest, FreshModuleIsSilentAndItsProviderGivesZeros)
{
    WavetableOsc* module = rig.addWavetable();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->getNumParameters(), 30);
    EXPECT_EQ(module->getPluginKey(), "@WTOSC");
    auto provider = module->getWaveformProvider(0, 100, 1);
    ASSERT_EQ(provider->size(), static_cast<std::uint64_t>(length));
    for (std::uint64_t i = 0; i < provider->size(); i += 37)
        EXPECT_EQ(provider->getValue(i), 0.0f);

    // The rig clears its recording at the end of its constructor, so what is measured below begins
    // with this note.
    rig.noteOn(60);
    rig.render(2048);
    EXPECT_EQ(rms(rig.left, 0, rig.left.size()), 0.0);
}

TEST_F(ModuleTest, BurstOfSelectWritesLoadsOnlyTheLastAboutAHundredMsLater)
{
    TestSupport::ManualClock clock;
    Vuvazi::MainTimer timer(10, clock.source());
    WavetableOsc* module = rig.addWavetable();
    module->setChangerTimer(&timer);
    // Writes fall at 0, 10, 20, 30 and 40 ms, and the loop ends at 50 ms. The tick at 130 ms comes
    // 90 ms after the last write and must load nothing, although the first write is 130 ms old by
    // then: each write restarts the wait. The tick at 150 ms is 110 ms after the last write.
    for (float v : {0.0f, 1.0f, 0.0f, 1.0f, 0.5f})
    {
        module->setParameter(WavetableOsc::wavetableSelectParameter, v);
        clock.advanceMs(10);
        timer.tick();
    }
    EXPECT_EQ(module->getWavetableName(), "");
    clock.advanceMs(80);
    timer.tick();
    EXPECT_EQ(module->getWavetableName(), "");
    clock.advanceMs(20);
    timer.tick();
    EXPECT_EQ(module->getWavetableName(), "wavetables/Basic/Saw.vuduv");
    // One build in total shows that the four earlier values were dropped instead of loaded in
    // turn.
    EXPECT_EQ(module->getBuildCount(), 1);
    clock.advanceMs(500);
    timer.tick();
    EXPECT_EQ(module->getBuildCount(), 1);
    // The timer is local to the test while the module lives on in the fixture's rig, so the module
    // must let go of it before it is destroyed.
    module->setChangerTimer(nullptr);
}

TEST_F(ModuleTest, StateSampleDecidesTheWavetableAndSelectFollowsListedFiles)
{
    struct Case
    {
        const char* sample;
        float storedSelect;
        float expectedSelect;
    };
    // In the listed cases the stored select differs from the file's position, so only a module
    // that corrects it passes: 0.9 becomes 0.5 for Saw.
    const Case cases[] = {
        {"wavetables/Basic/Saw.vuduv", 0.9f, 0.5f}, // listed: its position
        {"wavetables/b.vuduv", 0.2f, 1.0f},
        {"good.wav", 0.7f, 0.7f}, // outside the list: the state's value stays
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sample);
        WavetableOsc* module = rig.addWavetable();
        picojson::value state = stateWith(*module, c.sample, c.storedSelect);
        module->setProgramState(state, false);
        EXPECT_FLOAT_EQ(module->getParameter(WavetableOsc::wavetableSelectParameter), c.expectedSelect);
        EXPECT_EQ(module->getWavetableName(), c.sample);
        EXPECT_NE(module->getWavetableSet(), nullptr);
        EXPECT_LE(module->getBuildCount(), 1);

        picojson::object saved;
        module->getProgramState(saved, false);
        EXPECT_EQ(saved["sample"].to_str(), c.sample);
    }
}

TEST_F(ModuleTest, SettingsReadBackAndAreClampedAtReading)
{
    WavetableOsc* module = rig.addWavetable();
    configure(*module, 2, 3);
    picojson::value written(picojson::object{});
    module->getPlayerSettings().writeToJson(written);
    // Moves both settings away from the written ones, so the values checked next can only come
    // from the JSON.
    configure(*module, 0, 0);
    module->getPlayerSettings().readFromJson(written);
    EXPECT_EQ(module->getNumWavetables(), 64);
    EXPECT_EQ(module->getWavetableLength(), 4096);

    // Both indices are out of range, one above and one below: 40 ends at the largest count, 256,
    // and -3 at the shortest length, 512.
    configure(*module, 40, -3, R"(, "tablesPerOctave": 9, "oversampleAmount": 7, "interpolation": -1)");
    EXPECT_EQ(module->getNumWavetables(), 256);
    EXPECT_EQ(module->getWavetableLength(), 512);
    EXPECT_EQ(module->getTablesPerOctave(), 12);
    EXPECT_EQ(module->getOversamplingFactor(), 4);
    EXPECT_EQ(module->getInterpolation(), 0);

    module->getPlayerSettings().resetToDefaults();
    EXPECT_EQ(module->getNumWavetables(), 128);
    EXPECT_EQ(module->getWavetableLength(), 2048);
}

TEST_F(ModuleTest, ParameterTexts)
{
    // Passing false keeps the rig from switching the module to its small table settings.
    WavetableOsc* module = rig.addWavetable("", false);
    EXPECT_EQ(module->getParameterDisplay(WavetableOsc::indexParameter, 1.0f), "127");
    EXPECT_EQ(module->getParameterDisplay(WavetableOsc::crossfadeParameter,
                                          module->getParameterDefault(WavetableOsc::crossfadeParameter)),
              "10.0 ms");
    EXPECT_EQ(module->getParameterDisplay(WavetableOsc::crossfadeParameter, 1.0f), "100 ms");
    EXPECT_EQ(module->getParameterDisplay(WavetableOsc::wavetableSelectParameter, 0.5f), "Basic/Saw");
    EXPECT_EQ(module->getParameterName(29), "Phase4");
    EXPECT_TRUE(module->isBipolarParameter(12));
    EXPECT_FALSE(module->isBipolarParameter(20));
}

TEST(ModuleEmptyListTest, EmptyListShowsDashesAndLoadsNothing)
{
    // Declared before the rig so that the folder outlives the project loaded from it.
    TestSupport::TempFolder content;
    writeText(content.path() / "contentDescription.json", R"({"expansionID": "EMPT", "name": "Empty"})");
    Rig rig(content.path());
    WavetableOsc* module = rig.addWavetable();
    EXPECT_EQ(module->getParameterDisplay(WavetableOsc::wavetableSelectParameter, 0.3f), "---");
    module->setParameter(WavetableOsc::wavetableSelectParameter, 0.3f);
    EXPECT_EQ(module->getWavetableSet(), nullptr);
    EXPECT_EQ(rig.alerts.count(), 0u);
}

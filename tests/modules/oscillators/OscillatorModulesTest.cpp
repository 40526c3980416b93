// The wavetable oscillator through the engine: registered by its key, brought back by a layer
// state with its wavetable and settings, and made by a script.
#include "WavetableRig.h"

#include "tests/engine/ScriptFixture.h"

#include "engine/layers/ReruLayer.h"
#include "engine/modules/ModuleRegistration.h"
#include "engine/modules/PluginFactory.h"
#include "modules/oscillators/OscillatorModules.h"

#include <gtest/gtest.h>

using namespace WavetableTest;
using Reru::Osc::WavetableOsc;

TEST(OscillatorModules, TheKeyHasItsCreatorAndRecord)
{
    // Registration runs twice on purpose: after the repeat the key must still resolve to one entry
    // with a creator, and no registration may be left unmatched.
    Reru::registerOscillatorModules();
    Reru::registerOscillatorModules();
    const auto* entry = ::getOscFactory().getRegistry().find("@WTOSC");
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->creator, nullptr);
    EXPECT_TRUE(Reru::getUnmatchedModuleRegistrations().empty());
}

TEST(OscillatorModules, ALayerStateBringsBackTheWavetableAndItsSettings)
{
    Rig rig;
    WavetableOsc* module = rig.addWavetable("wt");
    configure(*module, 0, 0, R"(, "interpolation": 2, "levelsDezipTimeMillis": 5)");
    module->setWavetable("good.wav", false);
    // The parameter is set after the wavetable, to a value that is checked again at the end, so
    // the state must carry parameters as well as the name and settings.
    module->setParameter(WavetableOsc::volumeParameter + 2, 0.5f);
    picojson::object program;
    rig.layer->getProgramState(program, false);
    // The program object is copied into a JSON value, because setProgramState takes the whole
    // state as one value.
    picojson::value state(program);

    Reru::ReruLayer* other = rig.instrument->addLayer();
    ASSERT_TRUE(other->setProgramState(state, false));
    WavetableOsc* read = nullptr;
    // The new layer owns its own oscillators, so the restored one has to be found by type. The
    // loop keeps the last match, and read stays null if the state made none.
    for (auto* osc : Reru::OscsStack::Reader(other->oscillators))
        if (auto* wavetable = dynamic_cast<WavetableOsc*>(osc)) read = wavetable;
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getWavetableName(), "good.wav");
    EXPECT_EQ(read->getInterpolation(), 2);
    EXPECT_FLOAT_EQ(read->getLevelsDezipTime(), 5.0f);
    EXPECT_EQ(read->getNumWavetables(), rows);
    EXPECT_FLOAT_EQ(read->getParameter(WavetableOsc::volumeParameter + 2), 0.5f);
    // Both share the set built once.
    EXPECT_EQ(read->getWavetableSet(), module->getWavetableSet());
}

TEST(OscillatorModules, AScriptMakesTheWavetableOscillator)
{
    Reru::registerOscillatorModules();
    EngineTest::ScriptSetup script;
    // The script searches its own state text for the "sample" key and yields a boolean, which
    // arrives here as the text "true".
    EXPECT_EQ(script.run("var l = instrument.addLayer('', 'layer');"
                         "var o = instrument.addOscillator('@WTOSC', 'wt', 'layer');"
                         "o.getProgramState().indexOf('\"sample\"') >= 0"),
              "true");
}

// plume-libs: plume_allocation_counter
// The engine's own effects in the engine: registered by the folder's function, created by key in
// the instrument's rack and a layer's, from a state and from a script, rendering in place, and
// allocating nothing while they render (oversampled paths included).
#include "tests/modules/effects/EffectRig.h"
#include "tests/modules/effects/Played.h"

#include "tests/engine/AudioPathFixture.h"
#include "tests/engine/LayerFixture.h"
#include "tests/engine/ScriptFixture.h"
#include "tests/support/alloc/AllocationCounter.h"

#include "engine/modules/ModuleRegistration.h"
#include "modules/effects/BitCrushEffect.h"
#include "modules/effects/CompressorEffect.h"
#include "modules/effects/DecimatorEffect.h"
#include "modules/effects/DezadLimiterEffect.h"
#include "modules/effects/GainEffect.h"
#include "modules/effects/MonoEffect.h"
#include "modules/effects/MultiBandsEqEffect.h"
#include "modules/effects/SampleAndHoldEffect.h"
#include "modules/effects/VuMeterEffect.h"

#include <gtest/gtest.h>

namespace
{
using EffectTest::applySettings;
using EffectTest::Played;
using EffectTest::setAndApply;

// Drives the effects through a real instrument: each key is created in the instrument's rack and
// in a layer's, then effects are rendered, saved and restored, reached from scripts, and rendered
// under an allocation count. The tests go through addEffect, setState or a script, then read the
// typed effect back from the rack to see that settings arrived. Racks are read through a Reader,
// and its order is the order in which the effects were added or listed in the state. This table
// feeds the creation and the allocation tests, so a key added here is covered by both.
const char* const keys[] = {"@Gain",       "@Mono",   "@Bitcrush", "@Decimator", "@SampleAndHoldFX",
                            "@Compressor", "@AMBLMT", "@ENVFL",    "@RMSEST",    "@ZCEXT",
                            "@FXVU"};

TEST(EffectModules, EveryTypeIsCreatableByKeyInTheInstrumentAndALayer)
{
    EffectTest::EffectRig rig;
    EXPECT_TRUE(Reru::getUnmatchedModuleRegistrations().empty());
    Reru::ReruLayer* layer = rig.setup.instrument->addLayer();
    for (const char* key : keys)
    {
        SCOPED_TRACE(key);
        // Both effects are created while the list is built, before the body runs, so a failure for
        // one key can come from either rack.
        for (Reru::ReruPlugin* module : {rig.setup.instrument->addEffect(key, ""), layer->addEffect(key, "")})
        {
            auto* effect = dynamic_cast<Reru::ReruEffect*>(module);
            ASSERT_NE(effect, nullptr);
            // The limiter is listed as "@AMBLMT" but keyed, and saved, as "@AMBMT".
            EXPECT_EQ(effect->getPluginKey(), std::string(key) == "@AMBLMT" ? "@AMBMT" : key);
            EXPECT_EQ(effect->getNumActiveVoices(), 1);
            EXPECT_EQ(effect->voiceManager.load()->getCapacity(), 1);
        }
    }
}

TEST(EffectModules, RenderThroughTheInstrumentRackAndTheLayerRack)
{
    Played played;
    // The level without effects is the reference for what follows. It must not be 0, or the
    // comparison with the raised level and the check for silence would pass without any gain at
    // work.
    const float dry = played.render();
    ASSERT_NE(dry, 0.0f);
    auto* master = dynamic_cast<Reru::GainEffect*>(played.rig.setup.instrument->addEffect("@Gain", ""));
    // Without this the gain would glide for its default 50 ms and the next render would catch it
    // on the way. With a time of 0 it is at its target from the first frame.
    applySettings(master, R"({"dryWetDezipperTime": 0.0})");
    setAndApply(master, Reru::GainEffect::gainParameter, 1.0f);
    // The top of the default curve is 6 dB, a factor of 10^(6/20) = 1.9952623.
    EXPECT_NEAR(played.render(), dry * 1.9952623f, 1e-4f);
    auto* inLayer = dynamic_cast<Reru::GainEffect*>(played.layer->addEffect("@Gain", ""));
    applySettings(inLayer, R"({"dryWetDezipperTime": 0.0})");
    setAndApply(inLayer, Reru::GainEffect::gainParameter, 0.0f);
    // The layer's gain at 0 is a factor of exactly 0, so the result is exact silence even though
    // the instrument's gain still raises what it gets.
    EXPECT_EQ(played.render(), 0.0f);
}

TEST(EffectModules, StateRecreatesTheEffectsWithTheirSettings)
{
    EffectTest::EffectRig rig;
    ASSERT_TRUE(rig.setup.instrument->setState(R"({"path": "@ReruInstrument", "uid": "Kit"})"));
    auto* crush = rig.add<Reru::BitCrushEffect>("@Bitcrush");
    applySettings(crush, R"({"oversample": true, "maxGain": 12.0})");
    crush->setParameter(Reru::BitCrushEffect::bitsParameter, 0.25f);
    rig.add("@SampleAndHoldFX");
    crush->controlTick();
    // This text is all that passes from the first rig to the second, so whatever is found there
    // was carried by the state.
    const std::string written = rig.setup.instrument->getState(false);

    EffectTest::EffectRig other;
    ASSERT_TRUE(other.setup.instrument->setState(written));
    std::vector<std::string> found;
    Reru::BitCrushEffect* copy = nullptr;
    {
        // The reader is confined to this block, while copy is used after it. That holds because
        // the test takes nothing out of the rack in between.
        Reru::EffectsStack::Reader list(other.setup.instrument->effects);
        for (Reru::ReruEffect* effect : list)
        {
            found.push_back(effect->getPluginKey());
            if (auto* c = dynamic_cast<Reru::BitCrushEffect*>(effect)) copy = c;
        }
    }
    EXPECT_EQ(found, (std::vector<std::string>{"@Bitcrush", "@SampleAndHoldFX"}));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->crushSettings.oversample);
    EXPECT_EQ(copy->crushSettings.maxGain, 12.0f);
    EXPECT_EQ(copy->getParameter(Reru::BitCrushEffect::bitsParameter), 0.25f);
}

TEST(EffectModules, StatesNamingEitherLimiterKeyMakeTheLimiterSavedUnderItsOwnKey)
{
    for (const std::string key : {"@AMBMT", "@AMBLMT"})
    {
        SCOPED_TRACE(key);
        EffectTest::EffectRig rig;
        // The raw string is closed and reopened around key, so both spellings run through the same
        // state. The limiter stands between two other effects to show that neither is lost or
        // moved by it.
        const std::string state = R"({"path": "@ReruInstrument", "uid": "Kit", "fxs": {"a": [
        {"path": "@Compressor", "uid": "glue", "pluginSettings": {"legacyRatio": false, "gainScale": 2.0}},
        {"path": ")" + key + R"(", "uid": "limit"},
        {"path": "@MBEQ", "uid": "eq", "pluginSettings": {"numBands": 8, "vectorProcessing": true}}]}})";
        ASSERT_TRUE(rig.setup.instrument->setState(state));
        std::vector<std::string> found;
        Reru::CompressorEffect* compressor = nullptr;
        {
            Reru::EffectsStack::Reader list(rig.setup.instrument->effects);
            for (Reru::ReruEffect* effect : list)
            {
                found.push_back(effect->getPluginKey());
                if (auto* c = dynamic_cast<Reru::CompressorEffect*>(effect)) compressor = c;
            }
        }
        EXPECT_EQ(found, (std::vector<std::string>{"@Compressor", "@AMBMT", "@MBEQ"}));
        {
            Reru::EffectsStack::Reader list(rig.setup.instrument->effects);
            // Index 2 is the equaliser, last in the state's list. The cast gives null for any
            // other voice type, so this also shows that vectorProcessing chose the kind of voice.
            auto* voice = EffectTest::activeVoice<Reru::MultiBandsEqEffect::VectorVoice>(list[2]);
            ASSERT_NE(voice, nullptr);
            // Asked of the voice's own filter bank and not of the settings, since the band count
            // has to get as far as the part that renders.
            EXPECT_EQ(voice->eq.getNumBands(), 8);
        }
        ASSERT_NE(compressor, nullptr);
        EXPECT_FALSE(compressor->compressorSettings.legacyRatio);
        EXPECT_EQ(compressor->compressorSettings.gainScale, 2.0f);
        const std::string written = rig.setup.instrument->getState(false);
        // Read under either name, saved under the module's own key.
        EXPECT_NE(written.find("\"@AMBMT\""), std::string::npos);
        EXPECT_EQ(written.find("\"@AMBLMT\""), std::string::npos);
    }
}

TEST(EffectModules, ScriptsCreateEffectsAndSetTheirSettings)
{
    // Members of this scope are built in the order they are declared, so the effects are
    // registered before the script fixture sets up its own types. Swapping the two lines would
    // change who gets a shared key.
    EffectTest::Registered registered;
    EngineTest::ScriptSetup script;
    EXPECT_EQ(script.run("var e = instrument.addEffect('@Decimator', 'dec', ''); e.pluginKey"), "@Decimator");
    // The variable e from the run before is still known here, so the runs build on each other and
    // their order matters. The settings go in as JSON text and are read back through the getter,
    // where 8.0 prints as 8.
    EXPECT_EQ(script.run("e.settings = '{\"oversample\": true, \"maxDownsamplingAmount\": 8.0}'; "
                         "JSON.parse(e.settings).maxDownsamplingAmount"),
              "8");
    EXPECT_EQ(script.run("e.getParameterName(5)"), "Amount");
    Reru::EffectsStack::Reader list(script.instrument().effects);
    ASSERT_EQ(list.size(), 1u);
    auto* decimator = dynamic_cast<Reru::DecimatorEffect*>(list[0]);
    ASSERT_NE(decimator, nullptr);
    // Looks at the native effect, so that a script object merely handing back the text it was
    // given would not pass.
    EXPECT_TRUE(decimator->decimatorSettings.oversample);
}

TEST(EffectModules, ScriptsReachTheDynamicsAndMeasuringEffects)
{
    EffectTest::Registered registered;
    EngineTest::ScriptSetup script;
    EXPECT_EQ(script.run("var c = instrument.addEffect('@Compressor', 'glue', ''); c.pluginKey"),
              "@Compressor");
    EXPECT_EQ(script.run("c.settings = '{\"maxKneeDb\": 12.0}'; JSON.parse(c.settings).maxKneeDb"), "12");
    EXPECT_EQ(script.run("c.getParameterName(13)"), "Knee Width");
    EXPECT_EQ(script.run("instrument.addEffect('@AMBLMT', 'limit', '').getParameterName(7)"), "Threshold");
    EXPECT_EQ(script.run("instrument.addEffect('@FXVU', 'meter', '').pluginName"), "Vu-Meter");
    EXPECT_EQ(script.run("var q = instrument.addEffect('@MBEQ', 'eq', ''); q.getParameterName(73)"),
              "Band14 Type");
    EXPECT_EQ(script.run("q.settings = '{\"numBands\": 7}'; JSON.parse(q.settings).numBands"), "7");
}

TEST(EffectModules, SteadyRenderingAllocatesNothing)
{
    Played played;
    Reru::ReruInstrument& instrument = *played.rig.setup.instrument;
    for (const char* key : keys)
    {
        instrument.addEffect(key, "");
        played.layer->addEffect(key, "");
    }
    // These come on top of the plain ones from the loop above, so the same render goes through
    // both the direct and the oversampled paths.
    for (const char* key : {"@Bitcrush", "@Decimator", "@SampleAndHoldFX"})
    {
        auto* oversampled = dynamic_cast<Reru::ReruEffect*>(instrument.addEffect(key, ""));
        applySettings(oversampled, R"({"oversample": true, "followPitchBend": true})");
    }
    Reru::VuMeterEffect* meter = nullptr;
    {
        Reru::EffectsStack::Reader list(instrument.effects);
        // The instrument's rack holds a single meter here; the one added to the layer is not in
        // this list.
        for (Reru::ReruEffect* effect : list)
            if (auto* m = dynamic_cast<Reru::VuMeterEffect*>(effect)) meter = m;
    }
    ASSERT_NE(meter, nullptr);
    // The client is added before the count starts and removed after it is read, so neither call
    // falls into the measured render.
    meter->provider.addClient();
    auto* compressor = dynamic_cast<Reru::ReruEffect*>(instrument.addEffect("@Compressor", ""));
    applySettings(compressor, R"({"autogainDezipper": 20.0, "ratioDezipper": 20.0})");
    auto* vectorEq = dynamic_cast<Reru::ReruEffect*>(played.layer->addEffect("@MBEQ", ""));
    applySettings(vectorEq, R"({"vectorProcessing": true, "numBands": 13})");
    // Rebuilt here, ahead of the count, because building voices is not part of steady rendering.
    vectorEq->rebuildVoices(false, true);
    auto* monoEq = dynamic_cast<Reru::ReruEffect*>(instrument.addEffect("@MBEQ", ""));
    applySettings(monoEq, R"({"monoInput": true, "accuracy": 1})");
    // A first render ahead of the count lets anything that is set up on first use happen now.
    played.render(16);
    // These changes come after the warm-up, so the measured render starts on new values and not on
    // settled ones. The calls themselves stay outside the count.
    setAndApply(compressor, Reru::CompressorEffect::ratioParameter, 1.0f);
    setAndApply(vectorEq, 6, 0.8f);
    setAndApply(monoEq, 11, 0.2f);
    // The counter keeps running for the whole program, so only the difference across the render
    // means anything.
    const long before = TestSupport::allocationCount();
    played.render(64);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
    meter->provider.removeClient();
}
} // namespace

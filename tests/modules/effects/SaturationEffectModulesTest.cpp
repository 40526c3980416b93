// plume-libs: plume_allocation_counter
// The drive, soft clipper and wave folder in the engine: created by key in the instrument's rack
// and a layer's, from a state and from a script, rendering a played note in place, and
// allocating nothing while they render in any of their modes.
#include "tests/modules/effects/EffectRig.h"
#include "tests/modules/effects/Played.h"

#include "tests/engine/AudioPathFixture.h"
#include "tests/engine/LayerFixture.h"
#include "tests/engine/ScriptFixture.h"
#include "tests/support/alloc/AllocationCounter.h"

#include "modules/effects/DezadDriveEffect.h"
#include "modules/effects/SoftClipperEffect.h"
#include "modules/effects/WaveFolderEffect.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using EffectTest::applySettings;
using EffectTest::Played;
using EffectTest::setAndApply;
using Reru::DezadDriveEffect;
using Reru::SoftClipperEffect;
using Reru::WaveFolderEffect;

// Puts three saturation effects through the engine's own routes: the racks, a saved state and a
// script. Each test builds its own setup, adds effects by key, hands them settings as JSON, then
// sets parameters and either renders a note or reads the effect back. The drive's oversampling
// mode is part of its voice's type, so tests that change it on a live drive rebuild the voices
// before they set parameters and render. Audio passes the layer's rack before the instrument's,
// which fixes how expected levels are nested.
const char* const keys[] = {"@AMBDRV", "@SoftClipper", "@WaveFolder"};

TEST(SaturationEffectModules, EachTypeIsCreatableByKeyInTheInstrumentAndALayer)
{
    EffectTest::EffectRig rig;
    Reru::ReruLayer* layer = rig.setup.instrument->addLayer();
    for (const char* key : keys)
    {
        SCOPED_TRACE(key);
        // Both effects exist before the body first runs, because the list is built in full; the
        // effects of earlier keys also stay in the racks while later ones are added.
        for (Reru::ReruPlugin* module : {rig.setup.instrument->addEffect(key, ""), layer->addEffect(key, "")})
        {
            auto* effect = dynamic_cast<Reru::ReruEffect*>(module);
            ASSERT_NE(effect, nullptr);
            EXPECT_EQ(effect->getPluginKey(), key);
            EXPECT_EQ(effect->getNumActiveVoices(), 1);
            EXPECT_EQ(effect->voiceManager.load()->getCapacity(), 1);
            // A cross-cast: it succeeds only if the concrete effect also derives from the
            // interface, which its effect base class need not show.
            EXPECT_NE(dynamic_cast<Vuvazi::ISampleDataProviderInterface*>(effect), nullptr);
        }
    }
}

TEST(SaturationEffectModules, ShapeAPlayedNoteInTheInstrumentRackAndTheLayerRack)
{
    Played played;
    const float dry = played.render();
    // The dry level is the input to each expected value below, so a silent note has to stop the
    // test: comparisons made from zero would prove little about the shaping.
    ASSERT_GT(dry, 0.0f);
    ASSERT_LT(dry, 1.0f);
    auto* drive = dynamic_cast<DezadDriveEffect*>(played.rig.setup.instrument->addEffect("@AMBDRV", ""));
    applySettings(drive, R"({"oversample": 2})");
    // Rebuilding gives the drive a voice of the type that mode 2 selects; the parameter is set
    // afterwards, so the new voice is the one that renders with it.
    drive->rebuildVoices(false, true);
    setAndApply(drive, DezadDriveEffect::driveParameter, 1.0f);
    // Parameter value 1 stands for a gain of 10. The expectation uses the engine's own curve and
    // output gain, so it checks the gain, the order of the steps and the routing rather than the
    // curve's shape.
    const float driven = Reru::driveCurve(10.0f * dry) * Reru::driveOutputGain(10.0f);
    EXPECT_NEAR(played.render(), driven, 1e-5f);

    auto* folder = dynamic_cast<WaveFolderEffect*>(played.layer->addEffect("@WaveFolder", ""));
    // Without a dezipper time the scale takes its new value at once, so the next render shows the
    // final factor of 16 and not a ramp towards it.
    applySettings(folder, R"({"scaleDezipperTime": 0.0})");
    setAndApply(folder, WaveFolderEffect::scaleParameter, 1.0f);
    const float folded = WaveFolderEffect::triangleFold(16.0f * dry);
    // The drive added earlier is still in the instrument's rack, so it receives the folded level.
    // The fold is the inner step and the drive the outer one.
    EXPECT_NEAR(played.render(), Reru::driveCurve(10.0f * folded) * Reru::driveOutputGain(10.0f), 1e-5f);
}

TEST(SaturationEffectModules, StateRecreatesTheEffectsWithTheirSettingsAndModes)
{
    EffectTest::EffectRig rig;
    const std::string state = R"({"path": "@ReruInstrument", "uid": "Kit", "fxs": {"a": [
        {"path": "@AMBDRV", "uid": "drive", "pluginSettings": {"oversample": 3}},
        {"path": "@SoftClipper", "uid": "clip", "pluginSettings": {"driveSmoothingTimeMs": 20.0}},
        {"path": "@WaveFolder", "uid": "fold", "pluginSettings": {"oversample": true, "maxFrequency": 7.0}}]}})";
    ASSERT_TRUE(rig.setup.instrument->setState(state));
    std::string written;
    {
        // The inner braces end the reader's life before getState goes through the instrument.
        Reru::EffectsStack::Reader list(rig.setup.instrument->effects);
        ASSERT_EQ(list.size(), 3u);
        // Mode 3 selects the 8X voice. Asking for exactly that type shows that the loaded setting
        // decided which voice was built, not merely that it was stored.
        EXPECT_NE(EffectTest::activeVoice<DezadDriveEffect::Voice<DezadDriveEffect::Oversample8X>>(list[0]),
                  nullptr);
        auto* clipper = EffectTest::activeVoice<SoftClipperEffect::Voice>(list[1]);
        ASSERT_NE(clipper, nullptr);
        // The 20 ms setting is checked by the smoothing coefficient it produces in the voice,
        // which shows that it got beyond the settings struct.
        EXPECT_NEAR(clipper->drive.coefficient, 0.99290f, 1e-5f);
        auto* folder = dynamic_cast<WaveFolderEffect*>(list[2]);
        ASSERT_NE(folder, nullptr);
        EXPECT_TRUE(folder->folderSettings.oversample);
        EXPECT_EQ(folder->folderSettings.maxFrequency, 7.0f);
        // Changed after loading, so the written state has to carry a parameter value that the
        // first text did not contain.
        list[2]->setParameter(WaveFolderEffect::smoothParameter, 1.0f);
    }
    written = rig.setup.instrument->getState(false);

    // A second rig holds nothing from the first, so whatever is found in it came through the
    // written text.
    EffectTest::EffectRig other;
    ASSERT_TRUE(other.setup.instrument->setState(written));
    Reru::EffectsStack::Reader list(other.setup.instrument->effects);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->getPluginKey(), "@AMBDRV");
    EXPECT_EQ(dynamic_cast<DezadDriveEffect*>(list[0])->driveSettings.oversample, 3);
    EXPECT_EQ(dynamic_cast<SoftClipperEffect*>(list[1])->clipperSettings.driveSmoothingTimeMs, 20.0f);
    EXPECT_EQ(list[2]->getParameter(WaveFolderEffect::smoothParameter), 1.0f);
}

TEST(SaturationEffectModules, ScriptsCreateTheEffectsAndSetTheirSettings)
{
    // Declared before the script setup so that it outlives it, since locals are destroyed in
    // reverse order.
    EffectTest::Registered registered;
    EngineTest::ScriptSetup script;
    EXPECT_EQ(script.run("var d = instrument.addEffect('@AMBDRV', 'drive', ''); d.pluginName"),
              "Dezad Drive");
    // The settings travel as one JSON string in both directions. The variable d comes from the
    // previous call, so the runs share one script context and their order matters.
    EXPECT_EQ(script.run("d.settings = '{\"oversample\": 2}'; JSON.parse(d.settings).oversample"), "2");
    EXPECT_EQ(script.run("d.getParameterName(5)"), "Drive");
    EXPECT_EQ(script.run("var c = instrument.addEffect('@SoftClipper', 'clip', ''); c.getParameterName(5)"),
              "Drive");
    EXPECT_EQ(script.run("var f = instrument.addEffect('@WaveFolder', 'fold', ''); f.getParameterName(6)"),
              "Smooth");
    EXPECT_EQ(script.run("f.settings = '{\"maxFrequency\": 3.5}'; JSON.parse(f.settings).maxFrequency"),
              "3.5");
    // Each type its own script class over the effects' class.
    EXPECT_EQ(script.run("var up = Object.getPrototypeOf; up(d) !== up(c) && up(c) !== up(f) && "
                         "up(up(d)) === up(up(c)) && up(up(c)) === up(up(f))"),
              "true");
    // Reads the same instrument from the native side, so a script property that merely echoed its
    // own text would not pass.
    Reru::EffectsStack::Reader list(script.instrument().effects);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(dynamic_cast<DezadDriveEffect*>(list[0])->driveSettings.oversample, 2);
    EXPECT_EQ(dynamic_cast<WaveFolderEffect*>(list[2])->folderSettings.maxFrequency, 3.5f);
}

TEST(SaturationEffectModules, SteadyRenderingInEveryModeAllocatesNothing)
{
    Played played;
    Reru::ReruInstrument& instrument = *played.rig.setup.instrument;
    std::vector<Reru::ReruPlugin*> drives, others;
    // Modes 0 to 3 each get a drive, and 9 adds a value outside that range, which must render
    // without allocating as well.
    for (const char* mode : {R"({"oversample": 0})", R"({"oversample": 1})", R"({"oversample": 2})",
                             R"({"oversample": 3})", R"({"oversample": 9})"})
    {
        Reru::ReruPlugin* drive = instrument.addEffect("@AMBDRV", "");
        applySettings(drive, mode);
        drive->rebuildVoices(false, true);
        drives.push_back(drive);
    }
    for (const char* settings : {R"({"driveSmoothingTimeMs": 5.0})", R"({})"})
    {
        others.push_back(played.layer->addEffect("@SoftClipper", ""));
        applySettings(others.back(), settings);
    }
    for (const char* settings : {R"({"oversample": true})", R"({})"})
    {
        others.push_back(instrument.addEffect("@WaveFolder", ""));
        applySettings(others.back(), settings);
    }
    played.render(16);
    for (Reru::ReruPlugin* drive : drives)
        setAndApply(drive, DezadDriveEffect::driveParameter, 0.9f);
    for (Reru::ReruPlugin* other : others)
    {
        setAndApply(other, 5, 0.8f);
        // The count check keeps the smooth index away from an effect whose parameter table ends
        // before it.
        if (other->getNumParameters() > WaveFolderEffect::smoothParameter)
            setAndApply(other, WaveFolderEffect::smoothParameter, 1.0f);
        setAndApply(other, Reru::ReruEffect::dryWetParameter, 0.6f);
    }
    // Creation, voice rebuilding, a first render and the parameter changes all come before this
    // reading, so whatever they allocate is not counted. The new parameter values are first heard
    // inside the measured render.
    const long before = TestSupport::allocationCount();
    const float out = played.render(64);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
    EXPECT_TRUE(std::isfinite(out));
}
} // namespace

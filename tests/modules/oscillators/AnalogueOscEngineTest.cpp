// plume-libs: plume_allocation_counter
// The analogue-model oscillators through the engine: registered by their keys, brought back by a
// layer state, made by a script, played by a layer's notes, and many voices without allocation.
#include "WavetableRig.h"

#include "tests/engine/ScriptFixture.h"

#include "engine/layers/ReruLayer.h"
#include "engine/modules/ModuleRegistration.h"
#include "engine/modules/PluginFactory.h"
#include "modules/oscillators/DuviZIda.h"
#include "modules/oscillators/OscillatorModules.h"
#include "modules/oscillators/ZuvarOsc.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <picojson.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace WavetableTest;
using Reru::Osc::DuviZIda;
using Reru::Osc::ZuvarOsc;

namespace
{
// Returns the first oscillator of the layer whose dynamic type is Module, or nullptr when there is
// none, so callers assert before they use it.
template <class Module> Module* findIn(Reru::ReruLayer& layer)
{
    for (auto* osc : Reru::OscsStack::Reader(layer.oscillators))
        if (auto* module = dynamic_cast<Module*>(osc)) return module;
    return nullptr;
}
} // namespace

TEST(AnalogueOscEngineTest, BothKeysHaveTheirCreatorsAndRecords)
{
    // The first registry lookup below comes before this test builds a Rig, so the modules have to
    // be registered by hand.
    Reru::registerOscillatorModules();
    struct Case
    {
        const char* key;
        const char* name;
        float value;
    };
    for (const auto& c : {Case{"@Zuvar", "Zuvar Osc", 0.35f}, Case{"@DuviZIda", "Zaze-Z Osc", 0.25f}})
    {
        SCOPED_TRACE(c.key);
        const auto* entry = ::getOscFactory().getRegistry().find(c.key);
        ASSERT_NE(entry, nullptr);
        EXPECT_NE(entry->creator, nullptr);
        Rig rig;
        Reru::ReruPlugin* module = rig.layer->addOscillator(c.key, "");
        ASSERT_NE(module, nullptr);
        EXPECT_STREQ(module->getPluginInfo().displayName, c.name);
        EXPECT_EQ(module->getPluginInfo().flags, 0xAu);
        EXPECT_FLOAT_EQ(module->getPluginInfo().cost, c.value);
    }
    EXPECT_TRUE(Reru::getUnmatchedModuleRegistrations().empty());
}

TEST(AnalogueOscEngineTest, ALayerStateBringsBackParametersAndFlatSettings)
{
    Rig rig;
    auto* zuvar = dynamic_cast<ZuvarOsc*>(rig.layer->addOscillator("@Zuvar", "zuvar"));
    auto* zaze = dynamic_cast<DuviZIda*>(rig.layer->addOscillator("@DuviZIda", "zaze"));
    ASSERT_NE(zuvar, nullptr);
    ASSERT_NE(zaze, nullptr);
    picojson::value settings;
    picojson::parse(settings, R"({"hiq": true, "oversampleAmount": 2, "levelSmoothingTimeMs": 5.0})");
    zuvar->getZuvarSettings().readFromJson(settings);
    zuvar->setParameter(ZuvarOsc::noiseColor, 1.0f);
    // Lane settings lie side by side, so base + 2 addresses the third lane.
    zaze->setParameter(DuviZIda::shapeParameter + 2, 0.6f);

    picojson::object program;
    zuvar->getProgramState(program, false);
    // operator[] adds a null value when the key is missing; the type check then stops the test
    // before get is called on the wrong type.
    ASSERT_TRUE(program["pluginSettings"].is<picojson::object>());
    const auto& flat = program["pluginSettings"].get<picojson::object>();
    // transposeMin was not in the text read above, so finding it shows that settings nobody
    // touched are written too, directly under pluginSettings.
    EXPECT_TRUE(flat.count("transposeMin") == 1 && flat.count("oversampleAmount") == 1);

    picojson::object layerProgram;
    rig.layer->getProgramState(layerProgram, false);
    picojson::value state(layerProgram);
    // The state goes into a second, newly added layer, so the oscillators found there can only
    // come from the state and not from the two made above.
    Reru::ReruLayer* other = rig.instrument->addLayer();
    ASSERT_TRUE(other->setProgramState(state, false));
    auto* zuvarCopy = findIn<ZuvarOsc>(*other);
    auto* zazeCopy = findIn<DuviZIda>(*other);
    ASSERT_NE(zuvarCopy, nullptr);
    ASSERT_NE(zazeCopy, nullptr);
    EXPECT_TRUE(zuvarCopy->getZuvarSettings().hiq);
    EXPECT_EQ(zuvarCopy->getZuvarSettings().oversampleAmount, 2);
    EXPECT_EQ(zuvarCopy->getZuvarSettings().levelSmoothingTimeMs, 5.0f);
    EXPECT_EQ(zuvarCopy->getParameter(ZuvarOsc::noiseColor), 1.0f);
    // A picojson number is a double, which holds any float exactly, so 0.6f can be compared
    // without a tolerance.
    EXPECT_EQ(zazeCopy->getParameter(DuviZIda::shapeParameter + 2), 0.6f);
}

TEST(AnalogueOscEngineTest, ScriptsMakeBothOscillators)
{
    Reru::registerOscillatorModules();
    EngineTest::ScriptSetup script;
    // The scripts build on each other: the second uses the variable z and the third the layer
    // "layer", both made here, so the order of the runs matters.
    EXPECT_EQ(script.run("var l = instrument.addLayer('', 'layer');"
                         "var z = instrument.addOscillator('@Zuvar', 'z', 'layer');"
                         "z.pluginKey + ' ' + z.getParameterName(53)"),
              "@Zuvar Noise Color");
    EXPECT_EQ(script.run("z.settings = '{\"oversampleAmount\": 1}'; JSON.parse(z.settings).oversampleAmount"),
              "1");
    EXPECT_EQ(script.run("instrument.addOscillator('@DuviZIda', 'd', 'layer').getParameterName(13)"),
              "Shap3");
}

TEST(AnalogueOscEngineTest, LayerNotesPlayBothAtTheirPitches)
{
    struct Case
    {
        const char* key;
        double hz;
    };
    // Zuvar's square sounds an octave below the note without sub-sampling.
    for (const auto& c : {Case{"@Zuvar", 220.0}, Case{"@DuviZIda", 440.0}})
    {
        SCOPED_TRACE(c.key);
        Rig rig;
        ASSERT_NE(rig.layer->addOscillator(c.key, ""), nullptr);
        rig.noteOn(69);
        rig.render(16384);
        rig.noteOff(69);
        // Checked before the pitch, since a peak frequency means nothing in silence. Both
        // measurements start at sample 4096, which leaves out the onset.
        ASSERT_GT(rms(rig.left, 4096, 12288), 0.01);
        // One percent allows 2.2 Hz at 220 and 4.4 Hz at 440, well under a semitone (about 6
        // percent), so a wrong octave or note fails.
        EXPECT_NEAR(peakFrequency(rig.left, 4096, 8192, 44100.0), c.hz, c.hz * 0.01);
        for (float x : rig.right)
            ASSERT_TRUE(std::isfinite(x));
    }
}

TEST(AnalogueOscEngineTest, SixtyFourVoicesOfEachRenderWithoutAllocation)
{
    for (const char* key : {"@Zuvar", "@DuviZIda"})
    {
        SCOPED_TRACE(key);
        Rig rig(testContentFolder(), 48000.0f);
        Reru::ReruPlugin* module = rig.layer->addOscillator(key, "");
        ASSERT_NE(module, nullptr);
        // Noise and the filters' paths running too.
        auto* zuvar = dynamic_cast<ZuvarOsc*>(module);
        // The parameter moved while allocations are counted: a filter cutoff for one module, the
        // level of lane two for the other. That lane is silent by default, so moving its level
        // also brings it in.
        const std::int32_t moving = zuvar != nullptr ? ZuvarOsc::cutoff1 : DuviZIda::levelParameter + 1;
        if (zuvar != nullptr)
        {
            zuvar->setParameter(ZuvarOsc::preFilterNoise, 0.5f);
            zuvar->setParameter(ZuvarOsc::noiseColor, 0.5f);
        }
        // Notes 30 to 93 make 64 voices.
        for (int note = 30; note < 94; ++note)
            rig.noteOn(note);
        std::vector<float> left(512), right(512);
        // The vectors are sized beforehand and only reused here, so the test adds no allocations
        // of its own to the count.
        const auto block = [&]
        {
            float* outputs[2] = {left.data(), right.data()};
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            rig.instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, outputs, 512);
        };
        // Ten blocks run first, so that work done once when the notes start is over before the
        // count is taken.
        for (int i = 0; i < 10; ++i)
            block();
        const long before = TestSupport::allocationCountOnThisThread();
        for (int i = 0; i < 50; ++i)
        {
            // Blocks 0, 10, 20, 30 and 40 set 0.5 to 0.7 in steps of 0.05. The call lies inside
            // the counted stretch, so setParameter must not allocate either.
            if (i % 10 == 0) module->setParameter(moving, 0.5f + 0.05f * static_cast<float>(i / 10));
            block();
        }
        EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
        bool finite = true;
        for (float x : left)
            finite = finite && std::isfinite(x);
        EXPECT_TRUE(finite);
        // Without this, voices that had gone silent would pass the allocation check for nothing.
        EXPECT_GT(rms(left, 0, left.size()), 0.0);
    }
}

// plume-sanitize: address
// plume-libs: plume_plugin
#include "tests/engine/ScriptFixture.h"

#include <gtest/gtest.h>

using namespace EngineTest;

namespace
{
// Holds both ends of the binding: `layer` is the native object and the script variable of the same
// name refers to it. SetUp declares that variable once, and the test bodies use it in later run
// calls, so they depend on script globals lasting from one call to the next.
class LayerScriptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        layer = script.instrument().addLayer();
        layer->changeUid("L1");
        // The layer must have its new uid before the script looks it up by that uid. A failed
        // assertion here keeps the test body from running.
        ASSERT_EQ(script.run("var layer = instrument.getLayer('L1'); layer.uid"), "L1");
    }

    /** A module added to the layer, under the instance name. */
    Reru::ReruPlugin* add(Reru::ReruPlugin* module, const char* instanceName)
    {
        // Fatal gtest assertions need a function that returns void, so a null module is only
        // recorded as a failure and then handed back to the caller.
        EXPECT_NE(module, nullptr);
        if (module != nullptr) module->setInstanceName(instanceName);
        return module;
    }

    ScriptSetup script{R"({"maxPolyphony":64})"};
    Reru::ReruLayer* layer = nullptr;
};
} // namespace

TEST_F(LayerScriptTest, PolyphonyIsClampedToTheProjectsRange)
{
    struct Case
    {
        int written;
        std::int64_t stored;
    };
    // The range runs from 1 to the maxPolyphony of 64 given to the fixture: 0 and -5 rise to 1,
    // 1000 drops to 64, 8 passes unchanged, and 1 is the lower bound itself.
    for (const Case& c : {Case{0, 1}, Case{-5, 1}, Case{1000, 64}, Case{8, 8}, Case{1, 1}})
    {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(script.run("layer.polyphony = " + std::to_string(c.written) + "; layer.polyphony"),
                  std::to_string(c.stored));
        // Checked beside the script's answer, because a getter that clamped by itself would hide
        // an unclamped stored value.
        EXPECT_EQ(layer->layerSettings.polyphony, c.stored);
    }
    EXPECT_EQ(script.instrument().getProcessingBlockCount(), 0) << "processing runs again afterwards";
}

TEST_F(LayerScriptTest, SwitchesAndZonesReachTheLayer)
{
    EXPECT_EQ(script.run("layer.enabled"), "true");
    EXPECT_EQ(script.run("layer.enabled = false; layer.enabled"), "false");
    EXPECT_TRUE(layer->isOff());
    EXPECT_EQ(script.run("layer.enabled = true; layer.enabled"), "true");
    EXPECT_FALSE(layer->isOff());

    struct Case
    {
        const char* written;
        const char* readBack;
    };
    // The zone is an unsigned 32-bit number: 4294967295 is its largest value, -1 becomes 0 instead
    // of wrapping round to that maximum, and 2.9 loses its fraction.
    for (const Case& c :
         {Case{"3", "3"}, Case{"4294967295", "4294967295"}, Case{"-1", "0"}, Case{"2.9", "2"}})
    {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(script.run(std::string("layer.exclusiveZone = ") + c.written + "; layer.exclusiveZone"),
                  c.readBack);
    }
    EXPECT_EQ(script.errorOf("layer.exclusiveZone = 'x'"), "Argument 0: expected uint32_t, got string");
    EXPECT_EQ(script.run("layer.layerEnvelope === null"), "true");
    // Even null, the value the property already reads as, is refused, because the property cannot
    // be written.
    EXPECT_EQ(script.errorOf("layer.layerEnvelope = null"), "Property does not have getter or setter.");
    EXPECT_EQ(script.instrument().getProcessingBlockCount(), 0);
}

TEST_F(LayerScriptTest, ModulesAreFoundByInstanceNameOscillatorsFirst)
{
    // An oscillator and an effect share the name "Body", so the lookup has to choose between them.
    Reru::ReruPlugin* oscillator = add(layer->addOscillator("@Sampler", "osc"), "Body");
    Reru::ReruPlugin* shared = add(layer->addEffect("@Gain", "fx"), "Body");
    Reru::ReruPlugin* drive = add(layer->addEffect("@Gain", "fx2"), "Drive");
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(script.run("layer.getModuleByName('Drive').uid"), drive->getUid());

    // Whatever level an effect processes at, it is found.
    for (const char* level : {"0", "1", "2"})
    {
        SCOPED_TRACE(level);
        // Script objects compare by identity under ===, so both lookups have to return the very
        // same object, not two wrappers of one effect.
        EXPECT_EQ(script.run(std::string("instrument.getModule('fx2').processingLevel = ") + level +
                             "; layer.getModuleByName('Drive') === instrument.getModule('fx2')"),
                  "true");
    }
    EXPECT_EQ(script.run("layer.getModuleByName('Body').uid"), oscillator->getUid());
    EXPECT_EQ(script.run("layer.getModuleByName('Nobody') === null"), "true");
    EXPECT_EQ(script.run("layer.getModuleByName('') === null"), "true");
}

TEST_F(LayerScriptTest, ALayerAnswersTheModuleMembers)
{
    EXPECT_EQ(script.run("layer.bypassed = true; layer.bypassed"), "true");
    EXPECT_EQ(script.run("layer.settings.indexOf('\"polyphony\"') >= 0"), "true");
    EXPECT_EQ(script.run("layer.getOwnerInstrument() === instrument"), "true");
    // The first step up gives each object's own class prototype, where layers and effects may
    // differ; the second gives the one above it, which has to be common to both.
    EXPECT_EQ(script.run("var effect = instrument.addEffect('@Gain', 'e', '');"
                         "Object.getPrototypeOf(Object.getPrototypeOf(layer)) === "
                         "Object.getPrototypeOf(Object.getPrototypeOf(effect))"),
              "true")
        << "layers and effects share the module class's prototype";
}

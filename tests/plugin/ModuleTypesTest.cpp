// plume-sanitize: address
#include "plugin/ModuleTypes.h"

#include "engine/effects/NamedInputEffect.h"
#include "engine/effects/ParallelEffectChain.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/layers/ReruLayer.h"
#include "engine/modules/ModuleRegistration.h"
#include "framework/threads/Executionner.h"
#include "plugin/EngineVst.h"
#include "plugin/PlumeDarur.h"
#include "tests/plugin/EngineTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// The flags name the factory that holds the key; a row with none set is an effect, such as
// {"@BusSend", false}. The oscillator flag has no default, so each row states it.
struct Case
{
    const char* key;
    bool oscillator;
    bool modulator = false;
    bool midiPlayer = false;
    bool utility = false;
};

const Case cases[] = {
    {"@Sampler", true},
    {"@BusSend", false},
    {"@NamedOut", false},
    {"@NamedIn", false},
    {"@NamedInMixer", false},
    {"@ParallelChain", false},
    {"@FxBus", false},
    {"@TRF0", false},
    {"@TRF", false},
    {"@1PLP", false},
    {"@RCSMPL", false},
    {"@2PLP", false},
    {"@2ZHP", false},
    {"@OTAF", false},
    {"@SH101F", false},
    {"@TRANSFLT", false},
    {"@AMBFDiode", false},
    {"@AMBFKorg35", false},
    {"@AMBFMoog", false},
    {"@AMBFSVF", false},
    {"@AMBFVA1", false},
    {"@XPANDF", false},
    {"@Gain", false},
    {"@Mono", false},
    {"@Bitcrush", false},
    {"@Decimator", false},
    {"@SampleAndHoldFX", false},
    {"@Compressor", false},
    {"@AMBLMT", false},
    {"@AMBMT", false},
    {"@ENVFL", false},
    {"@RMSEST", false},
    {"@ZCEXT", false},
    {"@FXVU", false},
    {"@MBEQ", false},
    {"@AMBDRV", false},
    {"@SoftClipper", false},
    {"@WaveFolder", false},
    {"@RotarySpeaker", false},
    {"@GranularShifter", false},
    {"@Slowdown", false},
    {"@Crossover2", false},
    {"@Crossover", false},
    {"@Crossover4", false},
    {"@MSPR", false},
    {"@ADSRxt", false, true},
    {"@SMO", false, true},
    {"nDifferentiator", false, true},
    {"nVPulse", false, true},
    {"@WTOSC", true},
    {"@Zuvar", true},
    {"@DuviZIda", true},
    {"@MidiStringArticulation", false, false, true},
    {"@MidiLayerGroupFilter", false, false, true},
    {"@ModMatrixSlot", false, false, false, true},
    {"lppres", false, false, false, true},
};

// Looks the key up in the factory of its kind. A key without an entry and an entry without a
// creator both count as missing, since a registry can know a type that it cannot build.
bool hasCreator(const Case& c)
{
    if (c.oscillator)
    {
        const auto* entry = ::getOscFactory().getRegistry().find(c.key);
        return entry != nullptr && entry->creator != nullptr;
    }
    if (c.midiPlayer)
    {
        const auto* entry = ::getMidiPlayerFactory().getRegistry().find(c.key);
        return entry != nullptr && entry->creator != nullptr;
    }
    if (c.utility)
    {
        const auto* entry = ::getUtilityFactory().getRegistry().find(c.key);
        return entry != nullptr && entry->creator != nullptr;
    }
    if (c.modulator)
    {
        const auto* entry = ::getModulatorFactory().getRegistry().find(c.key);
        return entry != nullptr && entry->creator != nullptr;
    }
    const auto* entry = ::getEffectFactory().getRegistry().find(c.key);
    return entry != nullptr && entry->creator != nullptr;
}

// The composition root registers every module folder of the product, again after a teardown.
TEST(ModuleTypes, EveryBuiltTypeGetsItsCreator)
{
    // The second round starts from what the first teardown left, so it passes only if registering
    // works again after everything was cleared.
    for (int round = 0; round < 2; ++round)
    {
        // Called twice in a row on purpose: a repeated call must neither leave registrations
        // unmatched nor add entries, as the checks below show.
        Reru::registerModuleTypes();
        Reru::registerModuleTypes();
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.key);
            EXPECT_TRUE(hasCreator(c));
        }
        // A registration whose key fits no known entry would be listed here, which catches a
        // misspelt key that the table above does not contain.
        EXPECT_TRUE(Reru::getUnmatchedModuleRegistrations().empty());
        // The effect records and the limiter's second spelling of its key.
        EXPECT_EQ(::getEffectFactory().getRegistry().getEntries().size(), 121u);
        // After this no key may have a creator. Without that check the second round could pass on
        // creators left over from the first.
        Vuvazi::destroyExecutionners(nullptr);
        for (const Case& c : cases)
            EXPECT_FALSE(hasCreator(c)) << c.key;
    }
}
} // namespace

namespace
{
Reru::EngineVst& engineOf(AEffect* effect)
{
    return dynamic_cast<Reru::EngineVst&>(*AudioEffect::fromAeffect(effect));
}
} // namespace

// Scripts reach the module classes that extend a kind: their own members and, through their
// prototype, those of their kind and of every module.
TEST(ModuleTypes, ScriptsReachEachModuleSubclassWithItsOwnAndItsBaseMembers)
{
    // The content has to be installed before the entry point is called, and as the first local it
    // is destroyed last.
    EngineTests::InstalledContent content;
    ASSERT_TRUE(content.isPacked());
    TestSupport::ScriptedHost host;
    AEffect* effect = Reru::entryPoint_detailsFromJsonFiles(host.callback());
    ASSERT_NE(effect, nullptr);
    EngineTests::replayHostStartup(effect);
    Reru::EngineVst& engine = engineOf(effect);
    Reru::ReruInstrument* instrument = engine.getInstrument();
    ASSERT_NE(instrument, nullptr);

    // The second argument is the uid under which scripts find the module. The cast also proves
    // that the key builds this very class, and not just some effect.
    auto* chain = dynamic_cast<Reru::ParallelEffectChain*>(instrument->addEffect("@ParallelChain", "chain"));
    ASSERT_NE(chain, nullptr);
    // This module belongs to the chain, not directly to the instrument, so the script below
    // reaches it through the chain.
    Reru::ReruPlugin* inner = chain->addEffect("@NamedOut", "out");
    ASSERT_NE(inner, nullptr);
    // The instance name is separate from the uid: getModuleByName finds the module by "Send", and
    // its uid still reads "out".
    inner->setInstanceName("Send");
    auto* input = dynamic_cast<Reru::NamedInputEffect*>(instrument->addEffect("@NamedIn", "in"));
    ASSERT_NE(input, nullptr);
    Reru::ReruLayer* layer = instrument->addLayer();
    ASSERT_NE(layer, nullptr);
    // Oscillators live in a layer, so one is added first. The script finds the oscillator by uid
    // from `plugin`, without naming the layer.
    ASSERT_NE(layer->addOscillator("@Sampler", "sampler"), nullptr);

    struct Case
    {
        const char* code;
        const char* expected;
    };
    // The rows share the script's globals and must keep their order: the last one uses sampler,
    // chain and input, declared by earlier rows. Its `up` climbs n prototypes. Three steps lead
    // all of them to the same object, two steps lead both effects to the same one, and one step
    // gives each effect its own.
    const Case cases[] = {
        {"var sampler = plugin.getOscillator('sampler'); sampler.pluginKey + ' ' + sampler.uid",
         "@Sampler sampler"},
        {"var chain = plugin.getEffect('chain'); chain.getModuleByName('Send').uid + ' ' + chain.pluginName",
         "out FX Group"},
        {"chain.getModuleByName('Nobody') === null", "true"},
        {"var input = plugin.getEffect('in'); input.setSource('out'); input.pluginKey", "@NamedIn"},
        // Each class its own prototype, over its kind's, over the module's.
        {"var up = function(o, n) { while (n-- > 0) o = Object.getPrototypeOf(o); return o; };"
         "up(sampler, 3) === up(chain, 3) && up(chain, 3) === up(input, 3) && up(chain, 2) === up(input, 2)"
         " && up(sampler, 1) !== up(sampler, 2) && up(chain, 1) !== up(input, 1)",
         "true"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(engine.evaluate(c.code), c.expected);
    }
    // The source was set by a script row above; reading it here shows that the call reached the
    // native object.
    EXPECT_EQ(input->getSource(), "out");
    EngineTests::closeEffect(effect);
}

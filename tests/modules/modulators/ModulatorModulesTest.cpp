// plume-libs: plume_allocation_counter
// The modulators in the engine: registered by the folder's function, created by key in a layer's
// rack, in the instrument's, from a state and from a script; the envelope adopted by its layer
// shapes what the layer plays; steady rendering allocates nothing.
#include "tests/modules/modulators/ModulatorRig.h"

#include "tests/engine/AudioPathFixture.h"
#include "tests/engine/LayerFixture.h"
#include "tests/engine/ScriptFixture.h"
#include "tests/support/alloc/AllocationCounter.h"

#include "engine/modules/ModuleRegistration.h"
#include "framework/threads/SimpleAsyncRunnableQueue.h"
#include "modules/modulators/ReruExtendedEnvelope.h"
#include "modules/modulators/ReruMacroControl.h"
#include "modules/modulators/ReruSmoother.h"
#include "modules/modulators/ReruValueDifferentiator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// Drives the modulator types through a whole instrument: several tests walk one table of type
// keys, the others pick single types from it. The state tests fill a layer's rack, write the
// instrument's state as text, load it into a second instrument and compare. The rendering tests
// use a helper that adds a tone layer, starts its notes in the first block it renders and returns
// the last left sample, so modules and links go in before that block. The table's order matters
// too, because restored modules are matched to it by index.
const char* const keys[] = {"@ADSRxt", "@SMO",  "nDifferentiator", "nVPulse",    "lMAC",    "lSNAP",
                            "nPAft",   "nShap", "LorenzLfo",       "RosslerLfo", "lInterp", "nValueMapper"};

TEST(ModulatorModules, EveryTypeIsCreatableByKeyInALayerAndTheInstrument)
{
    ModulatorTest::ModulatorRig rig;
    EXPECT_TRUE(Reru::getUnmatchedModuleRegistrations().empty());
    for (const char* key : keys)
    {
        SCOPED_TRACE(key);
        for (Reru::ReruPlugin* module :
             {rig.layer->addModulator(key, ""), rig.setup.instrument->addModulator(key, "")})
        {
            auto* modulator = dynamic_cast<Reru::ReruModulator*>(module);
            // Fatal, since the lines below use the pointer. The cast also gives null for a module
            // that was created but is not a modulator.
            ASSERT_NE(modulator, nullptr);
            EXPECT_EQ(modulator->getPluginKey(), key);
            EXPECT_EQ(modulator->getPluginInfo().key, std::string(key));
        }
    }
    // Only the envelope offers itself as the layer's envelope.
    ASSERT_NE(rig.layer->getMainEnvelope(), nullptr);
    EXPECT_EQ(rig.layer->getMainEnvelope()->getPluginKey(), "@ADSRxt");
}

TEST(ModulatorModules, StateRoundTripKeepsSettingsAndValues)
{
    ModulatorTest::ModulatorRig rig;
    ASSERT_TRUE(rig.setup.instrument->setState(R"({"path": "@ReruInstrument", "uid": "Kit"})"));
    // The layer is added after the state is set; rig.layer was made before it and is not used in
    // this test.
    Reru::ReruLayer* layer = rig.setup.instrument->addLayer();
    auto* envelope = dynamic_cast<Reru::ReruExtendedEnvelope*>(layer->addModulator("@ADSRxt", ""));
    ASSERT_NE(envelope, nullptr);
    ModulatorTest::applySettings(envelope, R"({"maxAttackTime": 500, "globalTriggeringMode": 2})");
    envelope->setParameter(12, 0.25f);
    auto* smoother = dynamic_cast<Reru::ReruSmoother*>(layer->addModulator("@SMO", ""));
    ModulatorTest::applySettings(smoother, R"({"minDelayTime": 5, "displayFromTarget": true})");
    smoother->setParameter(7, 0.75f);
    envelope->controlTick();
    smoother->controlTick();
    const std::string written = rig.setup.instrument->getState(false);

    // The second instrument gets nothing but the text, so each value compared below has passed
    // through the state.
    ModulatorTest::ModulatorRig other;
    ASSERT_TRUE(other.setup.instrument->setState(written));
    Reru::ReruExtendedEnvelope* envelopeCopy = nullptr;
    Reru::ReruSmoother* smootherCopy = nullptr;
    Reru::ReruInstrument::LayerStack::Reader layers(other.setup.instrument->layers);
    for (Reru::ReruLayer* l : layers)
    {
        // Found through getMainEnvelope and not through the rack, so this also covers that loading
        // makes the envelope the layer's main one again.
        if (auto* e = dynamic_cast<Reru::ReruExtendedEnvelope*>(l->getMainEnvelope())) envelopeCopy = e;
        Reru::ModulatorsStack::Reader list(l->modulators);
        for (Reru::ReruModulator* m : list)
            if (auto* s = dynamic_cast<Reru::ReruSmoother*>(m)) smootherCopy = s;
    }
    ASSERT_NE(envelopeCopy, nullptr);
    ASSERT_NE(smootherCopy, nullptr);
    EXPECT_EQ(envelopeCopy->envelopeSettings.maxAttackTime, 500.0f);
    EXPECT_EQ(envelopeCopy->envelopeSettings.globalTriggeringMode, 2);
    // 0.25 and 0.75 are exact in binary floating point, so plain equality can be asked after the
    // trip through text.
    EXPECT_EQ(envelopeCopy->getParameter(12), 0.25f);
    EXPECT_EQ(smootherCopy->smootherSettings.minDelayTime, 5.0f);
    EXPECT_TRUE(smootherCopy->smootherSettings.displayFromTarget);
    EXPECT_EQ(smootherCopy->getParameter(7), 0.75f);
}

TEST(ModulatorModules, EveryTypeComesBackFromAState)
{
    ModulatorTest::ModulatorRig rig;
    ASSERT_TRUE(rig.setup.instrument->setState(R"({"path": "@ReruInstrument", "uid": "Kit"})"));
    Reru::ReruLayer* layer = rig.setup.instrument->addLayer();
    std::vector<std::string> settingsTexts;
    for (const char* key : keys)
    {
        Reru::ReruPlugin* module = layer->addModulator(key, "");
        ASSERT_NE(module, nullptr) << key;
        module->setParameter(7, 0.375f);
        module->controlTick();
        // A module without settings adds an entry too, so that index i means the same module in
        // settingsTexts, keys and restored.
        settingsTexts.push_back(module->settings != nullptr ? module->settings->getState(false) : "");
    }
    const std::string written = rig.setup.instrument->getState(false);

    ModulatorTest::ModulatorRig other;
    ASSERT_TRUE(other.setup.instrument->setState(written));
    std::vector<Reru::ReruModulator*> restored;
    Reru::ReruInstrument::LayerStack::Reader layers(other.setup.instrument->layers);
    // Every layer is read, so a modulator restored twice, or into a second layer as well, shows in
    // the count below.
    for (Reru::ReruLayer* l : layers)
    {
        Reru::ModulatorsStack::Reader list(l->modulators);
        for (Reru::ReruModulator* m : list)
            restored.push_back(m);
    }
    // Fatal, because the loop uses positions in restored to index keys and settingsTexts.
    ASSERT_EQ(restored.size(), std::size(keys));
    for (std::size_t i = 0; i < restored.size(); ++i)
    {
        SCOPED_TRACE(keys[i]);
        EXPECT_EQ(restored[i]->getPluginKey(), keys[i]);
        EXPECT_EQ(restored[i]->getParameter(7), 0.375f);
        if (restored[i]->settings != nullptr)
        {
            EXPECT_EQ(restored[i]->settings->getState(false), settingsTexts[i]);
        }
    }
}

TEST(ModulatorModules, ScriptsCreateModulatorsAndSetTheirSettings)
{
    // Comes before the script setup, the same order that ModulatorRig gets from its members.
    ModulatorTest::Registered registered;
    EngineTest::ScriptSetup script;
    EXPECT_EQ(script.run("var m = instrument.addModulator('@ADSRxt', 'env', ''); m.pluginKey"), "@ADSRxt");
    // m is the variable made by the run above, so script globals last from one run to the next.
    // Settings go in and come out as JSON text, hence the JSON.parse.
    EXPECT_EQ(script.run("m.settings = '{\"maxDelayTime\": 100}'; JSON.parse(m.settings).maxDelayTime"),
              "100");
    EXPECT_EQ(script.run("m.getParameterName(21)"), "Sync");
    EXPECT_EQ(script.run("instrument.addModulator('@SMO', 'smo', '').getParameterName(8)"), "Amount");
    EXPECT_EQ(script.run("instrument.addModulator('lSNAP', 'snap', '').getParameterName(9)"), "Snapshot");
    EXPECT_EQ(script.run("instrument.addModulator('lMAC', 'mac', '').getParameterName(10)"), "V4");
    EXPECT_EQ(script.run("instrument.addModulator('nPAft', 'pa', '').getParameterName(9)"), "Shape");
    EXPECT_EQ(script.run("instrument.addModulator('nShap', 'sh', '').getParameterName(11)"), "x2");
    // Output indices count from 0, so index 1 is the second output, V2.
    EXPECT_EQ(script.run("instrument.addModulator('LorenzLfo', 'lz', '').getOutputName(1)"), "V2");
    EXPECT_EQ(script.run("instrument.addModulator('RosslerLfo', 'rs', '').getOutputName(2)"), "v3");
    EXPECT_EQ(script.run("instrument.addModulator('lInterp', 'li', '').getParameterName(23)"), "Level16");
    EXPECT_EQ(script.run("var vm = instrument.addModulator('nValueMapper', 'vm', ''); "
                         "vm.settings = '{\"nsteps\": 2}'; JSON.parse(vm.settings).nsteps"),
              "2");
}

/** A layer playing a constant 0.5 through the instrument, with its modulators. */
struct Played
{
    Played()
    {
        // The test oscillator's type has to be registered before addOscillator asks for it by key.
        LayerTest::registerLayerTestModules();
        // This is a second layer: the rig has already added one of its own, which gets no
        // oscillator here.
        layer = rig.setup.instrument->addLayer();
        tone = dynamic_cast<LayerTest::ToneOsc*>(layer->addOscillator("@Tone", ""));
        tone->renders.reserve(1 << 18); // the test oscillator's own record must not allocate
        // Room for 64 note-ons, the most a test starts, without the list growing.
        events.events.reserve(128);
    }
    // Renders blocks of 256 samples and returns the last left sample. Notes start only in the
    // first block after construction: render(16, 64) sends keys 36 to 99 there, and a later
    // render(64) adds none, whatever notes says, which is what makes later calls steady. MIDI keys
    // end at 127, so notes can be 92 at most.
    float render(int blocks, int notes = 1)
    {
        for (int block = 0; block < blocks; ++block)
        {
            events.clear();
            if (!started)
                for (int n = 0; n < notes; ++n)
                    events.add(0, 0x90, static_cast<std::uint8_t>(36 + n), 100);
            started = true;
            // Cleared so that a sample left from the previous block cannot pass for new output.
            audio.fill(0.0f);
            rig.setup.instrument->processReplacingBlockSplitByEvents(&events, nullptr, audio.channels(), 256);
        }
        return audio.left[255];
    }
    /** The layer's main envelope, with an instant attack and decays to the given sustain; null
        (with a failure) when it is not the layer's main envelope. */
    Reru::ReruExtendedEnvelope* addInstantEnvelope(float sustain)
    {
        auto* envelope = dynamic_cast<Reru::ReruExtendedEnvelope*>(layer->addModulator("@ADSRxt", ""));
        if (envelope == nullptr || layer->getMainEnvelope() != envelope)
        {
            ADD_FAILURE() << "the envelope is not the layer's main envelope";
            return nullptr;
        }
        for (std::int32_t index : {7, 8, 9, 10})
            envelope->setParameter(index, 0.0f);
        envelope->setParameter(12, sustain);
        return envelope;
    }

    // Declared first, so it is built before the other members and destroyed after them; layer and
    // tone point into its instrument.
    ModulatorTest::ModulatorRig rig;
    Reru::ReruLayer* layer = nullptr;
    LayerTest::ToneOsc* tone = nullptr;
    bool started = false;
    AudioPathTest::EventList events;
    AudioPathTest::Stereo audio{256};
};

TEST(ModulatorModules, TheAdoptedEnvelopeShapesTheLayer)
{
    Played played;
    ASSERT_NE(played.addInstantEnvelope(0.5f), nullptr);
    played.render(1);
    const float level = played.render(16);
    // The margin is 5 % of the tone: a tone of 0.5 at a sustain of 0.5 has to land within 0.025 of
    // 0.25.
    EXPECT_NEAR(level, 0.5f * played.tone->amplitude, 0.05f * played.tone->amplitude);
}

// The note of a layer follows its main envelope's voice however that voice changes: held at 1 it
// plays the source as it is, ended by its own manager (as a steal ends it) the note ends after the
// block that finds it ended, and released it falls below the source's level block by block.
TEST(ModulatorModules, TheLayerFollowsEveryChangeOfItsMainEnvelopesLevel)
{
    enum class Change
    {
        none,
        ended,
        released
    };
    for (const Change change : {Change::none, Change::ended, Change::released})
    {
        SCOPED_TRACE(static_cast<int>(change));
        // Each case gets a fresh setup, since an ended or released voice cannot serve the next
        // one.
        Played played;
        // Held at 1; a release of about 26 ms.
        Reru::ReruExtendedEnvelope* const envelope = played.addInstantEnvelope(1.0f);
        ASSERT_NE(envelope, nullptr);
        envelope->setParameter(13, 0.1f);
        // Past the output gains' glide after the start.
        played.render(200);
        const float amplitude = played.tone->amplitude;
        // The 200 blocks are 51200 samples, over a second at 44.1 kHz. First and last sample are
        // both compared, to catch a level that still moves within the block.
        EXPECT_FLOAT_EQ(played.audio.left[0], amplitude);
        EXPECT_FLOAT_EQ(played.audio.left[255], amplitude);
        // render() started a single note, so voice 0 belongs to that note.
        auto* voice = ModulatorTest::activeVoice<Reru::ReruExtendedEnvelope::Voice>(envelope);
        ASSERT_NE(voice, nullptr);
        ASSERT_EQ(voice->getOutput(0), 1.0f);
        if (change == Change::none)
        {
            played.render(8);
            EXPECT_FLOAT_EQ(played.audio.left[255], amplitude);
            EXPECT_EQ(played.layer->getNumActiveVoices(), 1);
        }
        else if (change == Change::ended)
        {
            // Ends the voice without a note-off, so the layer can learn of it only from the voice
            // itself while rendering.
            voice->startFadeOut(0.0f);
            ASSERT_TRUE(voice->isFinished());
            // The piece that finds the envelope ended still plays at its level, then the note ends.
            played.render(1);
            EXPECT_FLOAT_EQ(played.audio.left[0], amplitude);
            // This is the same block as the sample above: the note ends inside these 256 samples
            // and is silent by the last of them.
            EXPECT_EQ(played.audio.left[255], 0.0f);
            EXPECT_EQ(played.layer->getNumActiveVoices(), 0);
        }
        else
        {
            // This block is driven by hand because render() clears the event list first and adds
            // note-ons only, so a note-off put in beforehand would be lost.
            played.events.clear();
            // Key 36 is the one render() starts; a note-off for another key would not match the
            // note.
            played.events.add(0, 0x80, 36, 0);
            played.audio.fill(0.0f);
            played.rig.setup.instrument->processReplacingBlockSplitByEvents(&played.events, nullptr,
                                                                            played.audio.channels(), 256);
            // The release's first value is the level it leaves, 1: the fall shows from the next block.
            float previous = played.audio.left[255];
            EXPECT_FLOAT_EQ(previous, amplitude);
            // With the note-off block these make 1024 samples, about 23 ms at 44.1 kHz and still
            // inside the release of about 26 ms. More blocks could reach a flat zero, where a
            // strict fall no longer holds.
            for (int block = 0; block < 3; ++block)
            {
                const float level = played.render(1);
                EXPECT_LT(level, previous);
                previous = level;
            }
        }
    }
}

TEST(ModulatorModules, SteadyRenderingAllocatesNothing)
{
    Played played;
    for (const char* key : keys)
    {
        // One voice per note in the layer (64 notes play), however the type starts.
        Reru::ReruPlugin* module = played.layer->addModulator(key, "");
        ASSERT_NE(module, nullptr) << key;
        module->changeProcessingLevel(0);
        played.rig.setup.instrument->addModulator(key, "");
    }
    // A second envelope linked to the sound source's level: one link per note.
    auto* linked = dynamic_cast<Reru::ReruModulator*>(played.layer->addModulator("@ADSRxt", "linked"));
    ASSERT_NE(linked, nullptr);
    linked->addModulationLink(played.tone, Reru::ReruOsc::levelParameter, 0);
    Vuvazi::ModulationLinkPool& pool = played.rig.setup.instrument->getLinkPool();
    // Read after the link is set up and before a note plays, so the difference below counts what
    // the playing voices take.
    const std::int64_t linksBefore = pool.getInUse();
    // Starts all 64 notes and runs on for 16 blocks, so that allocations made at note start are
    // over before the counting begins.
    played.render(16, 64);
    // Every sounding voice (as many as the module's voice pool holds) carries its link.
    EXPECT_GT(linked->getNumActiveVoices(), 1);
    EXPECT_GE(pool.getInUse() - linksBefore, linked->getNumActiveVoices());
    Reru::ModulatorsStack::Reader list(played.layer->modulators);
    // A module without voices would pass the allocation check for nothing, so each has to have at
    // least two running.
    for (Reru::ReruModulator* m : list)
        EXPECT_GE(m->getNumActiveVoices(), 2) << m->getPluginKey();
    // Taken after the checks above, so nothing they allocate is counted. The 64 blocks that follow
    // bring no events, only running voices.
    const long before = TestSupport::allocationCount();
    played.render(64);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
}

TEST(ModulatorModules, AMacroControlDrivesWhatItIsLinkedTo)
{
    Played played;
    auto* macro = dynamic_cast<Reru::ReruMacroControl*>(played.layer->addModulator("lMAC", ""));
    ASSERT_NE(macro, nullptr);
    macro->addModulationLink(played.tone, Reru::ReruOsc::levelParameter, 0);
    macro->setParameter(7, 1.0f);
    played.render(1);
    const float full = played.render(4);
    // Changed while the note sounds, so the link has to carry a new value to a voice that is
    // already running.
    macro->setParameter(7, 0.1f);
    const float low = played.render(4);
    // Rules out silence in both readings. The next check asks only for a change, not for a
    // direction.
    EXPECT_GT(std::fabs(full), 0.0f);
    EXPECT_NE(low, full);
}

TEST(ModulatorModules, ControlScriptsQueuedWhileRenderingAllocateNothing)
{
    Played played;
    // The test never drains this queue, so what rendering puts in can still be counted at the end.
    Vuvazi::UiCallsQueue uiCalls{1024};
    Vuvazi::ThreadCalls calls;
    calls.uiCalls = &uiCalls;
    played.rig.setup.instrument->setThreadCalls(calls);
    auto* macro = dynamic_cast<Reru::ReruMacroControl*>(played.layer->addModulator("lMAC", ""));
    ASSERT_NE(macro, nullptr);
    // The raw string needs the delimiter j, because the bracket and quote that close "noop()"
    // would end a plain one.
    ModulatorTest::applySettings(macro, R"j({"s1": "noop()", "k1": 1, "t2": 50})j");
    played.render(4, 8);
    const long before = TestSupport::allocationCount();
    for (int block = 0; block < 32; ++block)
    {
        // Over blocks 0 to 3 this parameter takes 0, 1, 0, 1 and the next one 0.9, 0.9, 0.1, 0.1,
        // so the macro keeps seeing changes at two rates.
        macro->setParameter(7, (block % 2) != 0 ? 1.0f : 0.0f);
        macro->setParameter(8, (block % 4) < 2 ? 0.9f : 0.1f);
        played.render(1);
    }
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
    // Shows that calls were queued at all; without this, a macro that did nothing would pass the
    // allocation check.
    EXPECT_GT(uiCalls.getPendingCount(), 0u);
    // The queue is declared after played and so destroyed before it; the instrument must let go of
    // it first.
    played.rig.setup.instrument->setThreadCalls({});
}

} // namespace

/*
 * Drives a layer through notes, rendered blocks, control ticks and saved states, then reads its
 * fields, racks and voices directly to see what happened. Time moves only when a test calls
 * render, controlTick or controlUpdate, so the order of those calls is part of what is checked: a
 * change is made, one step is run, and the outcome is compared. Several tests write voice or
 * module fields straight away instead of through the program's own setters. The tests with module
 * kinds of their own register them in the global factories before asking the layer to create them
 * by key.
 */
#include "tests/engine/LayerFixture.h"

#include "engine/layers/LayerGlobalOscParameters.h"
#include "engine/modules/RackState.h"
#include "engine/modules/ReruVoice.h"
#include "framework/modules/VoiceManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
using LayerTest::LayerSetup;
using Reru::ReruLayer;

// gtest constructs a new fixture object for each test, so layers, instruments and voices do not
// carry over. Creators registered in the global factories do, for as long as the process runs.
class ReruLayerTest : public ::testing::Test
{
protected:
    LayerSetup s;
};

TEST_F(ReruLayerTest, ANewLayerHasItsDefaultsAndGlobalOscillatorParameters)
{
    EXPECT_EQ(s.layer->getNumParameters(), 16);
    EXPECT_EQ(s.layer->getInstanceName(), "Layer");
    EXPECT_EQ(s.layer->getPluginInfo().key, std::string("@Layer"));
    EXPECT_EQ(s.layer->getPluginKey(), "@ReruLayer");
    EXPECT_EQ(s.layer->getCurrentProcessingLevel(), 0);
    // Halfway is the centre of parameter 4, which spreads the level between left and right; the
    // settled-gain test moves it to 0.8 to get two different gains.
    EXPECT_EQ(s.layer->getParameterDisplay(4, 0.5f), "C");
    EXPECT_EQ(s.layer->getParameterDisplay(15, 0.0f), "None");
    EXPECT_EQ(s.layer->oscillators.size(), 0u);
    ASSERT_NE(s.layer->getGlobalOscParameters(), nullptr);
    // The uid of the global parameters is derived from the layer's by a fixed suffix, so it has to
    // change whenever the layer's does.
    EXPECT_EQ(s.layer->getGlobalOscParameters()->getUid(), s.layer->getUid() + ".oscGlobalParameters");
}

TEST_F(ReruLayerTest, ItsPlayStateShowsItsVoicingItsModulatorsAndTheInstrumentItMovesTo)
{
    const Reru::LayerPlayState& state = *s.layer;
    const Reru::LayerVoicing& voicing = s.layer->layerSettings;
    // Addresses are compared, not contents: the play state must expose the layer's own voicing and
    // rack, so that a later change to them is seen through it.
    EXPECT_EQ(&state.getVoicing(), &voicing);
    EXPECT_EQ(&state.getModulatorsRack(), &s.layer->modulators);
    Reru::ModuleOwner* instrument = s.setup.instrument.get();
    EXPECT_EQ(state.getLayerOwner(), instrument);
    EXPECT_EQ(&instrument->getModulatorsRack(), &s.setup.instrument->modulators);

    // The owner is cleared and set again to show that the play state follows the layer's current
    // parent and does not keep the one it started with.
    s.layer->setParentInstrument(nullptr);
    EXPECT_EQ(state.getLayerOwner(), nullptr);
    s.layer->setParentInstrument(s.setup.instrument.get());
    EXPECT_EQ(state.getLayerOwner(), instrument);

    LayerTest::ToneOsc* tone = s.addTone("T");
    ASSERT_NE(tone, nullptr);
    // A module added to the layer gets both views: the layer's play state, and the instrument, not
    // the layer, as its owner.
    EXPECT_EQ(tone->getLayerState(), &state);
    EXPECT_EQ(tone->getModuleOwner(), instrument);
}

TEST_F(ReruLayerTest, TheGlobalUidFollowsTheLayer)
{
    std::vector<std::string> announced;
    // Connected before the rename, or the announcement would be missed. Joining both uids into one
    // string lets a single search match the old and the new together.
    s.setup.hub.moduleUidChanged.connect([&](const std::string& from, const std::string& to)
                                         { announced.push_back(from + ">" + to); });
    const std::string old = s.layer->getUid();
    ASSERT_TRUE(s.layer->setUid("L2"));
    EXPECT_EQ(s.layer->getGlobalOscParameters()->getUid(), "L2.oscGlobalParameters");
    // Searches the list instead of comparing it whole, because the layer's own rename may be
    // announced there as well.
    EXPECT_NE(
        std::find(announced.begin(), announced.end(), old + ".oscGlobalParameters>L2.oscGlobalParameters"),
        announced.end());
}

TEST_F(ReruLayerTest, TheGlobalPoolIsBuiltAgainOnlyWhenANewOneWouldDiffer)
{
    auto* global = s.layer->getGlobalOscParameters();
    // Loads the pointer at every call, since a rebuild swaps in another pool and a pointer kept
    // from earlier would hide that.
    const auto poolOf = [&] { return global->voiceManager.load(); };
    // Says whether a pool is indistinguishable from one just built: every slot, playing or not,
    // holds a voice with no links and no parent and with eleven modulations that are all 0, and no
    // voice has been lent.
    const auto isNew = [](Vuvazi::IVoiceManager* pool)
    {
        for (std::int64_t i = 0; i < pool->getCapacity(); ++i)
        {
            const auto* voice = dynamic_cast<Reru::ReruPlugin::ReruVoice*>(pool->getPoolVoice(i));
            if (voice == nullptr || voice->links != nullptr || voice->parentVoice != nullptr ||
                voice->modulations.size() != 11u ||
                std::count(voice->modulations.begin(), voice->modulations.end(), 0.0f) != 11)
                return false;
        }
        return !pool->hasLentVoices();
    };
    Vuvazi::IVoiceManager* first = poolOf();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(isNew(first));
    // Reloads, preparing and settings leave an idle pool as it was built: it stays.
    global->setSampleRate(48000.0f);
    global->reprepareVoiceStates();
    global->notifySettingsChanged();
    s.layer->rebuildVoices(false, false);
    global->refreshParameterCache(false);
    EXPECT_EQ(poolOf(), first);

    // A slot some link left behind: the pool is new again.
    static_cast<Reru::ReruPlugin::ReruVoice*>(first->getPoolVoice(3))
        ->Vuvazi::ModulationTarget::setModulation(2, 0.25f);
    // Slot 2 of pool voice 3 now holds 0.25, so only ten of its eleven modulations are 0 and the
    // same call that kept the pool above has to replace it.
    s.layer->rebuildVoices(false, false);
    Vuvazi::IVoiceManager* second = poolOf();
    EXPECT_NE(second, first);
    EXPECT_TRUE(isNew(second));

    // A note lent one of its voices.
    ASSERT_NE(s.addTone(), nullptr);
    s.layer->noteOn(0, 60, 100);
    s.render(64);
    s.layer->stopAllVoices(false);
    // Still true after stopAllVoices: stopping the notes does not make the pool count as new
    // again.
    EXPECT_TRUE(second->hasLentVoices());
    s.layer->rebuildVoices(false, false);
    EXPECT_NE(poolOf(), second);
    EXPECT_TRUE(isNew(poolOf()));
}

TEST_F(ReruLayerTest, TuneDisplaysCentsInTheConfiguredRange)
{
    auto* global = s.layer->getGlobalOscParameters();
    // A value of 0.5 means no detuning and the ends mean the full range, so the cents are (value -
    // 0.5) * 2 * range. For 0.75 that gives 50 with a range of 100 and 25 with a range of 50; for
    // 0 it gives the negative range.
    const struct
    {
        bool range50;
        float value;
        const char* text;
    } cases[] = {{false, 0.75f, "50"}, {true, 0.75f, "25"}, {false, 0.0f, "-100"}, {true, 0.0f, "-50"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Written straight to the settings with no refresh afterwards, so the display text has to
        // consult the current setting each time it is asked for.
        s.layer->layerSettings.fineTuneRange50 = c.range50;
        EXPECT_EQ(global->getParameterDisplay(6, c.value), c.text);
    }
}

TEST_F(ReruLayerTest, AnOscillatorWithAClashingUidReplacesTheOldOneInPlace)
{
    ASSERT_NE(s.addTone("a"), nullptr);
    ASSERT_NE(s.addTone("b"), nullptr);
    auto* replacement = s.addTone("a");
    ASSERT_NE(replacement, nullptr);
    ASSERT_EQ(s.layer->oscillators.size(), 2u);
    // Position 0 belonged to the old "a". Finding the replacement there shows that it was not
    // appended behind "b", which would change the order of the oscillators.
    EXPECT_EQ(Reru::OscsStack::Reader(s.layer->oscillators)[0], replacement);
    // An unknown key leaves the clashing module with its uid.
    auto* kept = s.layer->oscillators.findPlugin("b");
    EXPECT_EQ(s.layer->addOscillator("@NoSuchOsc", "b"), nullptr);
    // The factory has to fail before anything is removed, otherwise a bad key would cost the user
    // a working oscillator.
    EXPECT_EQ(s.layer->oscillators.findPlugin("b"), kept);
}

TEST_F(ReruLayerTest, ALevelChangeMovesAnEffectBetweenPreAndPostGain)
{
    auto* effect = dynamic_cast<Reru::ReruEffect*>(s.layer->addEffect("@Gain", "fx"));
    ASSERT_NE(effect, nullptr);
    // `effects` lists the module once throughout, while preGainEffects and postGainEffects divide
    // the same modules by level. A move must change only the division, so this size is checked
    // again at the end.
    EXPECT_EQ(s.layer->effects.size(), 1u);
    EXPECT_EQ(s.layer->preGainEffects.findPlugin("fx"), effect);
    effect->changeProcessingLevel(2);
    s.layer->redistributeEffects();
    EXPECT_EQ(s.layer->preGainEffects.size(), 0u);
    EXPECT_EQ(s.layer->postGainEffects.findPlugin("fx"), effect);
    // Levels above 2 count as 2.
    effect->setProcessingLevel(7);
    s.layer->redistributeEffects();
    EXPECT_EQ(s.layer->postGainEffects.findPlugin("fx"), effect);
    EXPECT_EQ(s.layer->effects.size(), 1u);
}

TEST_F(ReruLayerTest, TheFirstEnvelopeBecomesTheMainEnvelopeAndRemovingItClearsIt)
{
    auto* first = dynamic_cast<Reru::ReruModulator*>(s.layer->addModulator("@Env", "e1"));
    auto* second = dynamic_cast<Reru::ReruModulator*>(s.layer->addModulator("@Env", "e2"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(s.layer->getMainEnvelope(), first);
    ASSERT_NE(s.addTone(), nullptr);
    s.layer->noteOn(0, 60, 100);
    ASSERT_NE(s.voice(0)->levelSource.load(), nullptr);
    EXPECT_TRUE(s.layer->removeChildModule(first));
    EXPECT_EQ(s.layer->getMainEnvelope(), nullptr);
    // The voice is still playing when its envelope is removed. Were this pointer left in place,
    // the next block would read its level from a module that no longer belongs to the layer.
    EXPECT_EQ(s.voice(0)->levelSource.load(), nullptr);
    EXPECT_EQ(s.layer->modulators.size(), 1u);
    // The second envelope stays in its rack but is not promoted: the main envelope remains null
    // until something sets it.
    EXPECT_EQ(s.layer->polyModulators.findPlugin("e2"), second);
    // Removal only detaches the module, leaving the caller to destroy it, and that comes after the
    // last use of `first`.
    first->destroy();
}

TEST_F(ReruLayerTest, WritingSoloTwiceSolosOnce)
{
    s.layer->setParameter(5, 1.0f);
    // The instrument counts its soloed layers. If repeating the same value counted again, the
    // single setSolo(false) below would leave the count at 1 and the instrument would still act as
    // if a layer were soloed.
    s.layer->setParameter(5, 1.0f);
    EXPECT_EQ(s.setup.instrument->getSoloCount(), 1);
    s.layer->setSolo(false);
    EXPECT_EQ(s.setup.instrument->getSoloCount(), 0);
}

TEST_F(ReruLayerTest, ClearingRacksRemovesEachModuleOnce)
{
    s.addTone("o1");
    s.layer->addEffect("@Gain", "f1");
    s.layer->addModulator("@Env", "m1");
    std::vector<std::string> removed;
    s.setup.hub.moduleRemovalRequested.connect([&](const std::string& uid) { removed.push_back(uid); });
    // Read before clearRacks, because the global parameters are gone afterwards, as the last
    // expectation shows.
    const std::string global = s.layer->getGlobalOscParameters()->getUid();
    s.layer->clearRacks(true);
    // Both lists are sorted because the order of removal is not being tested. Comparing them whole
    // still catches a module announced twice or an extra one.
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> expected = {"o1", "f1", "m1", global};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    EXPECT_EQ(s.layer->effects.size(), 0u);
    EXPECT_EQ(s.layer->getGlobalOscParameters(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Rendering

TEST_F(ReruLayerTest, AScheduledEventSplitsTheBlock)
{
    auto* tone = s.addTone();
    auto* player = dynamic_cast<Reru::ReruMidiPlayer*>(s.layer->addMidiPlayer("@Arp", ""));
    ASSERT_NE(player, nullptr);
    s.layer->noteOn(0, 60, 100);
    // A note-on for key 64 at sample 100 of the coming block, so 256 samples have to be rendered
    // as 100 and then 156.
    player->getScheduler().send(0x90, 64, 100, 0, 100);
    // Forgets earlier renders, so the list compared below holds only the pieces of this one block.
    tone->renders.clear();
    s.render(256);
    // The first voice renders 100 then 156 samples; the voice of the event renders 156.
    EXPECT_EQ(tone->renders, (std::vector<std::int32_t>{100, 156, 156}));
    EXPECT_EQ(s.manager()->getNumActiveVoices(), 2);
}

TEST_F(ReruLayerTest, AutoTriggerFiresOnceWhileItsVoicePlays)
{
    s.addTone();
    // The first block finds no voice and starts note 36. The second finds that voice still playing
    // and must not start another, so noteOnCount stays at 1 after two blocks.
    s.layer->layerSettings.autoTriggerNoteNum = 36;
    s.render(64);
    s.render(64);
    ASSERT_EQ(s.manager()->getNumActiveVoices(), 1);
    EXPECT_EQ(s.voice(0)->note, 36);
    EXPECT_EQ(s.voice(0)->velocity, 127);
    EXPECT_EQ(s.layer->noteOnCount, 1);
}

TEST_F(ReruLayerTest, TheEnergyProbeDecidesActivityOnceTheVoicesHaveEnded)
{
    auto* tone = s.addTone();
    // Shorter than the 64 samples of a block, so the voice ends during the first render and the
    // second has to decide without it.
    tone->lifetime = 16;
    auto* effect = dynamic_cast<Reru::ReruEffect*>(s.layer->addEffect("@Gain", "tail"));
    ASSERT_NE(effect, nullptr);
    s.layer->noteOn(0, 60, 100);
    EXPECT_TRUE(s.render(64));
    // No voice left: the effect's constant output keeps the probe above the limit.
    EXPECT_TRUE(s.render(64));
    // Bypassing takes away the effect's constant output. With neither voices nor measurable signal
    // left, the next block reports the layer as inactive.
    effect->setBypassed(true);
    EXPECT_FALSE(s.render(64));
    EXPECT_FALSE(s.layer->isActive());
    // The layer is just as silent as before, but this setting overrides the probe and the layer
    // reports activity again.
    s.layer->layerSettings.alwaysPlaying = true;
    EXPECT_TRUE(s.render(64));
}

TEST_F(ReruLayerTest, AGainGlideOf10MsEndsExactlyOnTarget)
{
    s.layer->layerSettings.levelDezipperTimeMs = 10.0f;
    s.layer->resetGain();
    s.layer->setParameter(3, 0.5f);
    s.layer->applyParameterChanges();
    std::vector<float> buffer(128);
    float* channels[2] = {buffer.data(), buffer.data()};
    // 200 rounds of 128 samples make 25600, far more than the 480 samples that 10 ms take at 48
    // kHz, so a glide that has not settled by then is not going to.
    for (int tick = 0; tick < 200; ++tick)
    {
        std::fill(buffer.begin(), buffer.end(), 1.0f);
        s.layer->applyLayerGain(channels, 0, 128);
        s.layer->controlTick();
    }
    EXPECT_TRUE(s.layer->gainLeft.settled);
    // Compared exactly on purpose: a glide that only adds up small steps would end near 0.5
    // because of rounding, not on it.
    EXPECT_EQ(s.layer->gainLeft.current, 0.5f);
    std::fill(buffer.begin(), buffer.end(), 1.0f);
    s.layer->applyLayerGain(channels, 0, 128);
    // Left and right point at the same memory, so each sample is multiplied twice: 1 * 0.5 * 0.5 =
    // 0.25.
    EXPECT_EQ(buffer[127], 0.5f * 0.5f); // both channels share the buffer here
}

// A settled layer gain may be left to the caller, who applies it as it adds the layer's mix into
// its outputs: the sums are those of the gain applied in place and the mix added after, to the
// bit. A display listening to the layer's meter, a post-gain effect or a gain still gliding keep
// the gain in place.
TEST_F(ReruLayerTest, ASettledGainLeftToTheMixAddingSumsAsTheGainInPlace)
{
    // The one condition that differs between the rounds. Only `nothing` lets the layer leave its
    // gain to the caller.
    enum class Keep
    {
        nothing,
        meter,
        postGainEffect,
        glide
    };
    constexpr std::int32_t frames = 100;
    // Stands for what the output already holds. It runs from -0.03 to 0.03 every seven frames, so
    // the sums are rounded as they would be in real mixing; adding to silence would hide a
    // difference in the last bit.
    const auto prior = [](std::int32_t i) { return 0.01f * static_cast<float>(i % 7) - 0.03f; };
    for (const Keep keep : {Keep::nothing, Keep::meter, Keep::postGainEffect, Keep::glide})
    {
        SCOPED_TRACE(static_cast<int>(keep));
        LayerSetup setup;
        setup.addTone()->amplitude = 0.3f;
        setup.layer->setParameter(3, 0.37f);
        setup.layer->setParameter(4, 0.8f);
        setup.layer->applyParameterChanges();
        // Called after the parameter changes are applied, so the gain starts on its target and the
        // cases other than `glide` begin settled.
        setup.layer->resetGain();
        if (keep == Keep::meter) setup.layer->getVuMeterProvider().addClient();
        if (keep == Keep::postGainEffect)
        {
            auto* effect = dynamic_cast<Reru::ReruEffect*>(setup.layer->addEffect("@Gain", "fx"));
            ASSERT_NE(effect, nullptr);
            effect->setProcessingLevel(2);
            setup.layer->redistributeEffects();
            ASSERT_FALSE(setup.layer->postGainEffects.isEmpty());
        }
        if (keep == Keep::glide)
        {
            // Comes after resetGain, so the gain is still moving towards the new target when the
            // block is rendered.
            setup.layer->setParameter(3, 0.5f);
            setup.layer->applyParameterChanges();
        }
        setup.layer->noteOn(0, 60, 100);

        std::vector<float> mix[2] = {std::vector<float>(frames), std::vector<float>(frames)};
        float* channels[2] = {mix[0].data(), mix[1].data()};
        // Filled in for the caller when the gain is left to it; in the other cases the mix is
        // already scaled and these values are not used.
        float gains[2] = {1.0f, 1.0f};
        const bool left = setup.layer->processIntoMix(nullptr, channels, frames, gains);
        EXPECT_EQ(left, keep == Keep::nothing);
        // For a glide the gain differs from frame to frame, and a post-gain effect alters the mix
        // after the gain. The simple sum checked below holds for neither, so only the return value
        // is tested there.
        if (keep != Keep::nothing && keep != Keep::meter) continue;
        const float targets[2] = {setup.layer->gainLeft.target, setup.layer->gainRight.target};
        // The two sides must differ, or a gain applied to the wrong channel would go unnoticed.
        EXPECT_NE(targets[0], targets[1]);
        for (int c = 0; c < 2; ++c)
        {
            if (left)
            {
                EXPECT_EQ(gains[c], targets[c]);
            }
            for (std::int32_t i = 0; i < frames; ++i)
            {
                const float mixed = mix[c][static_cast<std::size_t>(i)];
                const float added = left ? prior(i) + mixed * gains[c] : prior(i) + mixed;
                // The tone scaled by the gain, then added to what the output held.
                ASSERT_EQ(added, prior(i) + 0.3f * targets[c]) << "channel " << c << ", frame " << i;
            }
        }
    }
}

TEST_F(ReruLayerTest, PitchBendReachesTheLayerAtOnceOrAfterOneTick)
{
    for (int steps : {0, 1})
    {
        SCOPED_TRACE(steps);
        // Both rounds use the same layer, so without a fresh ramp the second would start from the
        // offset of 3 left by the first and could not show the delay.
        s.layer->pitchBends[0] = ReruLayer::PitchBendRamp();
        s.layer->pitchBendSmoothSteps = steps;
        s.layer->pitchBend(0, 1.0f);
        // A full bend of 1.0 gives an offset of 3. With no smoothing steps it is there at once;
        // with one step it stays 0 until the tick below.
        EXPECT_FLOAT_EQ(s.layer->getPitchBendOffset(0), steps == 0 ? 3.0f : 0.0f);
        s.layer->controlTick();
        EXPECT_FLOAT_EQ(s.layer->getPitchBendOffset(0), 3.0f);
    }
}

/** A one-shot level like the demo's envelope: it computes 1 at every control update and keeps
    what it last computed across notes (0 before its first). */
class OneShot : public Reru::ReruModulator
{
public:
    class Voice : public Reru::ReruModulator::ModulatorVoice
    {
    public:
        using ModulatorVoice::ModulatorVoice;
        float getOutput(std::int32_t) override { return output; }
        void computeOutput() override { output = 1.0f; }
        // The initial 0 is what makes this class useful here: a first note that sounded before
        // computeOutput had run would begin silent, while later notes on the same voice would find
        // the 1 left over.
        float output = 0.0f;
    };

    static inline const Reru::ReruPluginInfo info{"@OneShot", "One Shot", "", 1u << 3, 0, 0.25f};

    using ReruModulator::ReruModulator;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    // Lets the layer take this modulator as its main envelope, so that its output sets the level
    // of the voices.
    bool canBeMainEnvelope() override { return true; }
    // The pool has to be built with this class's Voice, or the overrides above would not be
    // reached.
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }
};

TEST_F(ReruLayerTest, AVoicesFirstNoteSoundsAsItsLaterNotesDo)
{
    ::getModulatorFactory().getRegistry().registerCreator(
        "@OneShot", &Reru::makeModule<OneShot, Reru::ReruModulator>, &OneShot::info);
    ASSERT_NE(s.layer->addModulator("@OneShot", "env"), nullptr);
    auto* tone = s.addTone();
    // Less than the 512 samples rendered per note, so each voice has ended and is free again
    // before the next note-on.
    tone->lifetime = 300;
    // With a single voice allowed, the second and third notes have to reuse the object that played
    // the first, together with whatever state it kept.
    s.manager()->setPolyphony(1);

    std::vector<std::vector<float>> notes;
    const Reru::LayerVoice* first = nullptr;
    for (int note = 0; note < 3; ++note)
    {
        s.layer->noteOn(0, 60, 100);
        ASSERT_EQ(s.manager()->getNumActiveVoices(), 1);
        if (first == nullptr) first = s.voice(0);
        EXPECT_EQ(s.voice(0), first) << "the same voice object plays every note";
        s.render(512);
        // A copy, because the next render overwrites the fixture's buffer.
        notes.push_back(s.left);
        EXPECT_EQ(s.manager()->getNumActiveVoices(), 0);
    }
    // The tone at 0.5 under a level of 1 and no fade-in, from the first sample (it renders the
    // whole block in which its life ends).
    const std::vector<float> expected(512, 0.5f);
    for (std::size_t i = 0; i < notes.size(); ++i)
    {
        SCOPED_TRACE(i);
        // Finds the first differing sample, so a failure can say where it went wrong. gtest
        // evaluates the streamed message only on failure, so `found` is not dereferenced when it
        // is the end iterator.
        const auto [found, wanted] = std::mismatch(notes[i].begin(), notes[i].end(), expected.begin());
        EXPECT_TRUE(found == notes[i].end())
            << "sample " << (found - notes[i].begin()) << " is " << *found << ", not " << *wanted;
    }
}

TEST_F(ReruLayerTest, NoteOnsOutsideTheKeyRangeStartNoVoiceNorWakeTheLayer)
{
    s.addTone()->lifetime = 32;
    // Both ends belong to the range: 100 and 108 play, while their outer neighbours 99 and 109 do
    // not.
    s.layer->layerSettings.keyLow = 100;
    s.layer->layerSettings.keyHigh = 108;
    struct Case
    {
        std::uint8_t key;
        bool plays;
    };
    for (const Case& c :
         {Case{60, false}, Case{99, false}, Case{100, true}, Case{108, true}, Case{109, false}})
    {
        SCOPED_TRACE(static_cast<int>(c.key));
        // Clears away the previous case: its note is released, two blocks let the voice with its
        // life of 32 samples end, and the layer is put to sleep by hand. Whatever isActive reports
        // next then comes from this case's note-on alone.
        s.layer->allNotesOff(0);
        s.render(64);
        s.render(64);
        ASSERT_EQ(s.manager()->getNumActiveVoices(), 0);
        s.layer->setActive(false);
        // The count runs on through all the cases, so each one compares against its own starting
        // value.
        const int counted = s.layer->noteOnCount;
        const std::uint8_t on[3] = {0x90, c.key, 100};
        s.layer->deliverMidi(on, true);
        EXPECT_EQ(s.manager()->getNumActiveVoices(), c.plays ? 1 : 0);
        EXPECT_EQ(s.layer->isActive(), c.plays);
        EXPECT_EQ(s.layer->noteOnCount, counted + (c.plays ? 1 : 0));
        // Its note-off passes whatever the key.
        const std::uint8_t off[3] = {0x80, c.key, 0};
        s.layer->deliverMidi(off, true);
        // After a rejected note-on the layer was still asleep, so in those cases it is the
        // note-off that woke it.
        EXPECT_TRUE(s.layer->isActive());
    }
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST_F(ReruLayerTest, SettingsRoundTripAndReadMissingFineTuneAsWide)
{
    ReruLayer::LayerSettings settings;
    EXPECT_TRUE(settings.fineTuneRange50);
    // The inverse is stored beside the time of 3 ms and has to be kept in step with it whenever
    // the time is read.
    EXPECT_FLOAT_EQ(settings.stealVoiceFadeOutInverse, 1.0f / 3.0f);
    settings.polyphony = 5;
    // A time of zero has no inverse; reading it back has to give 0 and not an infinity from
    // dividing by it.
    settings.stealVoiceFadeOutTimeMs = 0.0f;
    settings.autoTriggerNoteNum = -1;
    settings.dbMin = -48.0f;
    picojson::value json;
    settings.writeToJson(json);
    // Counts the keys written for these settings, so a setting newly added to the output has to be
    // counted here too. The key range is not among them while it covers all keys.
    EXPECT_EQ(json.get<picojson::object>().size(), 32u);
    EXPECT_TRUE(json.get("autoTriggerNoteNum").is<std::int64_t>());
    ReruLayer::LayerSettings read;
    read.readFromJson(json);
    EXPECT_EQ(read.polyphony, 5);
    EXPECT_EQ(read.stealVoiceFadeOutInverse, 0.0f);
    EXPECT_EQ(read.dbMin, -48.0f);
    EXPECT_EQ(read.noEnvFadeoutTimeMs, 3.0f);
    // `read` holds true and 5 at this point. A missing key must reset the field, to false and 16,
    // instead of keeping the earlier value. For the fine tune range that differs from the default
    // of a new object, which is true.
    json.get<picojson::object>().erase("fineTuneRange50");
    json.get<picojson::object>().erase("polyphony");
    read.readFromJson(json);
    EXPECT_FALSE(read.fineTuneRange50);
    EXPECT_EQ(read.polyphony, 16);
}

TEST_F(ReruLayerTest, AKeyRangeIsWrittenOnlyWhenNarrowedAndReadWithinTheKeys)
{
    ReruLayer::LayerSettings settings;
    picojson::value json;
    settings.writeToJson(json);
    EXPECT_EQ(json.get<picojson::object>().count("keyLow"), 0u);
    EXPECT_EQ(json.get<picojson::object>().count("keyHigh"), 0u);
    settings.keyLow = 108;
    settings.keyHigh = 108;
    settings.writeToJson(json);
    EXPECT_EQ(json.get("keyLow").get<std::int64_t>(), 108);
    EXPECT_EQ(json.get("keyHigh").get<std::int64_t>(), 108);
    ReruLayer::LayerSettings read;
    read.readFromJson(json);
    // With both ends at 108 the range holds exactly one key, so its neighbour 107 is refused.
    EXPECT_TRUE(read.acceptsKey(108));
    EXPECT_FALSE(read.acceptsKey(107));
    // Values beyond the keys are pulled to the nearest end: -5 becomes 0 and 300 becomes 127. The
    // upper one is stored as a double to show that a number that is not an integer type is read as
    // well.
    json.get<picojson::object>()["keyLow"] = picojson::value(std::int64_t{-5});
    json.get<picojson::object>()["keyHigh"] = picojson::value(300.0);
    read.readFromJson(json);
    EXPECT_EQ(read.keyLow, 0);
    EXPECT_EQ(read.keyHigh, 127);
}

// ---------------------------------------------------------------------------------------------
// State

picojson::value parse(const std::string& text)
{
    picojson::value value;
    // picojson returns its error as text, and an empty text means success.
    const std::string error = picojson::parse(value, text);
    EXPECT_TRUE(error.empty()) << error;
    return value;
}

// Returns the uids in rack order, so comparing the result checks the order as well as which
// modules are present.
std::vector<std::string> uidsOf(Reru::OscsStack& rack)
{
    std::vector<std::string> uids;
    rack.forEach([&](Reru::ReruOsc* osc) { uids.push_back(osc->getUid()); });
    return uids;
}

TEST_F(ReruLayerTest, OscillatorClonesAreExpandedWithSuffixes)
{
    // numClones counts the copies beside the original, so 2 gives three oscillators. "osc[1]"
    // already carries an index and is counted on to [2] and [3]; "plain" has none, keeps its name
    // as the first and its copies start at [2]. The entry without a path is dropped without
    // failing the whole state.
    picojson::value state = parse(R"({"oscs": [
        {"path": "@Tone", "uid": "osc[1]", "numClones": 2},
        {"path": "@Tone", "uid": "plain", "numClones": 2},
        {"uid": "nopath"}]})");
    ASSERT_TRUE(s.layer->setProgramState(state, true));
    EXPECT_EQ(uidsOf(s.layer->oscillators),
              (std::vector<std::string>{"osc[1]", "osc[2]", "osc[3]", "plain", "plain[2]", "plain[3]"}));
}

TEST_F(ReruLayerTest, AClonedLayerWritesOnlyItsOriginAndIsSkippedWhenRead)
{
    // A non-empty origin is what makes this layer a clone when its state is written.
    s.layer->clonedFrom = "origin";
    s.layer->cloneIndex = 2;
    s.layer->layerSettings.numClones = 4;
    picojson::object written;
    s.layer->getProgramState(written, true);
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(written["clonedFrom"].get<std::string>(), "origin");
    // Writing the state also changes the layer: a clone must not have clones of its own, so the 4
    // set above is reset to 0.
    EXPECT_EQ(s.layer->layerSettings.numClones, 0);

    s.layer->clonedFrom.clear();
    s.addTone("kept");
    // If this state were applied, its empty list would stand against the oscillator "kept". The
    // call reports success and leaves the layer as it was.
    picojson::value clone = parse(R"({"clonedFrom": "x", "oscs": []})");
    EXPECT_TRUE(s.layer->setProgramState(clone, true));
    EXPECT_EQ(s.layer->oscillators.size(), 1u);
}

TEST_F(ReruLayerTest, NumClonesIsWrittenOnlyWhenSet)
{
    picojson::object written;
    s.layer->getProgramState(written, true);
    EXPECT_EQ(written.count("numClones"), 0u);
    s.layer->layerSettings.numClones = 3;
    written.clear();
    s.layer->getProgramState(written, true);
    EXPECT_EQ(written["numClones"].get<std::int64_t>(), 3);
}

TEST_F(ReruLayerTest, AnOlderStateListsFiltersFirstAndPolyModulatorsFirst)
{
    // "gmods" comes before "mods" here and the result still has "poly" first, so the order comes
    // from the reader and not from the text. In the same way the entry of "filters" goes ahead of
    // those of "fxs".
    picojson::value state = parse(R"({
        "filters": [{"path": "@PerNote", "uid": "filter", "processingLevel": 0}],
        "fxs": {"a": [{"path": "@Gain", "uid": "fx"}]},
        "gmods": [{"path": "@Lfo", "uid": "mono"}],
        "mods": [{"path": "@Env", "uid": "poly"}],
        "mainEnv": "mono"})");
    ASSERT_TRUE(s.layer->setProgramState(state, true));
    std::vector<std::string> effects;
    s.layer->effects.forEach([&](Reru::ReruEffect* e) { effects.push_back(e->getUid()); });
    EXPECT_EQ(effects, (std::vector<std::string>{"filter", "fx"}));
    std::vector<std::string> mods;
    s.layer->modulators.forEach([&](Reru::ReruModulator* m) { mods.push_back(m->getUid()); });
    EXPECT_EQ(mods, (std::vector<std::string>{"poly", "mono"}));
    // "mainEnv" naming a mono modulator leaves the layer without one.
    EXPECT_EQ(s.layer->getMainEnvelope(), nullptr);
}

TEST_F(ReruLayerTest, AStateRoundTripsAndAPasteRewritesUids)
{
    s.addTone("o1");
    s.layer->addEffect("@Gain", "f1");
    s.layer->addModulator("@Env", "m1");
    s.layer->off = true;
    picojson::value state{picojson::object()};
    s.layer->getProgramState(state.get<picojson::object>(), true);
    EXPECT_EQ(state.get("mainEnv").get<std::string>(), "m1");
    EXPECT_TRUE(state.get("fxs").get("a").is<picojson::array>());

    // A second layer in the same instrument, where the uids o1, f1 and m1 are already in use.
    Reru::ReruLayer* pasted = s.setup.instrument->addLayer();
    std::vector<std::string> removed;
    // Connected after the new layer was added, so only removals caused by setProgramState are
    // counted.
    s.setup.hub.moduleRemovalRequested.connect([&](const std::string& uid) { removed.push_back(uid); });
    picojson::value copy = state;
    // With false the modules get new uids, as a paste needs; the tests that load a state with true
    // find the uids as written.
    ASSERT_TRUE(pasted->setProgramState(copy, false));
    const std::vector<std::string> uids = uidsOf(pasted->oscillators);
    ASSERT_EQ(uids.size(), 1u);
    EXPECT_NE(uids[0], "o1");
    // The new uid still contains the old one, so a pasted module can be traced to its source.
    EXPECT_NE(uids[0].find("o1"), std::string::npos);
    ASSERT_NE(pasted->getMainEnvelope(), nullptr);
    // The state names "m1" as the main envelope, but the pasted modulator has another uid. The
    // name has to be translated along with the modules, or the pasted layer would have no main
    // envelope or the wrong one.
    EXPECT_NE(pasted->getMainEnvelope()->getUid(), "m1");
    EXPECT_TRUE(pasted->isOff());
    // The pasted layer's former global oscillator parameters were announced as removed.
    EXPECT_EQ(removed.size(), 1u);
}

TEST_F(ReruLayerTest, ALayerVoicesTickReadsTheLinksOfItsChildrenAndPassesAVoiceWithoutAny)
{
    auto* env = dynamic_cast<Reru::ReruModulator*>(s.layer->addModulator("@Env", "env"));
    ASSERT_NE(env, nullptr);
    LayerTest::ToneOsc* linked = s.addTone("linked");
    s.addTone("plain");
    // Made before the note-on, so the voice started for "linked" picks the link up; "plain" has
    // none and serves as the comparison.
    env->addModulationLink(linked, Reru::ReruOsc::levelParameter, 0);
    s.layer->noteOn(0, 60, 100);
    s.render(64);
    Reru::LayerVoice* voice = s.voice(0);
    ASSERT_NE(voice, nullptr);
    ASSERT_EQ(voice->oscillatorVoices.size(), 2u);
    ASSERT_EQ(voice->modulatorVoices.size(), 1u);
    auto* envVoice = dynamic_cast<LayerTest::Envelope::Voice*>(voice->modulatorVoices[0]);
    ASSERT_NE(envVoice, nullptr);
    Reru::ReruPlugin::ReruVoice* withLink = voice->oscillatorVoices[0];
    Reru::ReruPlugin::ReruVoice* without = voice->oscillatorVoices[1];
    // The order of the oscillator voices is not relied on: the one with a link is found by
    // looking.
    if (withLink->Vuvazi::ModulationTarget::links == nullptr) std::swap(withLink, without);
    ASSERT_NE(withLink->Vuvazi::ModulationTarget::links, nullptr);
    ASSERT_EQ(without->Vuvazi::ModulationTarget::links, nullptr);
    const auto level = [](Reru::ReruPlugin::ReruVoice* v)
    { return v->getModulation(Reru::ReruOsc::levelParameter); };

    // The source moves after the modules ticked: the layer voice's tick reads the link again, and
    // finds what a full update finds.
    const float before = level(withLink);
    // Moves the source behind the modules' backs, with no module tick in between, so only the
    // layer voice's own update can carry the new level to the target.
    envVoice->level = 0.5f;
    voice->controlUpdate();
    const float moved = level(withLink);
    EXPECT_NE(moved, before);
    // Runs the complete calculation over the same links. An exact match shows that the layer
    // voice's tick is a shortcut to the same result and not an approximation of it.
    withLink->Vuvazi::ModulationTarget::updateModulations();
    EXPECT_EQ(level(withLink), moved) << "as a full update finds";

    // Without a link left on any child the tick computes nothing and changes no slot.
    withLink->removeAllLinks();
    const float unmodulated = level(withLink);
    const float plainLevel = level(without);
    // computedUpdates grows when a voice computes, so unchanged counts show that the work was
    // skipped, which equal levels alone would not prove.
    const std::uint64_t updates[3] = {envVoice->computedUpdates, withLink->computedUpdates,
                                      without->computedUpdates};
    // Moves the source once more: if the removed link were still being read, the level compared
    // below would change.
    envVoice->level = 0.25f;
    voice->controlUpdate();
    EXPECT_EQ(envVoice->computedUpdates, updates[0]);
    EXPECT_EQ(withLink->computedUpdates, updates[1]);
    EXPECT_EQ(without->computedUpdates, updates[2]);
    EXPECT_EQ(level(withLink), unmodulated);
    EXPECT_EQ(level(without), plainLevel);
    s.render(64);
}
/** A tone whose module answers for its ticks as the sampler does, or not. */
class QuietTone : public LayerTest::ToneOsc
{
public:
    static inline const Reru::ReruPluginInfo info{"@QuietTone", "Quiet Tone", "", 1u << 3, 0, 0.5f};
    using ToneOsc::ToneOsc;
    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    // With `answers` off the module reports its ticks as not quiet, so the layer has to run them,
    // which makes such a module the reference for the other one.
    bool isControlTickQuiet() override { return answers && oscillatorTicksAreQuiet<ToneOsc::Voice>(); }
    bool answers = true;
};

TEST_F(ReruLayerTest, AnOscillatorThatAnswersForItsTickIsPassedOnlyWhileTheTickWouldChangeNothing)
{
    // Two modules take the same change before a layer tick: one that answers for its ticks, whose
    // tick the layer passes when it says the tick is quiet, and one that never answers. After
    // the tick both voices and both modules are alike, whatever the change was.
    ::getOscFactory().getRegistry().registerCreator("@QuietTone", &Reru::makeModule<QuietTone, Reru::ReruOsc>,
                                                    &QuietTone::info);
    auto* answering = dynamic_cast<QuietTone*>(s.layer->addOscillator("@QuietTone", "answering"));
    auto* plain = dynamic_cast<QuietTone*>(s.layer->addOscillator("@QuietTone", "plain"));
    ASSERT_NE(answering, nullptr);
    ASSERT_NE(plain, nullptr);
    // Both modules are of the same class, so this flag is the only intended difference between
    // them.
    plain->answers = false;
    // The changes below are made on the voices' fields directly, not where the program makes
    // them: the answer is looked for at every question.
    answering->quietVoices.enabled = false;
    s.layer->noteOn(0, 60, 100);
    s.render(64);
    Reru::LayerVoice* voice = s.voice(0);
    ASSERT_NE(voice, nullptr);
    ASSERT_EQ(voice->oscillatorVoices.size(), 2u);
    auto* a = dynamic_cast<Reru::ReruOsc::OscVoice*>(voice->oscillatorVoices[0]);
    auto* b = dynamic_cast<Reru::ReruOsc::OscVoice*>(voice->oscillatorVoices[1]);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The voices may come in either order, so `a` is made to be the answering module's by asking
    // it.
    if (a->getModule() != answering) std::swap(a, b);
    // Applies one change to both module and voice pairs, so a difference after the tick can only
    // come from the way the tick was handled.
    const auto both = [&](const std::function<void(Reru::ReruOsc*, Reru::ReruOsc::OscVoice*)>& change)
    {
        change(answering, a);
        change(plain, b);
    };
    struct Case
    {
        const char* name;
        std::function<void(Reru::ReruOsc*, Reru::ReruOsc::OscVoice*)> change;
        bool quiet;
    };
    // The cases share the two voices and are not undone, so their order matters: the level of 0.3
    // from the third is still expected after the fourth has run.
    const Case cases[] = {
        {"nothing", [](Reru::ReruOsc*, Reru::ReruOsc::OscVoice*) {}, true},
        {"a glide under way",
         [](Reru::ReruOsc*, Reru::ReruOsc::OscVoice* v)
         {
             v->glide.end = 0.0f;
             v->glide.step = 0.25f;
             v->glide.remaining = 2;
         },
         false},
        {"a level waiting",
         [](Reru::ReruOsc* m, Reru::ReruOsc::OscVoice*)
         { m->setParameter(Reru::ReruOsc::levelParameter, 0.3f); },
         false},
        {"a stop for a value that is not finite",
         [](Reru::ReruOsc* m, Reru::ReruOsc::OscVoice*) { m->stopForNonFinite(); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        both(c.change);
        // A stopped module is not asked for its answer at all, so the last case comes out as not
        // quiet whatever the module would say.
        EXPECT_EQ(!answering->isStoppedForNonFinite() && answering->isControlTickQuiet(), c.quiet);
        s.layer->controlTick();
        // If the layer wrongly passed the answering module's tick while a glide was under way, `a`
        // would fall one step behind `b` here.
        EXPECT_EQ(a->glide.remaining, b->glide.remaining);
        EXPECT_EQ(a->glide.current, b->glide.current);
        EXPECT_EQ(a->getModulation(Reru::ReruOsc::levelParameter),
                  b->getModulation(Reru::ReruOsc::levelParameter));
        EXPECT_EQ(answering->isStoppedForNonFinite(), plain->isStoppedForNonFinite());
        // A level waiting to be applied has to be taken up by this tick; a module passed too
        // eagerly would still have it pending.
        EXPECT_FALSE(answering->hasParameterChangesPending());
        EXPECT_FALSE(plain->hasParameterChangesPending());
    }
    EXPECT_FLOAT_EQ(a->getModulation(Reru::ReruOsc::levelParameter), 0.3f);
    EXPECT_EQ(a->glide.remaining, 0);
    s.render(64);
}
} // namespace

namespace
{
TEST_F(ReruLayerTest, TheQuietLooksFindAMovingVoiceWhereverItStands)
{
    // Seven voices, so that the looks' turns of four and their tail are both visited: a glide,
    // a linked voice or a link on any one voice makes its module's tick, or the layer's, not quiet.
    ::getOscFactory().getRegistry().registerCreator("@QuietTone", &Reru::makeModule<QuietTone, Reru::ReruOsc>,
                                                    &QuietTone::info);
    auto* tone = dynamic_cast<QuietTone*>(s.layer->addOscillator("@QuietTone", "tone"));
    ASSERT_NE(tone, nullptr);
    // The pointers and counts below are set on the voices directly, not where the program sets
    // them: every question looks over the voices.
    tone->quietVoices.enabled = false;
    s.layer->quietVoices.enabled = false;
    constexpr int count = 7;
    for (int n = 0; n < count; ++n)
        s.layer->noteOn(0, static_cast<std::uint8_t>(60 + n), 100);
    s.render(64);
    // Lets anything the note-ons and the first block left pending be dealt with, so that the quiet
    // state asserted below can serve as the baseline.
    s.layer->controlTick();
    std::vector<Reru::ReruOsc::OscVoice*> voices;
    std::vector<Reru::LayerVoice*> layerVoices;
    for (int v = 0; v < count; ++v)
    {
        Reru::LayerVoice* voice = s.voice(v);
        ASSERT_NE(voice, nullptr);
        ASSERT_EQ(voice->oscillatorVoices.size(), 1u);
        layerVoices.push_back(voice);
        voices.push_back(dynamic_cast<Reru::ReruOsc::OscVoice*>(voice->oscillatorVoices[0]));
        ASSERT_NE(voices.back(), nullptr);
    }
    ASSERT_TRUE(tone->isControlTickQuiet());
    // Kept so that each round can show the layer returning to this same answer; that the answer is
    // true is checked once, after the loop.
    const bool layerQuiet = s.layer->isControlTickQuiet();
    // Never followed: the looks read the pointers, and each is put back before anything else.
    auto* const stranger = reinterpret_cast<Vuvazi::ModulationLink*>(std::uintptr_t{64});
    auto* const strangerVoice = reinterpret_cast<Vuvazi::IVoice*>(std::uintptr_t{64});
    for (int v = 0; v < count; ++v)
    {
        SCOPED_TRACE(v);
        Reru::ReruOsc::OscVoice* voice = voices[v];
        voice->glide.remaining = 1;
        EXPECT_FALSE(tone->isControlTickQuiet());
        voice->glide.remaining = -1;
        EXPECT_TRUE(tone->isControlTickQuiet()) << "no glide is under way below zero steps";
        voice->glide.remaining = 0;
        voice->linkedVoice = strangerVoice;
        EXPECT_FALSE(tone->isControlTickQuiet());
        voice->linkedVoice = nullptr;
        voice->links = stranger;
        EXPECT_FALSE(tone->isControlTickQuiet());
        voice->links = nullptr;
        // Holds only if all three fields of this voice are back in place, so the next voice is
        // tried with no others moving.
        EXPECT_TRUE(tone->isControlTickQuiet());

        // The layer looks at its own voices here and the tone at its oscillator voices above, so
        // each level gets its own check.
        Reru::LayerVoice* layerVoice = layerVoices[v];
        layerVoice->links = stranger;
        EXPECT_FALSE(s.layer->isControlTickQuiet());
        layerVoice->links = nullptr;
        layerVoice->linkedVoice = strangerVoice;
        EXPECT_FALSE(s.layer->isControlTickQuiet());
        layerVoice->linkedVoice = nullptr;
        EXPECT_EQ(s.layer->isControlTickQuiet(), layerQuiet);
    }
    EXPECT_TRUE(layerQuiet) << "a layer of one quiet oscillator with nothing linked is quiet";
    // Rendering would follow links and linked voices, so it has to wait until every made-up
    // pointer has been set back to null.
    s.render(64);
}
} // namespace

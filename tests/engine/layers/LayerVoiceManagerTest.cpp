/*
 * Checks how a layer's voice manager grants, steals, suspends and drops voices, and how a single
 * layer voice fades and ends. Some tests start notes directly on the manager through play(), while
 * others go through the layer's noteOn and render blocks to see its settings and sound at work. A
 * fading voice stays in the active list until a render or a later note-on takes it out, so many
 * steps depend on whether something was rendered in between. The stealing, mono and legato tests
 * set the polyphony before they play, as it decides what the next note does to the voices already
 * there.
 */
#include "tests/engine/LayerFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using LayerTest::LayerSetup;
using Reru::LayerVoice;

class LayerVoiceManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tone = s.addTone();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // tone and the manager without checking them again.
        ASSERT_NE(tone, nullptr);
        ASSERT_NE(s.manager(), nullptr);
    }
    LayerVoice* play(std::uint8_t note, std::uint8_t velocity = 100)
    {
        return static_cast<LayerVoice*>(s.manager()->noteOn(note, velocity, 0, nullptr));
    }
    void release(std::uint8_t note) { s.manager()->noteOff(note, 0, 0); }
    /** Renders until the manager has no voice fading out (bounded). */
    void renderFades()
    {
        // 100 blocks of 64 are 6400 samples, far more than the roughly 132 samples of a release
        // fade. The fixed count keeps a voice that never ends from hanging the test.
        for (int i = 0; i < 100; ++i)
            s.render(64);
    }

    LayerSetup s;
    LayerTest::ToneOsc* tone = nullptr;
};

TEST_F(LayerVoiceManagerTest, StealsReleasedVoicesBeforeHeldOnesAndTheSameNoteFirst)
{
    s.manager()->setPolyphony(16);
    struct Case
    {
        const char* name;
        std::vector<int> released; // indexes of the 16 voices (notes 40 + i) that get released
        std::uint8_t newNote;
        int expectedVictim;
    };
    // Voice 5 is released first, so it goes before voice 2, although voice 2 started earlier. Note
    // 49 belongs to released voice 9, and the same note beats the older release. With nothing
    // released, the oldest start is voice 0, unless the new note matches a held voice, as 47 does
    // with voice 7.
    const std::vector<Case> cases = {
        {"oldest release wins", {5, 2, 9}, 90, 5},
        {"same released note first", {5, 2, 9}, 40 + 9, 9},
        {"all held: oldest start", {}, 90, 0},
        {"all held: same note first", {}, 40 + 7, 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s.manager()->stopAllVoices(false);
        std::vector<LayerVoice*> voices;
        for (int i = 0; i < 16; ++i)
            voices.push_back(play(static_cast<std::uint8_t>(40 + i)));
        for (int i : c.released)
            voices[static_cast<std::size_t>(i)]->noteOff(0, voices[static_cast<std::size_t>(i)]->note, 0);
        // A released voice without envelope fades by itself: stop those fades to see the steal.
        for (auto* v : voices)
            v->fadeStep = 0.0f;
        LayerVoice* fresh = play(c.newNote);
        ASSERT_NE(fresh, nullptr);
        int fading = 0;
        // Packs all fading voices into one number, so that a wrong count fails too. Victim 5 alone
        // gives 6; victims 2 and 5 would give 3 * 100 + 6 = 306, and no victim gives 0, which no
        // case expects.
        for (int i = 0; i < 16; ++i)
            if (voices[static_cast<std::size_t>(i)]->isFadingOut()) fading = fading * 100 + i + 1;
        EXPECT_EQ(fading, c.expectedVictim + 1);
        EXPECT_FALSE(fresh->isFadingOut());
    }
}

TEST_F(LayerVoiceManagerTest, WithEveryVoiceFadingANewNoteStillGetsAVoiceUntilThePoolIsEmpty)
{
    s.manager()->setPolyphony(2);
    const std::int64_t pool = s.manager()->getCapacity();
    std::int64_t started = 0;
    // The limit is 2, but voices that are fading do not hold a new note back; only the pool does.
    // The loop goes 3 past the reported capacity so that a pool larger than it claims would be
    // noticed.
    for (std::int64_t i = 0; i < pool + 3; ++i)
    {
        LayerVoice* v = play(static_cast<std::uint8_t>(i % 128));
        if (v == nullptr) break;
        ++started;
        v->startFadeOut(1e-9f); // fading, but never ending during the test
    }
    EXPECT_EQ(started, pool);
    EXPECT_EQ(play(60), nullptr);
    EXPECT_EQ(s.manager()->getNumActiveVoices(), pool);
}

TEST_F(LayerVoiceManagerTest, VelocityZeroStartsAReleasedVoice)
{
    LayerVoice* v = play(60, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->held);
    // The voice gets its place in the release order at once, although no note-off will follow.
    EXPECT_NE(v->releaseOrder, 0);
}

TEST_F(LayerVoiceManagerTest, ClassicMonoRestoresTheHeldNoteOnlyWithMonoBehavior)
{
    for (bool monoBehavior : {true, false})
    {
        SCOPED_TRACE(monoBehavior);
        s.manager()->stopAllVoices(false);
        s.manager()->setMonoOptions(monoBehavior, false);
        s.manager()->setPolyphony(1);
        LayerVoice* c = play(60);
        LayerVoice* e = play(64);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(c->isFadingOut());
        renderFades();
        // The fade of note 60 has ended but its key is still down. With mono behavior its voice is
        // parked to come back later; without it the voice is given up.
        EXPECT_EQ(s.manager()->getSuspendedVoices().size(), monoBehavior ? 1u : 0u);
        release(64);
        if (monoBehavior)
        {
            EXPECT_EQ(s.manager()->getMonoVoice(), c);
            EXPECT_TRUE(c->isFadingIn());
            // The released note fades out as fast as the restored one fades in.
            EXPECT_FLOAT_EQ(e->fadeStep, -c->fadeStep);
            EXPECT_EQ(s.manager()->getNumActiveVoices(), 2);
        }
        else
        {
            EXPECT_EQ(s.manager()->getMonoVoice(), nullptr);
            EXPECT_EQ(s.manager()->getNumActiveVoices(), 1);
        }
        release(60);
    }
}

TEST_F(LayerVoiceManagerTest, ReleasingASuspendedNoteDropsIt)
{
    s.manager()->setPolyphony(1);
    play(60);
    play(64);
    renderFades();
    // A suspended voice is neither active nor free. Releasing its key must hand it back to the
    // pool, which is the one extra free voice expected below, while note 64 plays on.
    const std::int64_t free = s.manager()->getNumFreeVoices();
    release(60);
    EXPECT_TRUE(s.manager()->getSuspendedVoices().empty());
    EXPECT_EQ(s.manager()->getNumFreeVoices(), free + 1);
}

TEST_F(LayerVoiceManagerTest, TrueLegatoWalksBackThroughTheHeldNotes)
{
    s.manager()->setPolyphony(1);
    s.manager()->setMonoOptions(true, true);
    LayerVoice* v = play(60, 90);
    // In true legato a new key does not start a second voice: the sounding one takes over the note
    // and velocity. Each release then goes back to the previous held key with its own velocity, 67
    // to 64 at 91, then to 60 at 90, until no key is left.
    EXPECT_EQ(play(64, 91), v);
    EXPECT_EQ(play(67, 92), v);
    EXPECT_EQ(v->note, 67);
    release(67);
    EXPECT_EQ(v->note, 64);
    EXPECT_EQ(v->velocity, 91);
    release(64);
    EXPECT_EQ(v->note, 60);
    EXPECT_EQ(v->velocity, 90);
    EXPECT_TRUE(v->held);
    release(60);
    EXPECT_FALSE(v->held);
    EXPECT_EQ(s.manager()->getMonoVoice(), nullptr);
}

TEST_F(LayerVoiceManagerTest, TheSameKeyTwiceInLegatoLeavesTheStackWithOneRelease)
{
    s.manager()->setPolyphony(1);
    s.manager()->setMonoOptions(true, true);
    play(60);
    play(60);
    release(60);
    // An entry left over from the second press would keep note 60 going after its key is up.
    EXPECT_TRUE(s.manager()->getLegatoNotes().empty());
}

TEST_F(LayerVoiceManagerTest, PolyphonyRequestsTakeEffectOnTheAudioThreadAndFreeSuspendedVoices)
{
    s.manager()->setPolyphony(1);
    play(60);
    play(64);
    renderFades();
    ASSERT_EQ(s.manager()->getSuspendedVoices().size(), 1u);
    // This call only leaves a request. The next render carries it out, and as 8 voices are no
    // longer mono, the parked voice has nothing to wait for and is freed.
    s.layer->applyPolyphony(8);
    EXPECT_EQ(s.manager()->getSuspendedVoices().size(), 1u); // not yet: the audio thread applies it
    s.render(16);
    EXPECT_TRUE(s.manager()->getSuspendedVoices().empty());
    EXPECT_EQ(s.manager()->getVoiceLimit(), 8);
}

TEST_F(LayerVoiceManagerTest, APolyphonyAboveThePoolIsClampedAndNothingHugeIsReserved)
{
    // The shift is done in 64 bits, as 40 is beyond the width of an int. A list reserved for the
    // requested number would need room for about 1.1 trillion entries, so the clamp has to come
    // before the reservation.
    s.manager()->setPolyphony(std::int64_t{1} << 40);
    EXPECT_EQ(s.manager()->getVoiceLimit(), s.manager()->getCapacity());
    EXPECT_LE(s.manager()->getSuspendedVoices().capacity(),
              static_cast<std::size_t>(s.manager()->getCapacity()));
}

TEST_F(LayerVoiceManagerTest, DestroyingTheManagerGivesSuspendedVoicesAndTheirChildrenBack)
{
    s.manager()->setPolyphony(1);
    play(60);
    play(64);
    renderFades();
    ASSERT_EQ(s.manager()->getSuspendedVoices().size(), 1u);
    // The voice of note 60 is parked outside the active list at this moment. A teardown that
    // walked only the active voices would leave its oscillator voice counted as in use.
    s.layer->rebuildVoices(false, false);
    // Every voice of the oscillator went back to its pool.
    EXPECT_EQ(tone->getNumActiveVoices(), 0);
}

// ---------------------------------------------------------------------------------------------
// The layer voice

TEST_F(LayerVoiceManagerTest, FadeinOneAt48kRampsOverAtenthOfASecond)
{
    LayerSetup fast(48000.0f);
    auto* osc = fast.addTone();
    ASSERT_NE(osc, nullptr);
    osc->amplitude = 1.0f;
    fast.layer->setParameter(2, 1.0f);
    fast.layer->applyParameterChanges();
    fast.layer->noteOn(0, 60, 100);
    std::vector<float> out;
    for (int block = 0; block < 40; ++block)
    {
        fast.render(128);
        out.insert(out.end(), fast.left.begin(), fast.left.end());
    }
    // The ramp has 4800 steps, a tenth of 48000, and the first sample already has one step in it.
    // Full level is therefore reached at index 4799 and not at 4800, and index 4900 shows that it
    // then holds.
    EXPECT_NEAR(out[0], 1.0f / 4800.0f, 1e-7f);
    EXPECT_LT(out[4798], 1.0f);
    EXPECT_FLOAT_EQ(out[4799], 1.0f);
    EXPECT_FLOAT_EQ(out[4900], 1.0f);
}

TEST_F(LayerVoiceManagerTest, AVoiceWithoutOscillatorsEndsAtItsFirstRender)
{
    LayerSetup empty;
    empty.layer->noteOn(0, 60, 100);
    ASSERT_EQ(empty.manager()->getNumActiveVoices(), 1);
    empty.render(32);
    EXPECT_EQ(empty.manager()->getNumActiveVoices(), 0);
}

TEST_F(LayerVoiceManagerTest, ReleaseWithoutEnvelopeFadesInAbout132Samples)
{
    // With a constant output of 1 each sample stays above 0 until the fade is over, so counting
    // the positive samples measures its length.
    tone->amplitude = 1.0f;
    s.layer->noteOn(0, 60, 100);
    s.render(64);
    s.layer->noteOff(0, 60, 0);
    int audible = 0;
    for (int block = 0; block < 8 && s.manager()->getNumActiveVoices() > 0; ++block)
    {
        s.render(32);
        for (float x : s.left)
            if (x > 0.0f) ++audible;
    }
    EXPECT_NEAR(audible, 132, 2);
    EXPECT_EQ(s.manager()->getNumActiveVoices(), 0);
}

TEST_F(LayerVoiceManagerTest, WithoutReleaseFadeTheVoicePlaysOnAfterNoteOff)
{
    // A time of 0 means no release fade at all, not an instant one, so the voice is still there
    // after all the rendering below.
    s.layer->layerSettings.noEnvFadeoutTimeMs = 0.0f;
    s.layer->layerSettings.computeInverses();
    s.layer->noteOn(0, 60, 100);
    s.layer->noteOff(0, 60, 0);
    renderFades();
    EXPECT_EQ(s.manager()->getNumActiveVoices(), 1);
}

TEST_F(LayerVoiceManagerTest, WithAMainEnvelopeTheVoiceEndsWhenTheEnvelopeHasFinishedAndSettled)
{
    ASSERT_NE(s.layer->addModulator("@Env", ""), nullptr);
    ASSERT_NE(s.layer->getMainEnvelope(), nullptr);
    s.layer->noteOn(0, 60, 100);
    LayerVoice* v = s.voice(0);
    ASSERT_NE(v->levelSource.load(), nullptr);
    s.render(64);
    s.layer->noteOff(0, 60, 0);
    s.render(64); // the level glides to 0 over this block: not settled yet
    // The envelope has finished, but the level used in this block was still on its way down.
    // Ending the voice here would cut off that glide, so it goes one block later.
    EXPECT_EQ(s.manager()->getNumActiveVoices(), 1);
    s.render(64);
    EXPECT_EQ(s.manager()->getNumActiveVoices(), 0);
}

TEST_F(LayerVoiceManagerTest, FastStealingHandsTheLastSamplesToTheLayer)
{
    s.layer->layerSettings.fastVoiceStealing = true;
    tone->amplitude = 0.5f;
    s.layer->noteOn(0, 60, 100);
    s.render(32);
    LayerVoice* v = s.voice(0);
    v->startFadeOut(v->defaultFadeStep);
    // With fast stealing the voice does not fade by itself. It ends at once and gives its last
    // sample, 0.5, to the layer, which fades it out from level 1.
    EXPECT_TRUE(v->isFinished());
    EXPECT_FLOAT_EQ(s.layer->stealFade.level, 1.0f);
    EXPECT_FLOAT_EQ(s.layer->stealFade.left, 0.5f);
    // A second steal in the same block scales the pending tail by the current level first.
    s.layer->addStealTail(0.25f, 0.25f, v->defaultFadeStep);
    // The pending tail is at level 1, so 0.5 * 1 + 0.25 = 0.75.
    EXPECT_FLOAT_EQ(s.layer->stealFade.left, 0.75f);
    EXPECT_TRUE(s.render(32)); // the tail keeps the layer active
    EXPECT_EQ(s.manager()->getNumActiveVoices(), 0);
    EXPECT_GT(s.left[0], 0.0f);
}

// A note-on takes the voices that finished since the last one out of the list before it starts
// its own; it may pass the look by only while nothing finished one, however it finished.
TEST_F(LayerVoiceManagerTest, ANoteOnDropsTheVoicesThatFinishedSinceTheLastOne)
{
    struct Case
    {
        const char* name;
        bool fastStealing;
        void (*finish)(LayerVoice&);
    };
    const Case cases[] = {
        {"a fade-out of step 0", false, [](LayerVoice& v) { v.startFadeOut(0.0f); }},
        {"a fast steal", true, [](LayerVoice& v) { v.startFadeOut(v.defaultFadeStep); }},
        {"a fade-out at envelope level 0", false,
         [](LayerVoice& v)
         {
             // At level 0 there is nothing to hear and so nothing to fade: the voice finishes at
             // once, even with a normal step.
             v.envelopeLevel = 0.0f;
             v.startFadeOut(v.defaultFadeStep);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s.manager()->stopAllVoices(false);
        s.layer->layerSettings.fastVoiceStealing = c.fastStealing;
        LayerVoice* first = play(60);
        LayerVoice* second = play(61);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        c.finish(*first);
        ASSERT_TRUE(first->isFinished());
        ASSERT_NE(play(62), nullptr);
        EXPECT_EQ(s.manager()->getNumActiveVoices(), 2);
        for (std::int32_t i = 0; i < s.manager()->getNumActiveVoices(); ++i)
            EXPECT_FALSE(s.voice(i)->isFinished()) << "voice " << i;
    }
    s.layer->layerSettings.fastVoiceStealing = false;
}

// A note-on that steals fast finishes its victim after its own look: the next note-on in the same
// block, with no render between them, still drops it.
TEST_F(LayerVoiceManagerTest, AVoiceStolenFastByANoteOnIsDroppedByTheNextOne)
{
    s.layer->layerSettings.fastVoiceStealing = true;
    s.manager()->setPolyphony(2);
    LayerVoice* first = play(60);
    LayerVoice* second = play(61);
    ASSERT_NE(play(62), nullptr);
    ASSERT_TRUE(first->isFinished());
    // The list holds the finished note 60 next to 61 and 62. The steal came after this note-on had
    // looked for finished voices, so the count is one above the polyphony.
    EXPECT_EQ(s.manager()->getNumActiveVoices(), 3);
    ASSERT_NE(play(63), nullptr);
    // The first is gone (its voice may play the new note); the second, the oldest held one, is
    // the new victim.
    EXPECT_EQ(s.manager()->getNumActiveVoices(), 3);
    int finished = 0;
    for (std::int32_t i = 0; i < s.manager()->getNumActiveVoices(); ++i)
    {
        EXPECT_NE(s.voice(i)->note, 60);
        finished += s.voice(i)->isFinished() ? 1 : 0;
    }
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(second->isFinished());
    s.layer->layerSettings.fastVoiceStealing = false;
}

TEST_F(LayerVoiceManagerTest, AZoneChokesTheOtherLayersOfTheZoneOnly)
{
    Reru::ReruLayer* other = s.setup.instrument->addLayer();
    ASSERT_NE(other->addOscillator("@Tone", ""), nullptr);
    Reru::ReruLayer* elsewhere = s.setup.instrument->addLayer();
    ASSERT_NE(elsewhere->addOscillator("@Tone", ""), nullptr);
    s.layer->layerSettings.exclusiveZone = 3;
    other->layerSettings.exclusiveZone = 3;
    elsewhere->layerSettings.exclusiveZone = 4;
    other->noteOn(0, 40, 100);
    elsewhere->noteOn(0, 40, 100);
    // This note-on does the choking. Zone 3 is shared with one other layer, whose voice starts to
    // fade, while the layer in zone 4 and the new voice itself are left alone.
    s.layer->noteOn(0, 60, 100);
    const auto fading = [](Reru::ReruLayer* layer)
    {
        Vuvazi::InternalSynth::VoiceManagerUse use(*layer);
        return use.manager->getActiveVoice(0)->isFadingOut();
    };
    EXPECT_TRUE(fading(other));
    EXPECT_FALSE(fading(elsewhere));
    EXPECT_FALSE(s.voice(0)->isFadingOut());
}

TEST_F(LayerVoiceManagerTest, GlobalValuesFollowTheSettingsAndRounding)
{
    struct Case
    {
        const char* name;
        bool quantize;
        float pitchShift;
        float expected;
    };
    // The expected values fit a range of 24 centred on 0.5: 0.55 gives 0.05 * 24 = 1.2, which
    // rounds to 1, and 0.52 gives 0.48, which rounds to 0.
    const Case cases[] = {{"0.52 rounds to 0", true, 0.52f, 0.0f},
                          {"0.55 rounds to 1", true, 0.55f, 1.0f},
                          {"unrounded", false, 0.55f, 1.2f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s.manager()->stopAllVoices(false);
        s.layer->layerSettings.quantizeGlobalPitch = c.quantize;
        s.layer->getGlobalOscParameters()->setParameter(7, c.pitchShift);
        s.layer->getGlobalOscParameters()->applyParameterChanges();
        s.layer->noteOn(0, 60, 100);
        EXPECT_NEAR(s.voice(0)->getGlobalPitchShift(), c.expected, 1e-5f);
    }
    s.layer->getGlobalOscParameters()->setParameter(6, 1.0f);
    s.layer->getGlobalOscParameters()->applyParameterChanges();
    s.manager()->stopAllVoices(false);
    s.layer->noteOn(0, 60, 100);
    // Changed after the note has started, and the voice still follows: the range is applied when
    // the value is asked for, so the full setting gives 1.0 here and 0.5 with the halved range.
    s.layer->layerSettings.fineTuneRange50 = false;
    EXPECT_FLOAT_EQ(s.voice(0)->getGlobalFineTune(), 1.0f);
    s.layer->layerSettings.fineTuneRange50 = true;
    EXPECT_FLOAT_EQ(s.voice(0)->getGlobalFineTune(), 0.5f);
}
} // namespace

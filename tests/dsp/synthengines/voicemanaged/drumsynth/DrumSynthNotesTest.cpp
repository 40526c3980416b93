// Note handling: chokes, note-offs, controllers, the polyphony limit and the Kick 9 legato line.
#include "tests/dsp/synthengines/voicemanaged/drumsynth/DrumSynthPlayRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace Duzar::Ruzave;

namespace
{
using Voice = DrumSynth::Voice;
constexpr int32_t block = 512;

double peakOf(const std::vector<float>& x, size_t from = 0, size_t to = size_t(-1))
{
    double p = 0.0;
    for (size_t i = from; i < x.size() && i < to; ++i)
        p = std::max(p, std::fabs(double(x[i])));
    return p;
}
} // namespace

// Until a model has loaded, notes do nothing.
TEST(DrumSynthNotes, NoModelNoNotes)
{
    DrumSynthRig rig;
    rig.log.grantBudget = true;
    rig.e().setParameter(DrumSynth::rowModal1On, 1.0f);
    ASSERT_FALSE(rig.e().isModelLoaded());
    Duzar::Ruzave::TarnMidiEvent m;
    m.kind = TarnMidiEvent::noteOn;
    m.key = 36;
    m.value = 100;
    m.gain = 1.0f;
    EXPECT_TRUE(rig.e().handleMidiMessage(m.bytes(), 0));
    EXPECT_EQ(rig.e().getActiveVoiceCount(), 0);
}

// Two hits at offsets 100 and 300 of one block are both queued; the choke message of the second
// releases the first hard at sample 300. An older choke message arriving after a newer hit does
// nothing.
TEST(DrumSynthNotes, ALaterHitChokesTheEarlierAtItsOwnSample)
{
    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    e.setParameter(DrumSynth::rowChromatic, 0.0f);
    rig.only({DrumSynth::kick9}); // plays without recording, so neither hit is cancelled
    rig.noteOn(36, 100, 100);
    rig.noteOn(36, 100, 300);
    EXPECT_EQ(e.getActiveVoiceCount(), 2);
    EXPECT_EQ(e.getQueuedMidiEventCount(), 2) << "one choke message per hit";
    rig.render(299);
    ASSERT_NE(rig.older(), nullptr);
    EXPECT_EQ(rig.older()->state, 4) << "still sounding at sample 299";
    rig.render(2);
    ASSERT_NE(rig.older(), nullptr);
    EXPECT_EQ(rig.older()->state, 1);
    EXPECT_EQ(Voice::of(*rig.older()).decay[DrumSynth::kick9], 0.95f) << "a hard release";
    EXPECT_EQ(rig.newest()->state, 4);

    // The first hit's choke message, were it to come now, would release the newer hit.
    TarnMidiEvent choke;
    choke.kind = TarnMidiEvent::choke;
    choke.key = uint8_t((e.getLastNoteCounter() + 99) % 100);
    e.handleMidiMessage(choke.bytes(), 0);
    EXPECT_EQ(rig.newest()->state, 4);
    choke.key = e.getLastNoteCounter();
    e.handleMidiMessage(choke.bytes(), 0);
    EXPECT_EQ(rig.newest()->state, 4) << "a hit's own choke spares it";
}

// A hit at offset 0 releases the sounding hits at once; past the polyphony limit of two the
// oldest is stolen with a quick fade and stays listed until it has faded.
TEST(DrumSynthNotes, ImmediateChokesAndThePolyphonyLimit)
{
    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    e.setParameter(DrumSynth::rowChromatic, 0.0f);
    rig.only({DrumSynth::kick9});
    rig.noteOn(36);
    rig.render(block);
    TarnVoice* first = rig.newest();
    rig.noteOn(38);
    EXPECT_EQ(first->state, 1) << "released as the new hit comes";
    rig.silence();

    rig.noteOn(36);
    rig.render(block);
    first = rig.newest();
    rig.noteOn(38, 100, 100);
    rig.noteOn(40, 100, 200);
    EXPECT_EQ(e.getActiveVoiceCount(), 3) << "the stolen voice fades before it leaves";
    EXPECT_EQ(first->state, 0);
    EXPECT_EQ(first->eventId, -1);
    EXPECT_EQ(Voice::of(*first).decay[DrumSynth::kick9], 0.95f);
    rig.render(block);
    EXPECT_EQ(e.getActiveVoiceCount(), 1) << "the stolen hit faded, the second was choked by the third";
    EXPECT_EQ(rig.newest()->state, 4);
    EXPECT_GE(rig.renderUntilSilent(), 0);
    EXPECT_EQ(rig.pool.getActiveVoiceCount(), 0);
}

// Note-offs: one-shot hits ignore them but are no longer held; with one-shot off they release;
// a note-off whose data 2 is not 0 is ignored.
TEST(DrumSynthNotes, NoteOffs)
{
    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    rig.only({DrumSynth::modal1});
    e.setParameter(49, 0.9f);
    rig.noteOn(36);
    rig.render(block);
    rig.noteOff(36);
    EXPECT_EQ(rig.newest()->state, 4);
    EXPECT_FALSE(rig.newestState().held);

    rig.silence();
    e.setParameter(DrumSynth::rowOneShot, 0.0f);
    rig.noteOn(36);
    rig.render(block);
    rig.noteOff(36, 0, 64);
    EXPECT_EQ(rig.newest()->state, 4);
    EXPECT_TRUE(rig.newestState().held);
    rig.noteOff(37);
    EXPECT_EQ(rig.newest()->state, 4) << "another note";
    rig.noteOn(36, 0);
    EXPECT_EQ(rig.newest()->state, 1) << "velocity 0 is a note-off";
    EXPECT_EQ(rig.newestState().decay[DrumSynth::modal1],
              std::min(e.getReleaseDecay(), e.getSettings().modalDecay[0]));
    EXPECT_FALSE(e.isRecording() && e.isLiveRecording()) << "the recording went to the pre-render voice";
    EXPECT_NE(e.getActivePreRenderVoice(), nullptr);

    rig.silence();
    rig.noteOn(36);
    rig.noteOff(36, 200);
    rig.render(199);
    EXPECT_EQ(rig.newest()->state, 4) << "a timed note-off waits for its sample";
    rig.render(2);
    EXPECT_EQ(rig.newest()->state, 1);
}

// Controller 123 spares hits still waiting out their start; 120 kills them too, and a hit killed
// before it started ends without a sound.
TEST(DrumSynthNotes, AllNotesOffSparesWaitingHitsAllSoundOffDoesNot)
{
    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    rig.only({DrumSynth::modal1});
    rig.noteOn(36, 100, 300);
    rig.controller(123);
    EXPECT_EQ(rig.newest()->state, 4);
    auto out = rig.render(block);
    EXPECT_GT(peakOf(out.l, 300), 1e-3);
    EXPECT_EQ(peakOf(out.l, 0, 300), 0.0);
    rig.controller(123);
    EXPECT_EQ(rig.newest()->state, 0) << "sounding: killed";

    rig.silence();
    rig.noteOn(36, 100, 300);
    rig.controller(120);
    EXPECT_EQ(rig.newest()->state, 0);
    out = rig.render(block);
    EXPECT_EQ(peakOf(out.l), 0.0);
    EXPECT_EQ(e.getActiveVoiceCount(), 0);
}

// A hit killed before its queued start (start delay 0) ends without a sound, even when its slot
// still holds a loud hit that a prepare cut off.
TEST(DrumSynthNotes, AHitKilledBeforeItsStartIsSilentWhateverItsSlotHeld)
{
    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    rig.only({DrumSynth::modal1});
    rig.noteOn(36);
    const auto loud = rig.render(block);
    ASSERT_GT(peakOf(loud.l), 1e-2);
    TarnVoice* slot = rig.newest();
    e.prepare(rig.stream.get());
    rig.noteOn(36);
    ASSERT_EQ(rig.newest(), slot) << "the same slot again";
    rig.controller(123);
    const auto out = rig.render(block);
    EXPECT_EQ(peakOf(out.l), 0.0);
    EXPECT_EQ(e.getActiveVoiceCount(), 0);
}

// With the Kick, Kick 9 on, "Chromatic" on and glide on, a second note while one is held glides
// the held voice; a third note is dropped while the glide is pending, unless the second's note-off
// is already queued.
TEST(DrumSynthNotes, Kick9LegatoGlidesAndGatesNotes)
{
    DrumSynthPlayRig rig;
    DrumSynth& e = rig.e();
    ASSERT_EQ(e.getCurrentInstrument(), 0);
    ASSERT_TRUE(e.isChromatic());
    ASSERT_FALSE(e.isGlideOff());
    rig.only({DrumSynth::kick9});
    rig.noteOn(36);
    rig.render(block);
    TarnVoice* line = rig.newest();
    rig.noteOn(43);
    EXPECT_EQ(e.getActiveVoiceCount(), 1) << "no new voice";
    EXPECT_EQ(Voice::of(*line).glideNote, 43);
    EXPECT_EQ(line->state, 4) << "not choked";
    EXPECT_EQ(e.getMonoNote(), 43);
    EXPECT_FALSE(e.isRecording());

    rig.noteOn(48, 100, 100);
    EXPECT_EQ(Voice::of(*line).glideDelay, 100);
    rig.noteOn(50, 100, 300);
    EXPECT_EQ(e.getActiveVoiceCount(), 1) << "dropped at the gate";
    rig.render(block);
    EXPECT_EQ(Voice::of(*line).glideNote, 48) << "the pending glide applied at its sample";

    rig.noteOn(52, 100, 100);
    rig.noteOff(52, 200);
    rig.noteOn(55, 100, 300);
    EXPECT_EQ(e.getActiveVoiceCount(), 2) << "the note-off was queued: a new hit";
}

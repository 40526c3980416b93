/*
 * Drives a small test engine through a rig and checks when queued events take effect, which voices
 * they start, move or release, and where the budget units of each note end up. Events are stamped
 * with a frame offset and queued; rendering a block applies them, so most checks follow a block. A
 * sounding voice puts out a constant, so one output sample tells how many voices sound. Finished
 * voices and surplus units may be cleared only by a later block, which is why several tests render
 * again before they count.
 */
#include "TemplateTestEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace
{
using namespace TemplateTest;
using Duzar::Ruzave::vqObserver;

// One voice's constant output, 0.25. Being a power of two, its small multiples are exact in float,
// so sums such as 2 * on can be compared for equality.
constexpr float on = ConstantVoice::amplitude;

/** The first frame that sounds, −1 for none. */
int firstSounding(const std::vector<float>& x)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f) return int(i);
    return -1;
}

TEST(TarnGrovoSynth, EventsApplyAtTheirFrames)
{
    struct Case
    {
        std::string name;
        int stamp;
        int blockWithSound; ///< 0 or 1
        int firstFrame;
    };
    const Case cases[] = {
        {"stamped 100 of 256 sounds from frame 100", 100, 0, 100},
        {"stamped 300 applies at 44 of the next block", 300, 1, 44},
        {"stamped -5 applies at once", -5, 0, 0},
        {"stamped 0", 0, 0, 0},
        {"stamped 255", 255, 0, 255},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig<> rig;
        ASSERT_TRUE(rig.on(60, c.stamp));
        const auto first = rig.block();
        const auto second = rig.block();
        // Stamps count from the start of the coming block: 300 lies past the 256 frames of the
        // first and leaves 300 - 256 = 44 for the second. A negative stamp is already due and
        // applies at frame 0.
        EXPECT_EQ(firstSounding(c.blockWithSound == 0 ? first : second), c.firstFrame);
        if (c.blockWithSound == 1)
        {
            EXPECT_EQ(firstSounding(first), -1);
        }
        // The last frame of the second block must carry exactly one voice, so the note has neither
        // ended nor been started twice.
        EXPECT_EQ(second.back(), on);
    }
}

TEST(TarnGrovoSynth, SameFrameEventsApplyInRingOrder)
{
    // The pitch ring is scanned last: a note and a bend at one frame start the note unbent, even
    // though the bend was queued first.
    Rig<> rig;
    // Queued before the note and stamped with the same frame, so only the order in which the rings
    // are scanned can decide which of the two applies first.
    rig.send(0x30, 2, 2, 50, 0.5f);
    rig.on(60, 50);
    rig.block();
    auto* v = rig.voiceWithKey(60);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->startedAtBend, 0.0f);
    EXPECT_EQ(rig.engine.bend, 0.5f);
}

TEST(TarnGrovoSynth, SilentFlag)
{
    Rig<> rig;
    rig.block();
    EXPECT_NE(rig.flags & vqDSP::flagOutputSilent, 0) << "nothing sounded, nothing dispatched";
    rig.cc(7, 100, 10);
    rig.block();
    EXPECT_NE(rig.flags & vqDSP::flagOutputSilent, 0) << "an event inside the block renders frames, no voice";
    rig.on(60, 0);
    rig.block();
    EXPECT_EQ(rig.flags & vqDSP::flagOutputSilent, 0);
}

TEST(TarnGrovoSynth, StateChangeFadesOutAndHoldsWritesBack)
{
    Rig<> rig;
    rig.on(60);
    rig.block();
    ASSERT_TRUE(rig.engine.handleCommand(fourCharCode("opbs"), 0, nullptr));
    EXPECT_TRUE(rig.engine.isSuspended());
    // While suspended the engine stores writes without applying them: reads keep returning the old
    // value until the resuming command below.
    rig.engine.setParameter(0, 0.7f);
    rig.engine.setParameter(1, 0.2f);
    EXPECT_EQ(rig.engine.getParameter(0), 0.0f);
    const auto tail = rig.block(16);
    double expected = on;
    for (size_t i = 0; i < tail.size(); ++i)
    {
        // The factor is applied before the comparison because the first tail frame is already
        // scaled: 0.25 · 0.89 = 0.2225. After 16 frames about 0.039 is left, so this block is not
        // yet flagged silent.
        expected *= 0.89;
        ASSERT_NEAR(tail[i], expected, 1e-6 * on) << i;
    }
    EXPECT_EQ(rig.flags & vqDSP::flagOutputSilent, 0);
    rig.block(256);
    EXPECT_NE(rig.flags & vqDSP::flagOutputSilent, 0) << "the tail fell below the threshold";

    ASSERT_TRUE(rig.engine.handleCommand(fourCharCode("opas"), 0, nullptr));
    EXPECT_FALSE(rig.engine.isSuspended());
    // Both held-back writes are covered by one application, and the list of individual writes
    // stays empty. The write after the resume takes the ordinary path again and is the first to
    // show up there.
    EXPECT_EQ(rig.engine.deferredApplications, 1);
    EXPECT_EQ(rig.engine.getParameter(0), 0.7f);
    EXPECT_EQ(rig.engine.getParameter(1), 0.2f);
    EXPECT_TRUE(rig.engine.applied.empty()) << "held-back writes arrive together, not one by one";
    EXPECT_EQ(rig.engine.getActiveVoiceCount(), 0u) << "the engine was prepared again";
    EXPECT_EQ(rig.log.heldBudgetUnits, 0);
    rig.engine.setParameter(0, 0.3f);
    ASSERT_EQ(rig.engine.applied.size(), 1u);
}

TEST(TarnGrovoSynth, Controllers)
{
    struct Case
    {
        int value;
        bool sustain;
    };
    for (const Case& c : {Case{64, true}, Case{63, false}, Case{127, true}, Case{0, false}})
    {
        SCOPED_TRACE(c.value);
        Rig<> rig;
        // A case proves something only if the pedal has to change or could wrongly change. For 63
        // it starts down, so an engine that ignored the value would be caught; for 64 and 127 it
        // starts up.
        rig.cc(64, c.value == 63 ? 64 : 0); // start from the other state where it matters
        rig.block();
        rig.cc(64, c.value);
        rig.block();
        EXPECT_EQ(rig.engine.isSustainPedalDown(), c.sustain);
    }

    Rig<> rig;
    rig.cc(1, 5);
    rig.cc(1, 5);
    rig.cc(1, 6);
    rig.block();
    // Of 5, 5 and 6 in one block only the second is a repeat of the value before it, which leaves
    // two dispatched changes.
    EXPECT_EQ(rig.engine.controllers.size(), 2u) << "the repeat is dropped before serviceVoices";
    rig.cc(1, 6);
    rig.block();
    EXPECT_EQ(rig.engine.controllers.size(), 3u) << "serviceVoices forgets the last controller";
}

TEST(TarnGrovoSynth, GrantedUnitsOfDroppedNotesGoBack)
{
    struct Case
    {
        std::string name;
        std::function<void(Rig<>&)> run;
        int64_t unitsHeld;
    };
    const int64_t cost = TestEngine<>::cost;
    const Case cases[] = {
        {"the 128th pending note finds the ring full",
         [](Rig<>& r)
         {
             // Stamps from 1000 on lie beyond the blocks rendered here, so the notes stay pending
             // and fill the ring. It takes 127; the last call still reports success, but its units
             // go straight back.
             for (int i = 0; i < 128; ++i)
                 EXPECT_TRUE(r.on(20 + (i % 100), 1000 + i));
         },
         127 * cost},
        {"a ninth note finds no free voice",
         [](Rig<>& r)
         {
             r.engine.polyphony = 8;
             // Polyphony allows eight and the pool has eight voices, so the ninth note is dropped
             // only when it is applied in the block. Its units were granted on queueing and must
             // be returned then.
             for (int k = 0; k < 9; ++k)
                 r.on(60 + k);
             r.block();
             EXPECT_EQ(r.engine.getActiveVoiceCount(), 8u);
         },
         8 * cost},
        {"a note-on of velocity 0 ends notes instead of starting one",
         [](Rig<>& r)
         {
             r.on(60);
             // Kind 0x10 is a note-on, and with velocity 0 it acts as a release at frame 10. The
             // blocks that follow give the release time to end and the units time to come back.
             r.send(0x10, 60, 0, 10);
             r.block();
             r.block();
             r.block();
         },
         0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig<> rig;
        c.run(rig);
        EXPECT_EQ(rig.log.heldBudgetUnits, c.unitsHeld);
        // Everything ends: the budget comes back in full.
        rig.cc(123, 0);
        rig.block();
        rig.block();
        rig.engine.serviceVoices(256);
        // The full-ring case is left out because its notes are still pending: two blocks cover 512
        // frames and the earliest stamp is 1000, so their units are rightly held.
        if (c.unitsHeld < 127 * cost)
        {
            EXPECT_EQ(rig.log.heldBudgetUnits, 0);
        }
    }
}

TEST(TarnGrovoSynth, RefusedNotes)
{
    Rig<> rig;
    rig.log.grantBudget = false;
    TarnMidiEvent e;
    e.kind = 0x10;
    e.key = 60;
    e.value = 100;
    e.delay = 0;
    EXPECT_FALSE(rig.engine.handleMidiMessage(e.bytes(), 0));
    EXPECT_EQ(e.delay, 0) << "the serial is written into the caller's record";
    EXPECT_FALSE(rig.engine.handleMidiMessage(e.bytes(), 0));
    // The serial advances with each call even when the note is refused, so the record's delay
    // field no longer holds what the caller put there.
    EXPECT_EQ(e.delay, 1);
    // The same key was sent twice, and the stack keeps one entry for it.
    EXPECT_EQ(rig.engine.getNoteStack().size(), 1) << "a refused note stays held";
    EXPECT_EQ(rig.count(vqObserver::kindBudgetAcquired), 0);

    TestSupport::Dsp::StreamDescription stream;
    TestEngine<> lonely(nullptr, stream.get());
    lonely.prepare(stream.get());
    // The earlier calls overwrote this field with a serial, so it is reset before the record is
    // used again.
    e.delay = 0;
    EXPECT_FALSE(lonely.handleMidiMessage(e.bytes(), 0)) << "no observer, no note";
    e.kind = 0x70;
    EXPECT_FALSE(lonely.handleMidiMessage(e.bytes(), 0));
}

TEST(TarnGrovoSynth, DisabledRingsTakeNothingAndTheCallerSucceeds)
{
    Rig<> rig;
    rig.engine.ccQueue->setEnabled(false);
    rig.engine.noteQueue->setEnabled(false);
    EXPECT_TRUE(rig.cc(1, 5));
    EXPECT_TRUE(rig.on(60));
    EXPECT_TRUE(rig.off(60));
    rig.block();
    EXPECT_TRUE(rig.engine.controllers.empty());
    EXPECT_EQ(rig.engine.getActiveVoiceCount(), 0u);
    // The units are granted before the ring is asked to take the note, so a disabled ring must
    // hand them back although the caller is told the note succeeded.
    EXPECT_EQ(rig.log.heldBudgetUnits, 0) << "units of a note the ring never took go back";
}

TEST(TarnGrovoSynth, RenderVoicesNeverGetsMoreThanThePreparedBlock)
{
    Rig<> rig(128);
    rig.engine.polyphony = 4;
    rig.on(60);
    rig.on(61, 700);
    // The block is nearly eight times the prepared 128 frames, so the engine has to render it in
    // pieces. The second note must still start exactly at frame 700, which is not a multiple of
    // 128.
    const auto out = rig.block(1000);
    EXPECT_EQ(out[999], 2 * on);
    EXPECT_EQ(out[699], on);
    for (const auto& v : rig.engine.voices)
        EXPECT_LE(v.maxFrames, 128);
}

TEST(TarnGrovoSynth, WrittenValuesAreClampedAndDescriptorsBounded)
{
    Rig<> rig;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN must end up as 0: a clamp built from plain comparisons can let it through, since every
    // ordering comparison with NaN is false.
    const std::pair<float, float> writes[] = {{1.5f, 1.0f}, {-0.5f, 0.0f}, {nan, 0.0f}, {0.25f, 0.25f}};
    for (const auto& [written, stored] : writes)
    {
        rig.engine.setParameter(1, written);
        EXPECT_EQ(rig.engine.getParameter(1), stored);
        // The engine's own hook has to receive the clamped value too, not only the stored
        // parameter.
        EXPECT_EQ(rig.engine.applied.back().second, stored);
    }
    EXPECT_EQ(rig.engine.getParameterDescriptor(2), nullptr);
    EXPECT_EQ(rig.engine.getParameterDescriptor(-1), nullptr);
    EXPECT_NE(rig.engine.getParameterDescriptor(1), nullptr);
}

// ---- note allocation ----------------------------------------------------------------------------

struct AllocationCase
{
    std::string name;
    // Each case gets a fresh rig and does its own checks. A failed ASSERT inside one leaves only
    // that function, so the remaining cases still run.
    std::function<void(Rig<>&)> run;
};

TEST(TarnGrovoSynth, NoteAllocation)
{
    const AllocationCase cases[] = {
        {"polyphony 4: a fifth key fast-releases the oldest of equal held voices",
         [](Rig<>& r)
         {
             r.engine.polyphony = 4;
             for (int k = 60; k < 64; ++k)
                 r.on(k);
             r.block();
             r.on(64);
             // A short block keeps the fast-released voice fading, so it still counts next to the
             // four wanted ones. Polyphony therefore limits the voices that keep sounding, not the
             // number active at any moment.
             r.block(32);
             EXPECT_TRUE(r.voiceWithKey(60)->called(Call::fastRelease));
             for (int k = 61; k < 65; ++k)
                 EXPECT_FALSE(r.voiceWithKey(k)->called(Call::fastRelease)) << k;
             EXPECT_EQ(r.engine.getActiveVoiceCount(), 5u);
             r.block(64);
             r.block(1);
             EXPECT_EQ(r.engine.getActiveVoiceCount(), 4u) << "five until the released one ends";
         }},
        {"polyphony 4: the quietest held voice goes first",
         [](Rig<>& r)
         {
             r.engine.polyphony = 4;
             for (int k = 60; k < 64; ++k)
                 r.on(k);
             r.block();
             // The level is set by hand to break the tie. With equal levels the oldest voice, key
             // 60, would be taken, as in the case before.
             r.voiceWithKey(62)->levelValue = 0.5f;
             r.on(64);
             r.block(1);
             EXPECT_TRUE(r.voiceWithKey(62)->called(Call::fastRelease));
             EXPECT_FALSE(r.voiceWithKey(60)->called(Call::fastRelease));
         }},
        {"polyphony 4: a released voice goes before any held one",
         [](Rig<>& r)
         {
             r.engine.polyphony = 4;
             for (int k = 60; k < 64; ++k)
                 r.on(k);
             // The newest key is the one released, so choosing by age alone would pick key 60 and
             // fail. Only 8 frames follow, which keeps the released voice alive to be chosen.
             r.off(63);
             r.block(8);
             r.on(64);
             r.block(1);
             EXPECT_TRUE(r.voiceWithKey(63)->called(Call::fastRelease));
             EXPECT_FALSE(r.voiceWithKey(60)->called(Call::fastRelease));
         }},
        {"mono legato: a second key moves the voice, its release returns it",
         [](Rig<>& r)
         {
             r.on(60);
             r.block();
             r.on(64);
             r.block();
             ASSERT_EQ(r.engine.getActiveVoiceCount(), 1u);
             auto* v = static_cast<ConstantVoice*>(r.engine.getActiveVoice(0));
             EXPECT_EQ(v->note.key, 64);
             // The second key adds no start: the same voice is moved. Each note-on was granted its
             // own units, so the voice holds two shares until the surplus is returned.
             EXPECT_EQ(v->calls, (std::vector<Call>{Call::start, Call::moveTo}));
             r.off(64);
             r.block();
             EXPECT_EQ(v->note.key, 60);
             EXPECT_TRUE(v->keyHeld);
             EXPECT_EQ(v->calls.back(), Call::returnTo);
             EXPECT_EQ(r.log.heldBudgetUnits, TestEngine<>::cost) << "the move's extra share went back";
         }},
        {"mono without legato: a second key starts anew",
         [](Rig<>& r)
         {
             r.engine.legato = false;
             r.on(60);
             r.block();
             r.on(64);
             r.block(1);
             EXPECT_TRUE(r.voiceWithKey(60)->called(Call::fastRelease));
             ASSERT_NE(r.voiceWithKey(64), nullptr);
             EXPECT_EQ(r.voiceWithKey(64)->calls.front(), Call::start);
         }},
        {"retrigger: the same key twice restarts one voice",
         [](Rig<>& r)
         {
             r.engine.polyphony = 4;
             r.engine.repeatMode = 2;
             r.on(60);
             r.block();
             r.on(60);
             r.block();
             EXPECT_EQ(r.engine.getActiveVoiceCount(), 1u);
             EXPECT_EQ(r.voiceWithKey(60)->calls, (std::vector<Call>{Call::start, Call::retrigger}));
             // The second note-on brought its own units, and the retriggered voice keeps both
             // shares through this block. The surplus goes back in the next one, so checking the
             // total here would find twice the cost.
             EXPECT_EQ(r.count(vqObserver::kindBudgetReturned), 0);
             r.block();
             EXPECT_EQ(r.count(vqObserver::kindBudgetReturned), 1) << "two shares brought back to one";
         }},
        {"steal: the same key twice releases the first fast and starts a second",
         [](Rig<>& r)
         {
             r.engine.polyphony = 4;
             r.engine.repeatMode = 1;
             r.on(60);
             r.block();
             r.on(60);
             r.block(1);
             EXPECT_EQ(r.engine.getActiveVoiceCount(), 2u);
             // Both voices have key 60, so a search by key could not tell them apart. The older
             // one is first in the active list.
             auto* first = static_cast<ConstantVoice*>(r.engine.getActiveVoice(0));
             EXPECT_TRUE(first->called(Call::fastRelease));
         }},
        {"pile-up: the same key twice sounds twice",
         [](Rig<>& r)
         {
             // The repeat mode is left at its default, under which a repeated key simply takes
             // another voice.
             r.engine.polyphony = 4;
             r.on(60);
             r.on(60);
             const auto out = r.block();
             EXPECT_EQ(out[10], 2 * on);
         }},
        {"sustain holds a released key until the pedal goes up",
         [](Rig<>& r)
         {
             r.engine.polyphony = 4;
             r.cc(64, 127);
             r.on(60, 1);
             r.off(60, 2);
             r.block();
             auto* v = r.voiceWithKey(60);
             // Key and pedal are tracked separately: the key counts as up at once, while the voice
             // gets its release only when the pedal rises.
             EXPECT_FALSE(v->keyHeld);
             EXPECT_FALSE(v->called(Call::release));
             r.cc(64, 0);
             r.block(1);
             EXPECT_TRUE(v->called(Call::release));
         }},
        {"stealVoice(0, immediate) spares a voice above 0.01; level 2 takes it",
         [](Rig<>& r)
         {
             r.engine.polyphony = 4;
             r.on(60);
             r.block();
             r.off(60);
             r.block(100);
             r.engine.releaseQuietestVoice(0, true);
             EXPECT_FALSE(r.voiceWithKey(60)->called(Call::stop));
             // A limit of 2 lies above the voice's level, so it is taken at once, without a fade
             // of its own. The output would jump from 0.25 to 0 if the engine did not add the tail
             // checked below.
             r.engine.releaseQuietestVoice(2, true);
             EXPECT_EQ(r.engine.getActiveVoiceCount(), 0u) << "stolen and its budget returned";
             EXPECT_EQ(r.log.heldBudgetUnits, 0);
             const auto out = r.block(4);
             // The voice's last output (0.25) continues as the declick tail.
             const double k = std::exp(-4000.0 / 48000.0);
             // The factor is e^(-1/12), about 0.920 a frame. Frame 0 is still the full 0.25 and
             // frame 1 about 0.230, unlike the suspend fade, whose first frame is already scaled.
             for (size_t i = 0; i < out.size(); ++i)
                 EXPECT_NEAR(out[i], on * std::pow(k, double(i)), 1e-6);
         }},
        {"eight voices active: a further note starts nothing",
         [](Rig<>& r)
         {
             r.engine.polyphony = 8;
             for (int k = 0; k < 9; ++k)
                 r.on(60 + k);
             r.block();
             int starts = 0;
             // Starts are summed over all engine voices because the active count alone would also
             // read eight if one voice had been taken and started again for the ninth key.
             for (const auto& v : r.engine.voices)
                 starts += int(std::count(v.calls.begin(), v.calls.end(), Call::start));
             EXPECT_EQ(starts, 8);
         }},
        {"all notes off stops every voice and forgets held keys",
         [](Rig<>& r)
         {
             r.engine.polyphony = 4;
             r.on(60);
             r.on(61);
             r.cc(123, 0, 5);
             const auto out = r.block();
             EXPECT_EQ(out[4], 2 * on);
             // The stop is exact to the frame: 0.5 at frame 4 and zero at frame 5, with no release
             // or declick tail in between.
             EXPECT_EQ(out[5], 0.0f);
             EXPECT_EQ(r.engine.getNoteStack().size(), 0);
             r.block();
             EXPECT_EQ(r.engine.getActiveVoiceCount(), 0u);
         }},
        {"polyphony reduction trims released voices only",
         [](Rig<>& r)
         {
             r.engine.polyphony = 8;
             for (int k = 60; k < 65; ++k)
                 r.on(k);
             r.off(60);
             r.off(61);
             r.block(8);
             r.engine.polyphony = 1;
             // Five voices stand against a limit of one, but only the two released ones are faded.
             // The three held keys keep sounding above the limit.
             r.engine.reducePolyphony();
             int fast = 0;
             for (const auto& v : r.engine.voices)
                 fast += v.releasedFast ? 1 : 0;
             EXPECT_EQ(fast, 2) << "held keys are never trimmed";
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig<> rig;
        c.run(rig);
    }
}

TEST(TarnGrovoSynth, UnisonVoicesTakeEngineVoicesWithTheirIndex)
{
    Rig<3> rig;
    // The cast depends on the rig having built this manager for three unison voices. The count is
    // set before the first note, since it decides how many engine voices a note takes.
    static_cast<UnisonVoiceManager<8, 3>*>(rig.engine.ownedManager.get())->unisonCount = 3;
    rig.engine.polyphony = 4;
    rig.on(60);
    rig.on(62);
    rig.on(64, 10);
    const auto out = rig.block();
    // Two counts differ here: the active count is in notes, the pool count in engine voices. Three
    // notes take 3 + 3 + 2 = 8, so the last one plays with two voices instead of being dropped.
    EXPECT_EQ(rig.engine.getActiveVoiceCount(), 3u);
    EXPECT_EQ(rig.engine.voicePool.count, 8u) << "the third note got the last two engine voices";
    EXPECT_EQ(out[0], 6 * on);
    EXPECT_EQ(out[10], 8 * on);
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ(rig.engine.voices[k].note.spare, k);
        EXPECT_EQ(rig.engine.voices[k].note.key, 60);
        // The units belong to the unison voice that owns these engine voices. If each engine voice
        // carried them as well, they would be returned more than once.
        EXPECT_EQ(rig.engine.voices[k].budgetUnits, 0);
    }
    EXPECT_EQ(rig.engine.voices[6].note.spare, 0);
    EXPECT_EQ(rig.engine.voices[7].note.spare, 1);
    // Releasing a unison note releases each of its engine voices; once they end, the unison
    // voice ends and its units go back.
    rig.off(60);
    rig.off(62);
    rig.off(64);
    for (int b = 0; b < 4; ++b)
        rig.block();
    EXPECT_TRUE(rig.engine.voices[0].called(Call::release));
    EXPECT_EQ(rig.engine.getActiveVoiceCount(), 0u);
    EXPECT_EQ(rig.engine.voicePool.count, 0u);
    EXPECT_EQ(rig.log.heldBudgetUnits, 0);
}
} // namespace

// ---- generated notes ----------------------------------------------------------------------------

TEST(TarnGrovoSynthGeneratedNotes, AskForTheBudgetAndSoundFromTheirFrame)
{
    Rig<> rig;
    // The rig starts without a ring for generated notes, so each of these tests adds one before
    // queueing.
    rig.engine.addGeneratedNoteRing();
    EXPECT_TRUE(rig.engine.queueGeneratedNoteOn(60, 100, 40));
    const auto sound = rig.block();
    EXPECT_EQ(firstSounding(sound), 40);
    EXPECT_EQ(rig.count(vqObserver::kindBudgetRequest), 1);
    EXPECT_EQ(rig.count(vqObserver::kindBudgetAcquired), 1);
    ASSERT_NE(rig.voiceWithKey(60), nullptr);
    EXPECT_EQ(rig.voiceWithKey(60)->note.velocity, 100);
    EXPECT_EQ(rig.log.heldBudgetUnits, TestEngine<>::cost);

    // The note-off takes no budget and releases the key at its frame.
    rig.engine.queueGeneratedNoteOff(60, 10);
    rig.block();
    EXPECT_EQ(rig.count(vqObserver::kindBudgetRequest), 1);
    // The voice is still active while it releases, so the key flag can be read from it.
    EXPECT_FALSE(rig.engine.getActiveVoice(0)->keyHeld);
}

TEST(TarnGrovoSynthGeneratedNotes, RefusedZeroAndLoudVelocities)
{
    struct Case
    {
        const char* name;
        bool grant;
        int velocity;
        bool queued;
        int requests;
        int sounding;
        int velocityHeard;
    };
    const Case cases[] = {
        {"a refused budget drops the note", false, 100, false, 1, 0, 0},
        {"velocity 0 ends the key without asking", true, 0, false, 0, 0, 0},
        {"a velocity above 127 plays at 127", true, 200, true, 1, 1, 127},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig<> rig;
        rig.log.grantBudget = c.grant;
        rig.engine.addGeneratedNoteRing();
        // False does not always mean a refusal: velocity 0 also returns it, because the call ends
        // the key and starts no note.
        EXPECT_EQ(rig.engine.queueGeneratedNoteOn(60, c.velocity, 0), c.queued);
        rig.block();
        EXPECT_EQ(rig.count(vqObserver::kindBudgetRequest), c.requests);
        EXPECT_EQ(int(rig.engine.getActiveVoiceCount()), c.sounding);
        if (c.sounding != 0) EXPECT_EQ(rig.voiceWithKey(60)->note.velocity, c.velocityHeard);
        EXPECT_EQ(rig.log.heldBudgetUnits, c.sounding * TestEngine<>::cost);
    }
}

TEST(TarnGrovoSynthGeneratedNotes, NotesTheRingDropsGiveTheirUnitsBack)
{
    Rig<> rig;
    rig.engine.addGeneratedNoteRing();
    for (int i = 0; i < 200; ++i)
        rig.engine.queueGeneratedNoteOn(40 + i % 40, 100, i);
    // All 200 notes are granted units because the budget is asked for before the ring is tried.
    // Those the ring cannot take must give theirs back, which the held total below shows.
    EXPECT_EQ(rig.count(vqObserver::kindBudgetAcquired), 200);
    // The ring holds one record less than its capacity.
    const int64_t kept = TestEngine<>::ringCapacity - 1;
    EXPECT_EQ(rig.log.heldBudgetUnits, kept * TestEngine<>::cost);
    // An offset beyond the 32-bit stamp is held at its end, not wrapped to an early frame.
    Rig<> far;
    far.engine.addGeneratedNoteRing();
    // Cut to 32 bits, 2^33 would become 0 and the note would sound at the start of this block.
    // Held at the largest stamp, it stays pending and no voice starts.
    far.engine.queueGeneratedNoteOn(60, 100, int64_t(1) << 33);
    far.block();
    EXPECT_EQ(far.engine.getActiveVoiceCount(), 0u);
}

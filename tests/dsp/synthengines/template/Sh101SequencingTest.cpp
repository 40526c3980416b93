// plume-sanitize: address
// plume-libs: plume_allocation_counter
#include "dsp/synthengines/template/Sh101.h"
#include "dsp/synthengines/template/TemplateSynthEngines.h"
#include "tests/support/dsp/SignalLevels.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using SH101::Sh101;
using TestSupport::Dsp::SynthEngineHarness;

// Holds one engine in a harness and the shortcuts the tests use. The fixture below inherits it,
// and some tests build their own local copies where a loop needs a fresh engine for each case.
struct Synth
{
    // The comma expression runs the registration first and then yields "SH101", so the class name
    // is known by the time the harness constructor receives it.
    Synth() : harness((registerTemplateSynthEngines(), "SH101")) {}

    Sh101& sh() { return *dynamic_cast<Sh101*>(harness.engine()); }
    Midi::StepSequencer<128, 1>& seq() { return sh().stepSequencer(); }
    Midi::Arp& arp() { return sh().arpeggiator(); }
    void set(int index, float value) { harness.setParameter(index, value); }
    float get(int index) { return sh().getParameter(index); }
    /** The normalised value of index i on a row's type. */
    float indexValue(int row, int32_t i)
    {
        // Rows that show a step count from 1 while the sequencer counts from 0: with currentStep
        // at 1, the row pSeqStep holds indexValue(pSeqStep, 2).
        return sh().getParameterDescriptor(row)->type->indexToNormalised(i);
    }
    float typed(int row, const char* text)
    {
        // The text is looked up in the type the row has at the moment of the call, so a switch
        // that changes the row's type has to be set beforehand.
        return sh().getParameterDescriptor(row)->type->textToNormalised(text, 0.0f);
    }
    // A button acts on the change to 1, which is why Tie or Rest records one step per press. Going
    // back to 0 records nothing and leaves the button ready for the next press.
    void press(int index)
    {
        set(index, 1.0f);
        set(index, 0.0f);
    }
    /** A fresh pattern recorded from the keys (velocities as given), then Record off. */
    void record(const std::vector<int>& keys, const std::vector<int>& velocities = {})
    {
        // The Reset has to come before Record: the length is taken from the recorded steps at
        // Record off only when a Reset came first. Without it the earlier length would stay.
        press(Sh101::pSeqReset);
        set(Sh101::pSeqRecord, 1.0f);
        for (size_t i = 0; i < keys.size(); ++i)
        {
            // Recording happens in the note-on itself, so no block is rendered here. Keys beyond
            // the end of the velocity list get 100.
            harness.noteOn(keys[i], i < velocities.size() ? velocities[i] : 100);
            harness.noteOff(keys[i]);
        }
        set(Sh101::pSeqRecord, 0.0f);
    }
    // Takes a step counted from 0. Values up to 127 are keys; 128 is a tie and 129 a rest.
    int note(int step) { return seq().lanes[0].steps[step].note; }
    /** The sounding voice of a key, or null. */
    Sh101::Voice* voiceOf(int key)
    {
        // A finished voice can still be in the active list, so it is skipped here; otherwise a key
        // that has ended could pass for a sounding one.
        for (size_t i = 0; i < sh().getActiveVoiceCount(); ++i)
        {
            auto* v = static_cast<Sh101::Voice*>(sh().getActiveVoice(i));
            if (!v->finished && v->note.key == key) return v;
        }
        return nullptr;
    }

    SynthEngineHarness harness;
};

// GoogleTest builds a new fixture for each test, so every test starts with its own engine.
// Inheriting Synth lets the test bodies call set, get and record directly.
struct Sh101Sequencing : ::testing::Test, Synth
{
};

// ---- modes --------------------------------------------------------------------------------------

TEST_F(Sh101Sequencing, ButtonsKeepArpeggiatorAndSequencerApart)
{
    set(Sh101::pClockSource, 1.0f);
    set(Sh101::pSpeed, typed(Sh101::pSpeed, "32"));
    set(Sh101::pSeqPlayback, 1.0f);
    EXPECT_TRUE(seq().running);
    // The keys arrive out of order, 64 before 60. A walk that began at the first key pressed would
    // stand on 64 and fail the check for 60 below.
    harness.noteOn(64, 100);
    harness.noteOn(60, 100);
    harness.noteOn(67, 100);
    harness.renderBlock();
    set(Sh101::pArpUp, 1.0f);
    EXPECT_EQ(get(Sh101::pSeqPlayback), 0.0f);
    EXPECT_FALSE(seq().running);
    EXPECT_TRUE(arp().enabled);
    EXPECT_EQ(arp().mode, Midi::Arp::up);
    // The walk starts from the lowest held key.
    EXPECT_EQ(arp().heldNotes()[size_t(arp().standing().index)].key, 60);
    // A step at "16" lasts 6000 frames here, so one at "32" lasts 3000. Rendering 4096 frames
    // therefore passes a step boundary, and the walk has moved before the mode is changed.
    harness.render(4096);
    const auto before = arp().standing();
    const int32_t steps = arp().steps();
    EXPECT_GT(steps, 0);

    // Another button changes the mode and leaves the walk where it is.
    set(Sh101::pArpDown, 1.0f);
    EXPECT_EQ(get(Sh101::pArpUp), 0.0f);
    EXPECT_EQ(arp().mode, Midi::Arp::down);
    EXPECT_EQ(arp().standing().index, before.index);
    EXPECT_EQ(arp().steps(), steps);

    // Record clears Playback and the arpeggiator; Playback clears Record.
    set(Sh101::pSeqRecord, 1.0f);
    EXPECT_EQ(get(Sh101::pArpDown), 0.0f);
    EXPECT_FALSE(arp().enabled);
    EXPECT_TRUE(seq().recording);
    set(Sh101::pSeqPlayback, 1.0f);
    EXPECT_EQ(get(Sh101::pSeqRecord), 0.0f);
    EXPECT_FALSE(seq().recording);
    EXPECT_TRUE(seq().running);
    set(Sh101::pArpUpDown, 1.0f);
    EXPECT_EQ(get(Sh101::pSeqPlayback), 0.0f);
    EXPECT_EQ(arp().mode, Midi::Arp::upAndDown);

    // Swing reaches both generators; "DAW" at "16" and 120 bpm is a step of 6000 frames.
    set(Sh101::pSwing, 1.0f);
    // The row's full range covers swings from 0 to 0.5, so the value is halved on its way in; 0.3
    // on the row becomes 0.15.
    EXPECT_EQ(seq().swing, 0.5f);
    EXPECT_EQ(arp().swing, 0.5f);
    set(Sh101::pSpeed, typed(Sh101::pSpeed, "16"));
    // At 120 bpm and 48 kHz a beat is 24000 frames, and a sixteenth is a quarter of that.
    EXPECT_EQ(seq().stepLength, 6000);
    EXPECT_EQ(arp().stepLength, 6000);
    set(Sh101::pArpGate, 1.0f);
    // Even at its maximum the gate stays below a whole step, so it never reaches 1.0, the value
    // that means legato in the sequencer's gate rows.
    EXPECT_FLOAT_EQ(arp().gate, 0.99f);
    set(Sh101::pArpOctaves, 1.0f);
    EXPECT_EQ(arp().octaves, 3);
}

// Switching the arpeggiator off does not end its note on the spot. The release comes with the next
// rendered block, so the test looks at the voice before the change and again one block later.
TEST_F(Sh101Sequencing, ArpeggiatorOffReleasesItsNoteAtTheNextBlockStart)
{
    // Key 0 needs its own case because sounding() reports -1 for no note. A check that took 0 for
    // silence would leave this key hanging, while 48 would still pass.
    for (int key : {0, 48})
    {
        SCOPED_TRACE(key);
        Synth s;
        s.set(Sh101::pArpUp, 1.0f);
        s.harness.noteOn(key, 100);
        s.harness.renderBlock();
        ASSERT_EQ(s.arp().sounding(), key);
        ASSERT_NE(s.voiceOf(key), nullptr);
        EXPECT_TRUE(s.voiceOf(key)->keyHeld);
        s.set(Sh101::pArpUp, 0.0f);
        const auto out = s.harness.renderBlock();
        EXPECT_EQ(s.arp().sounding(), -1);
        // The voice must still exist here: its release outlasts one block. That it is no longer
        // held, and that its envelope is in the release stage, shows it was let go and not cut
        // off.
        ASSERT_NE(s.voiceOf(key), nullptr);
        EXPECT_FALSE(s.voiceOf(key)->keyHeld);
        EXPECT_EQ(s.voiceOf(key)->envelope.stage, SegmentEnvelope::release);
    }
}

// ---- recording ----------------------------------------------------------------------------------

TEST_F(Sh101Sequencing, RecordingWritesStepsGatesAndTheLength)
{
    press(Sh101::pSeqReset);
    set(Sh101::pSeqPlayback, 1.0f);
    set(Sh101::pArpUp, 1.0f);
    set(Sh101::pSeqRecord, 1.0f);
    // The three buttons were switched on one after another without switching any off, so the zeros
    // here come from the engine clearing the other modes.
    EXPECT_EQ(get(Sh101::pSeqPlayback), 0.0f);
    EXPECT_EQ(get(Sh101::pArpUp), 0.0f);
    EXPECT_EQ(get(Sh101::pSeqStep), indexValue(Sh101::pSeqStep, 1));

    harness.noteOn(60, 100);
    // Refers to the live step, read straight after the note-on with no block rendered in between.
    // The step and the parameter rows that mirror it must both be up to date by then.
    const auto& first = seq().lanes[0].steps[0];
    EXPECT_EQ(first.note, 60);
    EXPECT_EQ(first.velocity, 100);
    EXPECT_TRUE(first.enabled);
    EXPECT_EQ(get(Sh101::pFirstStepNote), indexValue(Sh101::pFirstStepNote, 60));
    EXPECT_EQ(get(Sh101::pFirstStepSwitch), 1.0f);
    // The recorded gate stays just under 1.0 because exactly 1.0 means legato.
    EXPECT_EQ(get(Sh101::pFirstStepGate), 0.99999f);
    EXPECT_EQ(get(Sh101::pSeqStep), indexValue(Sh101::pSeqStep, 2));
    // A normalised 0 on this row is the shortest length, 2 steps. The real length is not known
    // until Record goes off, so it stays at the minimum although the step display has moved on.
    EXPECT_EQ(get(Sh101::pSeqPlaybackSteps), 0.0f);
    EXPECT_EQ(seq().length, 2);
    // The key sounds as well: no transport runs.
    EXPECT_NE(sh().getNoteStack().size(), 0u);

    // With "StepSeq Legato" the step's gate is 1.0; a velocity of 0 records as a note; a note-off
    // changes nothing.
    set(Sh101::pSeqLegato, 1.0f);
    // The button writes to the current step, which is the second one now that a key has been
    // recorded. Step 1 keeps its own gate.
    EXPECT_EQ(get(Sh101::pFirstStepGate + 1), 1.0f);
    harness.noteOn(62, 0);
    EXPECT_EQ(note(1), 62);
    EXPECT_EQ(seq().lanes[0].steps[1].velocity, 0);
    EXPECT_EQ(get(Sh101::pFirstStepGate + 1), 1.0f);
    EXPECT_EQ(seq().stepGates[1], 1.0f);
    harness.noteOff(60);
    EXPECT_EQ(seq().currentStep, 2);
    // Tie and Rest record their codes at velocity 127.
    set(Sh101::pSeqLegato, 0.0f);
    press(Sh101::pSeqTie);
    press(Sh101::pSeqRest);
    // Each press filled one step and moved on, so Tie landed on index 2 and Rest on index 3, which
    // leaves the step display at 5.
    EXPECT_EQ(note(2), 128);
    EXPECT_EQ(note(3), 129);
    EXPECT_EQ(seq().lanes[0].steps[2].velocity, 127);
    EXPECT_EQ(get(Sh101::pFirstStepNote + 2), indexValue(Sh101::pFirstStepNote, 128));
    EXPECT_EQ(get(Sh101::pSeqStep), indexValue(Sh101::pSeqStep, 5));
    // Moving the step while recording shows its gate on the legato button.
    set(Sh101::pSeqStep, indexValue(Sh101::pSeqStep, 2));
    // The display's 2 is index 1, the step recorded with gate 1.0. The button was off since the
    // ties, so its value of 1 comes from the step.
    EXPECT_EQ(seq().currentStep, 1);
    EXPECT_EQ(get(Sh101::pSeqLegato), 1.0f);
}

TEST_F(Sh101Sequencing, RecordOffSetsTheLengthFromTheStepsRecorded)
{
    record({60, 62, 64, 65, 67});
    EXPECT_EQ(seq().length, 5);
    EXPECT_EQ(get(Sh101::pSeqPlaybackSteps), indexValue(Sh101::pSeqPlaybackSteps, 5));
    // The steps beyond the five recorded ones must be rests, in the pattern and in the rows; 129
    // is the top of the note row, hence 1.0. ASSERT stops at the first wrong step instead of
    // reporting up to 123 of them.
    for (int s = 5; s < 128; ++s)
    {
        ASSERT_EQ(note(s), 129) << s;
        ASSERT_EQ(get(Sh101::pFirstStepNote + s), 1.0f) << s;
    }
    // Leaving recording without playback returns to step 1.
    EXPECT_EQ(seq().currentStep, 0);
    EXPECT_EQ(get(Sh101::pSeqStep), 0.0f);
    // The next Record off without a Reset leaves the length alone.
    set(Sh101::pSeqPlaybackSteps, indexValue(Sh101::pSeqPlaybackSteps, 9));
    set(Sh101::pSeqRecord, 1.0f);
    set(Sh101::pSeqRecord, 0.0f);
    EXPECT_EQ(seq().length, 9);
    // After a Reset, Record on and off without a key gives the shortest length, 2.
    press(Sh101::pSeqReset);
    set(Sh101::pSeqRecord, 1.0f);
    set(Sh101::pSeqRecord, 0.0f);
    EXPECT_EQ(seq().length, 2);

    // Recording past step 128 starts again at step 1, and the length falls back to 2.
    std::vector<int> keys(129, 50);
    record(keys);
    EXPECT_EQ(seq().length, 2);
}

TEST_F(Sh101Sequencing, ShiftsMoveNotesGatesAndSwitchesNotVelocities)
{
    // The velocities rise in tens so that each one identifies the step it was recorded on. That
    // shows they stay in place while the notes move.
    record({60, 62, 64, 65, 67}, {10, 20, 30, 40, 50});
    set(Sh101::pFirstStepGate, 0.5f);
    set(Sh101::pFirstStepSwitch + 2, 0.0f);
    set(Sh101::pSeqPlaybackSteps, indexValue(Sh101::pSeqPlaybackSteps, 4));
    // The shift turns only the steps inside the playback length, here 4: 60 62 64 65 becomes 62 64
    // 65 60. Step 5 lies outside and keeps its 67.
    press(Sh101::pSeqShiftLeft);
    const int expected[5] = {62, 64, 65, 60, 67};
    for (int s = 0; s < 5; ++s)
    {
        EXPECT_EQ(note(s), expected[s]) << s;
        EXPECT_EQ(get(Sh101::pFirstStepNote + s), indexValue(Sh101::pFirstStepNote, expected[s])) << s;
        EXPECT_EQ(seq().lanes[0].steps[s].velocity, 10 * (s + 1)) << s;
    }
    // The gate of 0.5 was on step 1 and wraps round to step 4. The switch that was off on step 3
    // is now off on step 2.
    EXPECT_EQ(get(Sh101::pFirstStepGate + 3), 0.5f);
    EXPECT_FALSE(seq().lanes[0].steps[1].enabled);
    EXPECT_TRUE(seq().lanes[0].steps[2].enabled);
    press(Sh101::pSeqShiftRight);
    const int back[5] = {60, 62, 64, 65, 67};
    for (int s = 0; s < 5; ++s)
        EXPECT_EQ(note(s), back[s]) << s;
    EXPECT_EQ(get(Sh101::pFirstStepGate), 0.5f);
    EXPECT_FALSE(seq().lanes[0].steps[2].enabled);
}

// ---- playing ------------------------------------------------------------------------------------

TEST_F(Sh101Sequencing, KeysTransposeARunningPatternOnlyWhileTheTransportRuns)
{
    record({48, 50});
    set(Sh101::pClockSource, 1.0f);
    set(Sh101::pSpeed, typed(Sh101::pSpeed, "16"));
    set(Sh101::pSeqPlayback, 1.0f);
    // The engine sees the flag when it renders, so blocks have to pass before the key is pressed.
    // Otherwise the key would be treated as if the transport were still stopped.
    harness.stream().transportFlags[0] = 1;
    harness.render(4096);
    EXPECT_TRUE(harness.noteOn(67, 100));
    // Key 60 stands for no transposition, so 67 gives 67 - 60 = 7 and the recorded 48 and 50 sound
    // as 55 and 57. The key itself does not enter the note stack.
    EXPECT_EQ(seq().transpose, 7);
    EXPECT_EQ(sh().getNoteStack().size(), 0u);
    harness.render(48000);
    EXPECT_EQ(voiceOf(67), nullptr);
    // The pattern plays transposed.
    EXPECT_TRUE(voiceOf(55) != nullptr || voiceOf(57) != nullptr);
    harness.noteOff(67);

    harness.stream().transportFlags[0] = 0;
    harness.renderBlock();
    harness.noteOn(67, 100);
    harness.renderBlock();
    EXPECT_EQ(seq().transpose, 7);
    EXPECT_NE(voiceOf(67), nullptr);
}

TEST_F(Sh101Sequencing, HostPositionSetsTheStepInsideThePattern)
{
    set(Sh101::pSeqPlaybackSteps, indexValue(Sh101::pSeqPlaybackSteps, 16));
    // A sixteenth at 22050 samples per beat is 5512.5 frames, cut to 5512. The transpose of 5 is
    // there to show that a new position clears it.
    seq().stepLength = 5512;
    seq().transpose = 5;
    auto& stream = harness.stream();
    stream.samplesPerBeat = 22050.0;
    struct Case
    {
        double beats;
        int32_t step;
    };
    // 3.25 beats: trunc(71662.5) / 5512 + 1 = 14. Before the song's start: still inside.
    for (const Case& c : {Case{3.25, 14}, Case{-2.0, 8}, Case{-0.1, 1}, Case{1.0e9, -1}})
    {
        SCOPED_TRACE(c.beats);
        stream.position = c.beats;
        sh().tempoChanged(4, 0.0f);
        EXPECT_EQ(seq().transpose, 0);
        EXPECT_GE(seq().currentStep, 0);
        EXPECT_LT(seq().currentStep, 16);
        // A step of -1 marks a case where only the range is checked. At 1.0e9 beats the position
        // is about 2.2e13 samples, far beyond 32 bits, and the step must still land in the
        // pattern.
        if (c.step >= 0)
        {
            EXPECT_EQ(seq().currentStep, c.step);
        }
        EXPECT_EQ(get(Sh101::pSeqStep), indexValue(Sh101::pSeqStep, seq().currentStep + 1));
        EXPECT_GE(sh().lfoPhase, -1.0f);
        EXPECT_LT(sh().lfoPhase, 1.0f);
    }
}

TEST_F(Sh101Sequencing, StoppingBetweenALegatoGateAndTheNextStepReleasesTheNote)
{
    record({40, 43});
    set(Sh101::pClockSource, 1.0f);
    set(Sh101::pSpeed, typed(Sh101::pSpeed, "16"));
    set(Sh101::pSeqPlayback, 1.0f);
    set(Sh101::pSeqLegato, 1.0f);
    ASSERT_TRUE(seq().legato);
    harness.stream().transportFlags[0] = 1;
    // The pattern starts with the second block (the first one's service still saw the transport
    // stopped); step 1's gate ends at 0.99 of its 6000 frames and its note-off waits for step 2.
    harness.render(512 + 5950);
    // The pattern is 5950 frames in, after the gate's end at 5940 and before the next step at
    // 6000. Key 40 still sounds, but its note-off now waits in the deferred list and activeNotes
    // no longer counts it.
    ASSERT_NE(voiceOf(40), nullptr);
    ASSERT_EQ(seq().deferred.pendingNoteOffs.size(), 1u);
    EXPECT_EQ(seq().activeNotes, 0);
    set(Sh101::pSeqPlayback, 0.0f);
    // With no next step to come, stopping has to send the waiting note-off itself. Two seconds
    // leave room for the release to fade before the voices are counted.
    harness.render(48000 * 2);
    EXPECT_TRUE(seq().deferred.pendingNoteOffs.empty());
    EXPECT_EQ(sh().getActiveVoiceCount(), 0u);
}

// ---- buttons and state --------------------------------------------------------------------------

TEST_F(Sh101Sequencing, ResetReleasesAStuckButtonWithoutRecording)
{
    press(Sh101::pSeqReset);
    set(Sh101::pSeqRecord, 1.0f);
    set(Sh101::pSeqTie, 1.0f);
    set(Sh101::pSeqRest, 1.0f);
    EXPECT_EQ(note(0), 128);
    EXPECT_EQ(note(1), 129);
    EXPECT_EQ(seq().currentStep, 2);
    // Marks the step that would be recorded next. If the reset took the buttons' return to 0 for
    // presses, it would overwrite the 70 and move currentStep on from 2.
    seq().lanes[0].steps[2].note = 70;
    sh().reset();
    EXPECT_EQ(get(Sh101::pSeqTie), 0.0f);
    EXPECT_EQ(get(Sh101::pSeqRest), 0.0f);
    EXPECT_EQ(seq().currentStep, 2);
    EXPECT_EQ(note(2), 70);
    EXPECT_EQ(harness.observerLog().resetNotices, 1);
    // Goes through the whole table, so a row that becomes momentary fails here until it is added
    // to the list.
    for (int i = 0; i < 452; ++i)
        EXPECT_EQ(Sh101::isMomentaryParameter(i), i == 39 || i == 40 || i == 41 || i == 44 || i == 46) << i;
}

TEST_F(Sh101Sequencing, ALockedPatternSurvivesAStateChange)
{
    for (float locked : {1.0f, 0.0f})
    {
        SCOPED_TRACE(locked);
        Synth s;
        s.record({60, 62, 64});
        s.set(Sh101::pSeqStep, s.indexValue(Sh101::pSeqStep, 2));
        s.set(Sh101::pSeqTranspose, 0.75f);
        s.set(Sh101::pClockSource, 1.0f);
        s.set(Sh101::pSpeed, 0.5f);
        s.set(Sh101::pSwing, 0.3f);
        s.set(Sh101::pSeqLocked, locked);
        auto& e = s.sh();
        // The two commands bracket the writes of a state change. Between them the loop writes 0 to
        // the pattern rows but not to the lock row, so the lock chosen above stays in force.
        e.handleCommand(Sh101::commandBeginStateChange, 0, nullptr);
        for (int i = Sh101::pSeqStep; i < Sh101::pSeqLocked; ++i)
            if (i != Sh101::pSeqTie && i != Sh101::pSeqLegato && i != Sh101::pSeqRest)
                e.setParameter(i, 0.0f);
        e.setParameter(Sh101::pCutoff, 0.2f);
        e.handleCommand(Sh101::commandEndStateChange, 0, nullptr);
        // The cutoff is not part of the pattern, so it takes the new value whether the pattern is
        // locked or not.
        EXPECT_FLOAT_EQ(s.get(Sh101::pCutoff), 0.2f);
        if (locked > 0.5f)
        {
            EXPECT_EQ(s.note(0), 60);
            EXPECT_EQ(s.note(2), 64);
            EXPECT_EQ(s.seq().length, 3);
            EXPECT_EQ(s.seq().currentStep, 1);
            // The transpose row runs from -24 to 24: 0.75 * 48 - 24 = 12.
            EXPECT_EQ(s.seq().lanes[0].transpose, 12);
            EXPECT_EQ(s.get(Sh101::pClockSource), 1.0f);
            EXPECT_EQ(s.get(Sh101::pSpeed), 0.5f);
            EXPECT_FLOAT_EQ(s.seq().swing, 0.15f);
        }
        else
        {
            // Unlocked, the written zeros take effect: note 0 is key 0 and not a rest, and a
            // length row of 0 gives 2 steps.
            EXPECT_EQ(s.note(0), 0);
            EXPECT_EQ(s.seq().length, 2);
            EXPECT_EQ(s.seq().swing, 0.0f);
        }
    }
}

// ---- soak, allocation ---------------------------------------------------------------------------

TEST(Sh101SequencingSoak, TheArpeggiatorAndTheSequencerPlayOnAndEnd)
{
    {
        Synth s;
        s.set(Sh101::pArpUpDown, 1.0f);
        s.set(Sh101::pArpOctaves, 1.0f);
        // A value of 0 selects the LFO as the envelope trigger.
        s.set(Sh101::pEnvTrigger, 0.0f);
        s.set(Sh101::pLfoSpeed, 0.7f);
        const auto report = s.harness.soak(10.0, 4242u);
        EXPECT_TRUE(report.finite);
        EXPECT_EQ(report.unitsHeldAfter, 0);
        EXPECT_EQ(s.sh().getActiveVoiceCount(), 0u);
    }
    {
        Synth s;
        s.record({40, 43, 47, 48});
        s.set(Sh101::pClockSource, 1.0f);
        s.set(Sh101::pSeqPlayback, 1.0f);
        s.set(Sh101::pSpeed, s.typed(Sh101::pSpeed, "16"));
        s.set(Sh101::pSeqLegato, 1.0f);
        s.set(Sh101::pSwing, 0.8f);
        s.harness.stream().transportFlags[0] = 1;
        const auto report = s.harness.soak(10.0, 777u);
        EXPECT_TRUE(report.finite);
        // The sequencer's notes come from the pattern and not from keys, so it would go on after
        // the soak. Playback has to stop, and the tail has to fade, before the voices and budget
        // units can be expected at zero.
        s.set(Sh101::pSeqPlayback, 0.0f);
        s.harness.render(48000 * 2);
        EXPECT_EQ(s.sh().getActiveVoiceCount(), 0u);
        EXPECT_EQ(s.harness.observerLog().heldBudgetUnits, 0);
    }
}

TEST(Sh101SequencingAllocation, SteadyPlayingAllocatesNothing)
{
    // Mode 0 plays the keys alone, mode 1 through the arpeggiator, and mode 2 adds a recorded
    // pattern with the transport running. The setup, recording included, is done before the count
    // starts.
    for (int mode : {0, 1, 2})
    {
        SCOPED_TRACE(mode);
        Synth s;
        s.set(Sh101::pLofi, 1.0f);
        s.set(Sh101::pDecimator, 0.3f);
        s.set(Sh101::pBitcrush, 0.3f);
        s.set(Sh101::pNoiseLevel, 0.3f);
        s.set(Sh101::pLfoShape, 0.8f);
        if (mode == 1) s.set(Sh101::pArpUp, 1.0f);
        if (mode == 2)
        {
            s.record({40, 43, 47});
            s.set(Sh101::pClockSource, 1.0f);
            s.set(Sh101::pSpeed, 1.0f);
            s.set(Sh101::pSeqPlayback, 1.0f);
            s.harness.stream().transportFlags[0] = 1;
            s.set(Sh101::pEnvTrigger, 0.0f);
        }
        EXPECT_EQ(TestSupport::Dsp::allocationsWhilePlaying(s.harness, 64), 0);
    }
}
} // namespace

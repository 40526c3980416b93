// How the step sequencer plays: step and gate timing, swing, mono ties, loop end, sustain,
// restarts, recording, the control target's commands, and the host's clock.
#include "tests/dsp/patch/midi/MidiTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
using namespace MidiTests;
using Seq = StepSequencerV2;

// A 1/16 step is a quarter of this, 6000 samples, the unit in which most run lengths below are
// written.
constexpr int64_t samplesPerBeat = 24000; // 120 bpm at 48 kHz

/** A rig with the sequencer switched on and a pattern of every step on at offset 0. */
struct Running : SequencerRig
{
    Running()
    {
        set(Seq::paramOn, 1.0f);
        settle();
        pattern(16);
        // Cleared last, so that whatever the set-up sent is dropped and a test's counts begin with
        // its own actions.
        target->clear();
    }

    std::vector<int64_t> noteOnFrames() const
    {
        std::vector<int64_t> out;
        for (const MidiRecord& m : target->noteOns())
            out.push_back(m.frame);
        return out;
    }
    // Only records of kind 0x80 count as releases, in the order they arrived.
    std::vector<MidiRecord> noteOffs() const
    {
        std::vector<MidiRecord> out;
        for (const MidiRecord& m : target->midi)
            if (m.kind == 0x80) out.push_back(m);
        return out;
    }
    // All-notes-off is control change 123: status 0xB0, with the controller number in the record's
    // key field.
    int32_t allNotesOffCount() const
    {
        return int32_t(std::count_if(target->midi.begin(), target->midi.end(),
                                     [](const MidiRecord& m) { return m.kind == 0xB0 && m.key == 123; }));
    }
};

TEST(StepSequencerPlayback, SixteenthStepsAt120BpmFallEvery6000SamplesAtAnyBlockSize)
{
    std::vector<int64_t> first;
    for (const int64_t block : {512, 64, 1})
    {
        SCOPED_TRACE(block);
        Running rig;
        rig.set(Seq::paramPlay, 1.0f);
        // Six steps plus 100 samples: the seventh onset falls at 36001, so the run must go a
        // little past the boundary at 36000 to catch it.
        rig.run(6 * 6000 + 100, block);
        const std::vector<int64_t> frames = rig.noteOnFrames();
        ASSERT_EQ(frames.size(), 7u);
        EXPECT_EQ(frames[0], 0);
        // Each step starts one sample past its boundary.
        for (size_t k = 1; k < frames.size(); ++k)
            EXPECT_EQ(frames[k], int64_t(k) * samplesPerBeat / 4 + 1);
        // The run with 512-sample blocks becomes the reference. The runs with 64 and 1 must match
        // it frame for frame, so an onset may not be rounded to a block edge.
        if (first.empty())
            first = frames;
        else
            EXPECT_EQ(frames, first);
    }
}

// With straight timing both steps of a pair would last 6000 samples; here they last 8000 and 4000,
// and the pair still fills 12000. The intervals f[2] to f[3] and f[3] to f[4] are the long and
// short step of the second pair. The tolerance of 1e-4 beat is about 2.4 samples.
TEST(StepSequencerPlayback, FullSwingMakesTheFirstOfTwoStepsTwiceAsLong)
{
    Running rig;
    rig.set(Seq::paramSwing, 1.0f);
    rig.set(Seq::paramPlay, 1.0f);
    rig.run(2 * samplesPerBeat);
    const std::vector<int64_t> f = rig.noteOnFrames();
    ASSERT_GE(f.size(), 5u);
    // A pair of 1/16 steps is half a beat: 1/3 and 1/6 of a beat with swing 1.
    EXPECT_NEAR(double(f[3] - f[2]) / samplesPerBeat, 0.3333, 1e-4);
    EXPECT_NEAR(double(f[4] - f[3]) / samplesPerBeat, 0.1667, 1e-4);
}

TEST(StepSequencerPlayback, GateEndsOneSampleBeforeTheBoundaryAtFullLengthAndHoldsAShortestLength)
{
    struct Case
    {
        const char* what;
        float gate;
        float stepGate;
        int64_t expected;
    };
    // The step value 0.5 adds nothing and 0.75 adds 50 %. A length g lasts 0.99 g + 0.01 of the
    // step, rounded, and the note-off comes one sample later: for one half, 6000 × 0.505 = 3030,
    // so frame 3031. At full length that would be 6001, past the boundary, so the gate is cut to
    // 5999 and the note ends before the next one starts.
    const Case cases[] = {
        {"global 100 %", 1.0f, 0.5f, samplesPerBeat / 4 - 1},
        {"50 % plus a step offset of +50 %", 0.5f, 0.75f, samplesPerBeat / 4 - 1},
        // 1 % of a 6000-sample step, rounded, one sample after it.
        {"below 1 % is held at 1 %", 0.0f, 0.0f, 61},
        {"half", 0.5f, 0.5f, int64_t(6000 * (0.99 * 0.5 + 0.01) + 0.5) + 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Running rig;
        rig.set(Seq::paramGate, c.gate);
        rig.set(Seq::paramNoteGate, c.stepGate);
        rig.set(Seq::paramPlay, 1.0f);
        rig.run(7000);
        const auto offs = rig.noteOffs();
        ASSERT_FALSE(offs.empty());
        EXPECT_EQ(offs[0].frame, c.expected);
        // The gate length must not move the next step, which starts at 6001 in every case.
        EXPECT_EQ(rig.noteOnFrames().at(1), samplesPerBeat / 4 + 1);
    }
}

TEST(StepSequencerPlayback, MonoHoldsAJoinedStepAndDoesNotRetriggerAnEqualNote)
{
    Running rig;
    rig.set(Seq::paramJoin, 1.0f); // step 1 tied to step 2, both at offset 0
    rig.noteOn(60);
    // The second step began at 6001, so by frame 8000 an untied sequence would have sent a
    // note-off and a second note-on.
    rig.run(6000 + 2000); // into the second step, before its gate ends
    EXPECT_EQ(rig.target->noteOns().size(), 1u);
    EXPECT_TRUE(rig.noteOffs().empty());
    EXPECT_TRUE(rig.target->sounding[60]);

    // A new key while running transposes; a step whose note equals the sounding one moved by
    // the same amount goes on sounding.
    Running live;
    live.set(Seq::paramJoin, 1.0f);
    live.noteOn(60);
    live.run(100);
    live.noteOn(62);
    // This ends at frame 6100, just inside the tied second step. The sounding note was started for
    // key 60 and the step now asks for 62, but both moved by two, so they count as equal and
    // nothing is sent.
    live.run(6000);
    EXPECT_EQ(live.target->noteOns().size(), 1u);
    // The second step is not tied to the third, so the onset at 12001 is a fresh one and takes up
    // the new key, 62.
    live.run(6000);
    ASSERT_EQ(live.target->noteOns().size(), 2u);
    EXPECT_EQ(live.target->noteOns()[1].key, 62);
}

TEST(StepSequencerPlayback, WithoutLoopTheSequenceEndsAfterTheLastGateWithAllNotesOff)
{
    Running rig;
    rig.set(Seq::paramLoop, 0.0f);
    rig.set(Seq::paramNumSteps, option(2, 16)); // three steps
    rig.noteOn(60);
    // The key is never released, so only the end of the pattern can stop the sequence. The onsets
    // are at 0, 6001 and 12001, and the run goes on well beyond the third step to show that no
    // fourth one follows.
    rig.run(5 * 6000);
    EXPECT_EQ(rig.target->noteOns().size(), 3u);
    EXPECT_EQ(rig.allNotesOffCount(), 1);
    EXPECT_EQ(rig.seq->getPlayState(), 0);
    EXPECT_EQ(rig.target->soundingCount(), 0);
    EXPECT_GT(rig.target->midi.back().frame, 2 * 6000) << "after the last step's gate";
}

TEST(StepSequencerPlayback, TheSustainPedalKeepsItRunningAndItsReleaseStopsIt)
{
    Running rig;
    rig.noteOn(60);
    rig.run(1000);
    // The pedal must go down before the key comes up; otherwise the release would end the
    // sequence, as the second half of this test shows.
    rig.midiIn(TarnMidiEvent::controller, 64, 127);
    rig.noteOff(60);
    // The run ends at frame 19000, so the steps at 6001, 12001 and 18001 join the first one: four
    // note-ons.
    rig.run(3 * 6000);
    EXPECT_EQ(rig.seq->getPlayState(), 1);
    EXPECT_EQ(rig.target->noteOns().size(), 4u);
    // Lifting the pedal with no key held stops the sequence at once, so the state is checked
    // without rendering any audio.
    rig.midiIn(TarnMidiEvent::controller, 64, 0);
    EXPECT_EQ(rig.seq->getPlayState(), 0);
    EXPECT_EQ(rig.allNotesOffCount(), 1);
    // The pedal is the sequencer's: the children never see it.
    EXPECT_EQ(std::count_if(rig.target->midi.begin(), rig.target->midi.end(),
                            [](const MidiRecord& m) { return m.kind == TarnMidiEvent::controller; }),
              0);
    rig.run(3 * 6000);
    EXPECT_EQ(rig.target->noteOns().size(), 4u);

    // Without the pedal the release stops at the next event.
    Running plain;
    plain.noteOn(60);
    plain.run(1000);
    plain.noteOff(60);
    plain.run(3 * 6000);
    EXPECT_EQ(plain.seq->getPlayState(), 0);
    EXPECT_EQ(plain.target->noteOns().size(), 1u);
}

TEST(StepSequencerPlayback, OffRetriggerRestartsAtTheFirstStepAndEndsTheSoundingNote)
{
    for (const bool notes : {true, false})
    {
        SCOPED_TRACE(notes ? "notes on" : "notes off");
        Running rig;
        rig.set(Seq::paramSyncMode, option(1, 6));
        rig.set(Seq::paramNotesOn, notes ? 1.0f : 0.0f);
        // At full gate the third step's note, begun at 12001, is still sounding when the second
        // key arrives at 12100, so there is a note for the restart to end.
        rig.set(Seq::paramGate, 1.0f);
        rig.noteOn(60);
        rig.run(2 * 6000 + 100);
        ASSERT_EQ(rig.seq->getCurrentStep(), 2);
        // The earlier steps' note-offs are dropped here, so the one expected below can only come
        // from the restart.
        rig.target->clear();
        rig.noteOn(64);
        const auto offs = rig.noteOffs();
        ASSERT_EQ(offs.size(), 1u);
        EXPECT_EQ(offs[0].key, 60);
        EXPECT_EQ(rig.seq->getCurrentStep(), 0);
        // The step has already been reset when the key arrives; the property is read after one
        // more rendered sample.
        rig.run(1);
        size_t size = 0;
        EXPECT_EQ(*static_cast<const int32_t*>(rig.seq->getProperty(Seq::propertyCurrentStep, &size)), 0);
    }
}

TEST(StepSequencerPlayback, HoldingTheEraseKeyWhileRecordingClearsTheStepsPassed)
{
    Running rig;
    rig.set(Seq::paramEraseKey, option(3, 12)); // C0, key 24
    rig.set(Seq::paramRecord, 1.0f);
    rig.run(100);
    rig.noteOn(24);
    // The key is down from frame 100 to 18100. Steps 1, 2 and 3 start in that time, at 6001, 12001
    // and 18001, and are cleared. Step 0 had started before it, and step 4 starts after the
    // release, at 24001, so both stay on.
    rig.run(3 * 6000);
    rig.noteOff(24);
    rig.run(2 * 6000);
    for (int32_t s = 0; s < 6; ++s)
    {
        SCOPED_TRACE(s);
        EXPECT_EQ(rig.seq->getStep(s).on, s >= 1 && s <= 3 ? 0 : 1);
    }
    EXPECT_FLOAT_EQ(rig.seq->getParameter(Seq::paramPreset), 0.0f);
}

TEST(StepSequencerPlayback, ASyncedStartBeginsOnTheNearestBoundaryAtOrAfterThePosition)
{
    struct Case
    {
        double beats;
        int32_t steps;
        int32_t expected;
    };
    // The position is counted in quarter beats and rounded up: 0.8 beats is 3.2 steps, so step 4.
    // 1.9999 beats is 7.9996, so 8, which wraps to 0 in a pattern of eight. 2.3 beats lies 0.3
    // into its bar, 1.2 steps, so step 2.
    const Case cases[] = {
        {0.0, 16, 0},           {0.75, 16, 3},
        {0.75 + 0.0002, 16, 3},                 // within 0.001 of a step past the boundary: on it
        {0.75 - 0.0002, 16, 3},                 // just before it: that step
        {0.8, 16, 4},           {1.9999, 8, 0}, // the ninth of eight steps is the first
        {2.3, 16, 2},                           // "Bar" spans two beats
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.beats);
        Running rig;
        rig.set(Seq::paramSyncMode, option(5, 6));
        rig.set(Seq::paramNumSteps, option(c.steps - 1, 16));
        rig.stream.info.position = c.beats;
        rig.seq->tempoChanged(4, 0.0f);
        // The key picks the starting step from the position, so the position has to be in place
        // first. No audio is rendered before the check.
        rig.noteOn(60);
        EXPECT_EQ(rig.seq->getCurrentStep(), c.expected);
    }
}

TEST(StepSequencerPlayback, ModWheelRecordingWritesAWholePassThenOneStepPerMove)
{
    Running rig;
    rig.set(Seq::paramModWheel, option(1, 4)); // control lane 1
    rig.set(Seq::paramRecord, 1.0f);
    rig.run(1);
    // Step 1 has played; the pass written is steps 2 … 16 and 1 again.
    rig.midiIn(TarnMidiEvent::controller, 1, 127);
    // Sixteen boundaries pass, from 6001 to 96001, so every step is written once and the pass ends
    // on step 0.
    rig.run(16 * 6000 + 100);
    for (int32_t s = 0; s < 16; ++s)
        EXPECT_FLOAT_EQ(rig.seq->getStep(s).ctrl1, 1.0f) << s;
    rig.midiIn(TarnMidiEvent::controller, 1, 0);
    // Steps 1 to 4 start during this run, but a move after the full pass writes only the next one,
    // step 1.
    rig.run(4 * 6000);
    int32_t changed = 0;
    for (int32_t s = 0; s < 16; ++s)
        changed += rig.seq->getStep(s).ctrl1 == 0.0f ? 1 : 0;
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(rig.seq->getStep(1).ctrl1, 0.0f);
}

TEST(StepSequencerPlayback, AChordRecordedInAnyOrderIsStoredAscending)
{
    Running rig;
    rig.set(Seq::paramPolyphony, 0.5f); // Poly(Seq)
    rig.set(Seq::paramRecord, 1.0f);
    rig.settle();
    // No audio runs between the keys, so all three belong to step 0. They are stored as distances
    // from key 48, and the unused fourth place holds the note-off mark.
    for (const int32_t offset : {7, 0, 4})
        rig.noteOn(48 + offset);
    const SeqStep& s = rig.seq->getStep(0);
    EXPECT_EQ(s.on, 1);
    EXPECT_EQ(s.notes[0], 0);
    EXPECT_EQ(s.notes[1], 4);
    EXPECT_EQ(s.notes[2], 7);
    EXPECT_EQ(s.notes[3], SeqStep::noteOff);
    EXPECT_EQ(rig.target->noteOns().size(), 3u) << "the keys sound while recording";
}

TEST(StepSequencerPlayback, PolyPlayTransposesEveryHeldKeyByTheStep)
{
    Running rig;
    rig.set(Seq::paramPolyphony, 1.0f);
    rig.settle();
    rig.pattern(16, 2);
    rig.noteOn(48);
    rig.noteOn(55);
    // Two steps start within 7000 samples, and each plays both held keys moved up by two: 48 and
    // 55 become 50 and 57.
    rig.run(7000);
    std::vector<int32_t> keys;
    for (const MidiRecord& m : rig.target->noteOns())
        keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<int32_t>{50, 57, 50, 57}));
}

TEST(StepSequencerPlayback, TheControlTargetHearsEachStepAndTheClickWhileRecording)
{
    Running rig;
    ASSERT_EQ(rig.seq->getControlTarget(), rig.target);
    // The value spans 48 semitones with 24 in the middle, so 36 / 48 = 0.75 is an octave up and
    // the untouched steps report 0.5.
    rig.set(Seq::paramNoteA + 1, float(24 + 12) / 48.0f);
    rig.set(Seq::paramClick, 1.0f);
    rig.set(Seq::paramPlay, 1.0f);
    rig.run(4 * 6000 + 100);
    EXPECT_TRUE(rig.target->commandsOf(Seq::targetClick).empty()) << "only while recording";
    const auto gates = rig.target->commandsOf(Seq::targetGate);
    const auto notes = rig.target->commandsOf(Seq::targetNote);
    const auto velocities = rig.target->commandsOf(Seq::targetVelocity);
    ASSERT_EQ(notes.size(), 5u);
    EXPECT_FLOAT_EQ(notes[0].value, 0.5f);
    EXPECT_FLOAT_EQ(notes[1].value, 0.75f);
    for (const CommandRecord& v : velocities)
        EXPECT_FLOAT_EQ(v.value, 100.0f / 127.0f);
    EXPECT_EQ(
        std::count_if(gates.begin(), gates.end(), [](const CommandRecord& g) { return g.value == 1.0f; }), 5);

    Running recording;
    recording.set(Seq::paramClick, 1.0f);
    recording.set(Seq::paramRecord, 1.0f);
    recording.run(9 * 6000 + 100);
    const auto clicks = recording.target->commandsOf(Seq::targetClick);
    ASSERT_EQ(clicks.size(), 3u);
    // Ten steps start in this run and every fourth one clicks: steps 0, 4 and 8. Only the first
    // step of the pattern is accented.
    const float accents[] = {1.0f, 0.0f, 0.0f};
    for (size_t k = 0; k < clicks.size(); ++k)
    {
        EXPECT_EQ(clicks[k].size, 8);
        EXPECT_EQ(clicks[k].value, accents[k]);
        EXPECT_FLOAT_EQ(clicks[k].second, 0.5f);
        EXPECT_EQ(clicks[k].frame, k == 0 ? 0 : int64_t(4 * k) * 6000 + 1);
    }
}

TEST(StepSequencerPlayback, APositionJumpStopsASequenceStartedByPlay)
{
    Running rig;
    rig.set(Seq::paramPlay, 1.0f);
    rig.run(7000);
    // The second argument is the size of the move: 0.1 is tolerated, while 0.5 stops the sequence
    // within the call itself.
    rig.seq->tempoChanged(0x20, 0.1f);
    EXPECT_EQ(rig.seq->getPlayState(), 1) << "a small move is no jump";
    rig.seq->tempoChanged(0x20, 0.5f);
    EXPECT_EQ(rig.seq->getPlayState(), 0);
    EXPECT_EQ(rig.allNotesOffCount(), 1);
    EXPECT_EQ(rig.target->soundingCount(), 0);
    rig.run(512);
    EXPECT_EQ(rig.seq->getPlayState(), 1) << "the Play switch is still on";
}

TEST(StepSequencerPlayback, KeysPlayedIntoThePatchDriveTheSequence)
{
    Running rig;
    const uint8_t on[3] = {0x90, 60, 100};
    const uint8_t off[3] = {0x80, 60, 0};
    rig.patch.handleMidiMessage(on, 0);
    rig.run(7000);
    rig.patch.handleMidiMessage(off, 0);
    // The release at frame 7000 comes before the third step at 12001, so the key sounds for two
    // steps only.
    rig.run(3 * 6000);
    std::vector<int32_t> keys;
    for (const MidiRecord& m : rig.target->noteOns())
        keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<int32_t>{60, 60}));
    EXPECT_EQ(rig.seq->getPlayState(), 0);
    EXPECT_EQ(rig.target->soundingCount(), 0);
}
} // namespace

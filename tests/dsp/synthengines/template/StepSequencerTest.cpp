// The step sequencer: steps, gates, ties, legato and transposition, host-locked resynchronisation
// and transport stops, the step-note option list, and the settings that must never stall a block
// or index outside the pattern. Both instances run.
#include "dsp/synthengines/template/StepSequencer.h"

#include "tests/support/dsp/RecordingMidiHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using Midi::StepSequencer;
using TestSupport::Dsp::MidiNote;
using TestSupport::Dsp::RecordingMidiHandler;

using Sequencer = StepSequencer<32, 4>;

/** A running, free sequencer that the owner has set to per-step gates, as both owners do. */
template <int32_t Steps, int32_t Lanes> struct Rig
{
    explicit Rig(int32_t stepLength = 1000, int32_t length = 4)
    {
        seq.useGlobalGate = false;
        seq.syncToHost = false;
        seq.running = true;
        seq.resyncPending = true;
        seq.stepLength = stepLength;
        seq.length = length;
    }

    void note(int32_t step, int32_t note, int32_t lane = 0) { seq.lanes[lane].steps[step].note = note; }

    void play(int64_t frames, int64_t blockSize = 512)
    {
        for (int64_t done = 0; done < frames; done += blockSize)
        {
            handler.blockStart = clock;
            seq.tick(blockSize);
            clock += blockSize;
        }
    }

    std::vector<int64_t> frames(bool on) const
    {
        std::vector<int64_t> picked;
        for (const MidiNote& n : on ? handler.ons() : handler.offs())
            picked.push_back(n.frame);
        return picked;
    }

    RecordingMidiHandler handler;
    StepSequencer<Steps, Lanes> seq{&handler};
    int64_t clock = 0;
};

std::vector<int64_t> firstOf(std::vector<int64_t> v, size_t n)
{
    v.resize(std::min(n, v.size()));
    return v;
}
} // namespace

TEST(StepSequencer, StepsGatesAndSwing)
{
    // Length 1 and gate 0.5: a note-on every step, its note-off half a step later.
    Rig<32, 4> rig(1000, 1);
    rig.note(0, 60);
    rig.play(4096);
    EXPECT_EQ(firstOf(rig.frames(true), 4), (std::vector<int64_t>{0, 1000, 2000, 3000}));
    EXPECT_EQ(firstOf(rig.frames(false), 4), (std::vector<int64_t>{500, 1500, 2500, 3500}));

    // Swing 0.2: even steps last 1.2 step lengths, odd ones 0.8; the gate is the step's own share.
    Rig<32, 4> swung(1000, 2);
    swung.seq.swing = 0.2f;
    swung.note(0, 60);
    swung.note(1, 62);
    swung.play(4096);
    EXPECT_EQ(firstOf(swung.frames(true), 4), (std::vector<int64_t>{0, 1200, 2000, 3200}));
    EXPECT_EQ(firstOf(swung.frames(false), 3), (std::vector<int64_t>{600, 1600, 2600}));

    // The other instance plays the same grid.
    Rig<128, 1> mono(1000, 1);
    mono.note(0, 48);
    mono.play(2048);
    EXPECT_EQ(firstOf(mono.frames(true), 2), (std::vector<int64_t>{0, 1000}));
}

TEST(StepSequencer, GateOfOneSendsNoteOffsAfterTheNextNoteOns)
{
    Rig<32, 4> rig(1000, 2);
    rig.note(0, 60);
    rig.note(1, 62);
    rig.seq.stepGates[0] = 1.0f;
    rig.play(2048);
    const auto& n = rig.handler.notes;
    ASSERT_GE(n.size(), 3u);
    EXPECT_TRUE(n[0].on && n[0].note == 60 && n[0].frame == 0);
    EXPECT_TRUE(n[1].on && n[1].note == 62 && n[1].frame == 1000);
    EXPECT_TRUE(!n[2].on && n[2].note == 60 && n[2].frame == 1000);
}

TEST(StepSequencer, TiesLegatoAndTransposition)
{
    // A tie run keeps the note and releases it at the last tie's gate end.
    Rig<32, 4> tie(1000, 4);
    tie.note(0, 60);
    tie.note(1, StepSequencer<32, 4>::noteTie);
    tie.note(2, StepSequencer<32, 4>::noteTie);
    tie.play(3584);
    EXPECT_EQ(tie.frames(true), (std::vector<int64_t>{0}));
    EXPECT_EQ(tie.frames(false), (std::vector<int64_t>{2500}));

    // Legato onto the same transposed note: no note-off, a second note-on at the next step.
    Rig<32, 4> legato(1000, 2);
    legato.seq.legato = true;
    legato.seq.lanes[0].transpose = 2;
    legato.note(0, 60);
    legato.note(1, 60);
    legato.play(1536);
    EXPECT_EQ(legato.frames(true), (std::vector<int64_t>{0, 1000}));
    EXPECT_TRUE(legato.frames(false).empty());
    for (const MidiNote& n : legato.handler.ons())
        EXPECT_EQ(n.note, 62);

    // A lane transpose past 127 silences that lane only; the global transpose moves every lane.
    Rig<32, 4> lanes(1000, 1);
    lanes.seq.transpose = 5;
    lanes.note(0, 60, 0);
    lanes.note(0, 120, 1);
    lanes.seq.lanes[1].transpose = 3;
    lanes.note(0, 10, 2);
    lanes.seq.lanes[2].transpose = -20;
    lanes.play(512);
    ASSERT_EQ(lanes.handler.ons().size(), 1u);
    EXPECT_EQ(lanes.handler.ons()[0].note, 65);

    // Rests, empty steps, disabled steps and code 130 play nothing.
    Rig<32, 4> rests(1000, 4);
    rests.note(0, StepSequencer<32, 4>::noteNone);
    rests.note(2, 64);
    rests.seq.lanes[0].steps[2].enabled = false;
    rests.play(8000);
    EXPECT_TRUE(rests.handler.notes.empty());
}

TEST(StepSequencer, HostSyncStartsOnTheStepThePositionImplies)
{
    // 3.25 beats at 22,050 frames a beat, steps of 5,512: wait 16,538, then step 16 (here 16 mod 32).
    Rig<32, 4> rig(5512, 32);
    rig.seq.syncToHost = true;
    rig.handler.stream.info.samplesPerBeat = 22050.0;
    rig.handler.stream.setPosition(3.25);
    rig.handler.stream.setTransportRunning(true);
    rig.note(16, 72);
    rig.note(17, 74);
    rig.play(512);
    EXPECT_EQ(rig.seq.startWait, 16538 - 512);
    EXPECT_EQ(rig.seq.currentStep, 16);
    rig.play(16538 - 512 + 512 * 12);
    ASSERT_FALSE(rig.handler.ons().empty());
    EXPECT_EQ(rig.handler.ons()[0].note, 72);
    // The wait is counted in whole blocks: playback starts at the first frame of the block in
    // which the wait runs out.
    EXPECT_EQ(rig.handler.ons()[0].frame, 16384);
}

TEST(StepSequencer, TransportStopReleasesATieAndResynchronises)
{
    Rig<32, 4> rig(1000, 4);
    rig.seq.syncToHost = true;
    rig.handler.stream.setTransportRunning(true);
    rig.note(0, 60);
    rig.note(1, StepSequencer<32, 4>::noteTie);
    rig.note(2, StepSequencer<32, 4>::noteTie);
    rig.play(1536);
    ASSERT_EQ(rig.frames(true).size(), 1u);
    EXPECT_TRUE(rig.frames(false).empty());
    rig.handler.stream.setTransportRunning(false);
    rig.play(512);
    // Released at the offset of the last event sent: the tie step's start, 488 frames into the
    // block that began at 512.
    ASSERT_EQ(rig.frames(false).size(), 1u);
    EXPECT_EQ(rig.frames(false)[0], 1536 + 488);
    EXPECT_TRUE(rig.seq.resyncPending);
    EXPECT_EQ(rig.seq.lanes[0].playingNote, -1);

    rig.handler.stream.setTransportRunning(true);
    rig.handler.stream.setPosition(0.0);
    rig.play(512);
    EXPECT_EQ(rig.frames(true).size(), 2u);
}

TEST(StepSequencer, StoppingReleasesEverythingIncludingDeferredNotes)
{
    // Legato defers each note-off to the next step start; a stop in between sends them anyway.
    Rig<32, 4> rig(1000, 2);
    rig.seq.legato = true;
    rig.note(0, 60);
    rig.note(1, 62);
    rig.play(512); // the gate ends at 500: the note-off waits for the step at 1000
    ASSERT_EQ(rig.seq.deferred.pendingNoteOffs.size(), 1u);
    rig.seq.running = false;
    rig.play(512);
    EXPECT_TRUE(rig.seq.deferred.pendingNoteOffs.empty());
    int balance = 0;
    for (const MidiNote& n : rig.handler.notes)
        balance += n.on ? 1 : -1;
    EXPECT_EQ(balance, 0);

    // Entering record mode releases what sounds too.
    Rig<32, 4> recording(1000, 1);
    recording.note(0, 60);
    recording.play(256, 256);
    recording.seq.recording = true;
    recording.play(256, 256);
    EXPECT_EQ(recording.frames(true).size(), 1u);
    EXPECT_EQ(recording.frames(false), (std::vector<int64_t>{256 + 1}));
}

TEST(StepSequencer, UnusableSettingsNeverStallOrLeaveThePattern)
{
    struct Case
    {
        const char* name;
        double stepLength;
        float swing;
        double position;
        int32_t currentStep;
        int32_t length;
    };
    const Case cases[] = {
        {"step length 0", 0.0, 0.0f, 0.0, 0, 4},
        {"step length infinite", 1.0 / 0.0, 0.0f, 0.0, 0, 4},
        {"swing 1", 100.0, 1.0f, 0.0, 0, 4},
        {"swing -1", 100.0, -1.0f, 0.0, 0, 4},
        {"count-in at -2 beats", 100.0, 0.0f, -2.0, 0, 4},
        {"count-in at -1.5 beats", 100.0, 0.0f, -1.5, 0, 4},
        {"current step 31 at length 4", 100.0, 0.0f, 0.0, 31, 4},
        {"length 0", 100.0, 0.0f, 0.0, 0, 0},
        {"length 99", 100.0, 0.0f, 0.0, 40, 99},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig<32, 4> rig(100, c.length);
        rig.seq.setStepLength(c.stepLength);
        rig.seq.swing = c.swing;
        rig.seq.syncToHost = true;
        rig.handler.stream.setTransportRunning(true);
        rig.handler.stream.setPosition(c.position);
        for (int32_t s = 0; s < 32; ++s)
            rig.note(s, 40 + s);
        rig.play(512);
        // Set while playing, past the length.
        rig.seq.currentStep = c.currentStep;
        rig.play(4096);
        EXPECT_GT(rig.seq.stepLength, 0);
        EXPECT_GE(rig.seq.currentStep, 0);
        EXPECT_LT(rig.seq.currentStep, 32);
        EXPECT_LE(rig.handler.notes.size(), size_t(2 * 4096));
        for (const MidiNote& n : rig.handler.notes)
            EXPECT_TRUE(n.note >= 40 && n.note < 72);
    }
}

TEST(StepSequencer, StepNoteOptions)
{
    ParameterTypeStringStepSeqNote type;
    int32_t count = 0;
    const char* const* options = type.getOptions(&count);
    ASSERT_EQ(count, 130);
    const std::pair<int, const char*> rows[] = {{0, "C0"},    {1, "C#0"},   {60, "C5"},
                                                {127, "G10"}, {128, "Tie"}, {129, "None"}};
    for (const auto& [index, text] : rows)
        EXPECT_STREQ(options[index], text) << index;
    // One list for every user, the other engine's name included.
    EXPECT_EQ(ParameterTypeStringStepSeqNote::optionList(),
              SH101::ParameterTypeStringStepSeqNote::optionList());
}

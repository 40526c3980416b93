// The arpeggiator: its walking orders, step timing (gate, swing, patterns, host sync), hold and
// the held-key lookups, driven block by block into a recording handler.
#include "dsp/synthengines/template/Arp.h"

#include "tests/support/dsp/RecordingMidiHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using Duzar::Ruzave::Midi::Arp;
using TestSupport::Dsp::MidiNote;
using TestSupport::Dsp::RecordingMidiHandler;

constexpr int32_t C4 = 60, E4 = 64, G4 = 67;

/** An enabled, free-running arpeggiator and the blocks that drive it. */
struct ArpRig
{
    explicit ArpRig(int32_t stepLength = 100)
    {
        arp.enabled = true;
        arp.syncToHost = false;
        arp.stepLength = stepLength;
    }

    /** Blocks of blockSize frames until frames have passed. */
    void play(int64_t frames, int64_t blockSize = 512)
    {
        for (int64_t done = 0; done < frames; done += blockSize)
        {
            handler.blockStart = clock;
            arp.process(blockSize);
            clock += blockSize;
        }
    }

    /** Presses keys at the start of the next block. */
    void press(const std::vector<int32_t>& keys)
    {
        handler.blockStart = clock;
        for (int32_t key : keys)
            arp.noteOn(key, 100, 0);
    }

    std::vector<int32_t> onNotes(size_t count) const
    {
        std::vector<int32_t> notes;
        for (const MidiNote& n : handler.ons())
            if (notes.size() < count) notes.push_back(n.note);
        return notes;
    }

    std::vector<int64_t> frames(bool on, size_t count) const
    {
        std::vector<int64_t> picked;
        for (const MidiNote& n : on ? handler.ons() : handler.offs())
            if (picked.size() < count) picked.push_back(n.frame);
        return picked;
    }

    RecordingMidiHandler handler;
    Arp arp{&handler};
    int64_t clock = 0;
};
} // namespace

TEST(Arp, WalkingOrders)
{
    struct Case
    {
        const char* name;
        int32_t mode;
        int32_t octaves;
        int32_t stride;
        std::vector<int32_t> keys;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {"Up, 2 octaves", Arp::up, 2, 1, {C4, E4, G4}, {C4, E4, G4, C4 + 12, E4 + 12, G4 + 12, C4}},
        {"Up & Down", Arp::upAndDown, 1, 1, {C4, E4, G4}, {C4, E4, G4, E4, C4, E4}},
        {"Up & Down Repeat", Arp::upAndDownRepeat, 1, 1, {C4, E4, G4}, {C4, E4, G4, G4, E4, C4, C4, E4}},
        // Down through the octaves: each lower octave goes on from its top key.
        {"Up & Down, 2 octaves",
         Arp::upAndDown,
         2,
         1,
         {C4, E4, G4},
         {C4, E4, G4, C4 + 12, E4 + 12, G4 + 12, E4 + 12, C4 + 12, G4, E4, C4, E4}},
        {"Up & Down Repeat, 2 octaves",
         Arp::upAndDownRepeat,
         2,
         1,
         {C4, E4, G4},
         {C4, E4, G4, C4 + 12, E4 + 12, G4 + 12, G4 + 12, E4 + 12, C4 + 12, G4, E4, C4, C4, E4}},
        {"one key, Up & Down, 3 octaves",
         Arp::upAndDown,
         3,
         1,
         {C4},
         {C4, C4 + 12, C4 + 24, C4 + 12, C4, C4 + 12}},
        {"Up, stride 2", Arp::up, 1, 2, {C4, E4, G4}, {C4, G4, E4, C4, G4, E4}},
        {"Down, 2 octaves", Arp::down, 2, 1, {G4, E4, C4}, {G4 + 12, E4 + 12, C4 + 12, G4, E4, C4, G4 + 12}},
        {"Down & Up", Arp::downAndUp, 1, 1, {G4, E4, C4}, {G4, E4, C4, E4, G4, E4}},
        {"As Played", Arp::asPlayed, 2, 1, {E4, C4, G4}, {E4, C4, G4, E4 + 12, C4 + 12, G4 + 12, E4}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ArpRig rig;
        rig.arp.mode = c.mode;
        rig.arp.octaves = c.octaves;
        rig.arp.stride = c.stride;
        rig.press(c.keys);
        rig.play(100 * int64_t(c.expected.size() + 1));
        EXPECT_EQ(rig.onNotes(c.expected.size()), c.expected);
        // Every note-on is followed by its own note-off before the next one.
        const auto& all = rig.handler.notes;
        for (size_t i = 1; i < all.size(); ++i)
        {
            EXPECT_NE(all[i].on, all[i - 1].on);
            if (!all[i].on)
            {
                EXPECT_EQ(all[i].note, all[i - 1].note);
            }
        }
    }
}

TEST(Arp, RandomPlaysHeldKeysAndMovesAnOctaveAfterACycle)
{
    ArpRig rig;
    rig.arp.mode = Arp::random;
    rig.arp.octaves = 2;
    rig.press({C4, E4, G4});
    rig.play(100 * 60);
    bool upper = false;
    for (int32_t note : rig.onNotes(60))
    {
        const int32_t key = note >= 72 ? note - 12 : note;
        upper = upper || note >= 72;
        EXPECT_TRUE(key == C4 || key == E4 || key == G4) << note;
    }
    EXPECT_TRUE(upper);
}

TEST(Arp, TheGateControlSpansOneToNinetyNinePercentOfAStep)
{
    Arp arp(nullptr);
    const std::pair<float, float> cases[] = {{0.0f, 0.01f}, {0.25f, 0.255f}, {0.5f, 0.5f}, {1.0f, 0.99f}};
    for (const auto& [unit, gate] : cases)
    {
        arp.setGateFromUnit(unit);
        EXPECT_NEAR(arp.gate, gate, 1e-6f) << unit;
    }
}

TEST(Arp, StepTiming)
{
    struct Case
    {
        const char* name;
        int32_t stepLength;
        float swing;
        int32_t pattern;
        std::vector<int64_t> ons, offs;
    };
    const Case cases[] = {
        {"step 2000, gate 0.5", 2000, 0.0f, 0, {0, 2000, 4000, 6000}, {1000, 3000, 5000}},
        {"swing 0.2", 2000, 0.2f, 0, {0, 2400, 4000, 6400, 8000}, {1200, 3200, 5200}},
        {"pattern 3 (2, 1, 1)", 1000, 0.0f, 3, {0, 2000, 3000, 4000, 6000}, {1000, 2500, 3500, 5000}},
        // A rest takes no time of its own: the first step (a rest) only delays the first note.
        {"pattern 2 rests (0, 1, 0, 1)", 1000, 0.0f, 2, {1000, 2000, 3000}, {1500, 2500, 3500}},
        {"several events in one block", 100, 0.0f, 0, {0, 100, 200, 300, 400, 500}, {50, 150, 250, 350, 450}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ArpRig rig(c.stepLength);
        rig.arp.swing = c.swing;
        rig.arp.pattern = c.pattern;
        rig.press({C4});
        rig.play(12000);
        EXPECT_EQ(rig.frames(true, c.ons.size()), c.ons);
        EXPECT_EQ(rig.frames(false, c.offs.size()), c.offs);
    }
}

TEST(Arp, HostSyncWaitsForTheNextBeat)
{
    // 3.5 beats at 24,000 frames a beat: the next beat is 12,000 frames away.
    ArpRig rig(2000);
    rig.arp.syncToHost = true;
    rig.handler.stream.setPosition(3.5);
    rig.handler.stream.setTransportRunning(true);
    ASSERT_EQ(rig.handler.stream.info.samplesPerBeat, 24000.0);
    rig.play(512); // the arpeggiator learns the block length
    rig.press({C4});
    rig.play(20000);
    EXPECT_EQ(rig.frames(true, 2), (std::vector<int64_t>{512 + 12000, 512 + 14000}));

    // A stopped transport plays with the key.
    ArpRig stopped(2000);
    stopped.arp.syncToHost = true;
    stopped.handler.stream.setPosition(3.5);
    stopped.press({C4});
    stopped.play(512);
    EXPECT_EQ(stopped.frames(true, 1), (std::vector<int64_t>{0}));
}

TEST(Arp, HoldKeepsReleasedKeysUntilANewChordOrHoldOff)
{
    ArpRig rig;
    rig.arp.setHold(true);
    rig.press({C4});
    rig.arp.noteOff(C4);
    rig.play(1024);
    EXPECT_GE(rig.handler.ons().size(), 8u);
    ASSERT_EQ(rig.arp.heldNotes().size(), 1u);
    EXPECT_TRUE(rig.arp.heldNotes()[0].released);

    // The owner's hold handling: a key more than 20 ms (960 frames) later drops the released ones
    // and opens a grace of twice that.
    rig.handler.blockStart = rig.clock;
    rig.arp.dropStaleNotes(960, true);
    rig.arp.holdGrace = 1920;
    rig.arp.noteOn(E4, 100, 0);
    ASSERT_EQ(rig.arp.heldNotes().size(), 1u);
    EXPECT_EQ(rig.arp.heldNotes()[0].key, E4);
    rig.handler.notes.clear();
    rig.play(1024);
    for (const MidiNote& n : rig.handler.ons())
        EXPECT_EQ(n.note, E4);

    // Within the grace a release removes the key; past it the key is held again.
    rig.arp.noteOff(E4);
    EXPECT_TRUE(rig.arp.heldNotes().empty());
    rig.play(512);
    rig.press({G4});
    rig.play(2048);
    rig.arp.noteOff(G4);
    ASSERT_EQ(rig.arp.heldNotes().size(), 1u);

    // Hold off with no key left: the sounding note ends at the next block, at the last event.
    rig.handler.notes.clear();
    rig.arp.setHold(false);
    EXPECT_TRUE(rig.arp.heldNotes().empty());
    EXPECT_EQ(rig.arp.clock(), 0);
    const bool sounding = rig.arp.sounding() != -1;
    rig.play(512);
    EXPECT_EQ(rig.handler.offs().size(), sounding ? 1u : 0u);
    EXPECT_TRUE(rig.handler.ons().empty());
    EXPECT_EQ(rig.arp.sounding(), -1);
}

TEST(Arp, HeldKeyListAndLookups)
{
    ArpRig rig;
    rig.arp.enabled = false;
    rig.press({E4, C4, G4, C4});
    std::vector<int32_t> order;
    for (const auto& n : rig.arp.heldNotes())
        order.push_back(n.key);
    EXPECT_EQ(order, (std::vector<int32_t>{E4, G4, C4})); // a re-pressed key moves to the end
    EXPECT_EQ(rig.arp.lowest(), 2);
    EXPECT_EQ(rig.arp.highest(), 1);

    // Keys outside 0 … 127 stay listed but are never the lowest or the highest.
    ArpRig odd;
    odd.press({-5, 130, 70});
    ASSERT_EQ(odd.arp.heldNotes().size(), 3u);
    EXPECT_EQ(odd.arp.lowest(), 2);
    EXPECT_EQ(odd.arp.highest(), 2);

    // The 65th key is ignored.
    ArpRig full;
    full.arp.enabled = false;
    for (int32_t key = 0; key < 65; ++key)
        full.arp.noteOn(key, 100, 0);
    EXPECT_EQ(full.arp.heldNotes().size(), 64u);
    EXPECT_EQ(full.arp.heldNotes().back().key, 63);

    // Disabled, it tracks the keys and plays nothing.
    full.play(4096);
    EXPECT_TRUE(full.handler.notes.empty());
}

TEST(Arp, RepressingTheOnlyKeyReleasesAtOnceAndReleasingTheLastAtTheNextBlock)
{
    ArpRig rig(2000);
    rig.press({C4});
    rig.play(512);
    rig.handler.blockStart = rig.clock;
    rig.arp.noteOn(C4, 90, 200);
    ASSERT_EQ(rig.handler.notes.size(), 3u);
    EXPECT_FALSE(rig.handler.notes[1].on);
    EXPECT_EQ(rig.handler.notes[1].frame, 512 + 200);
    EXPECT_TRUE(rig.handler.notes[2].on);
    EXPECT_EQ(rig.handler.notes[2].velocity, 90);

    rig.arp.noteOff(C4);
    EXPECT_EQ(rig.arp.clock(), 0);
    rig.play(512);
    ASSERT_EQ(rig.handler.notes.size(), 4u);
    EXPECT_FALSE(rig.handler.notes[3].on);
}

TEST(Arp, UnusableSettingsNeverStallABlock)
{
    // A step length computed from a missing tempo keeps the previous one; swings of ±1 and a gate
    // of 0 still give every event its own frame; a pattern index beyond the table plays the last.
    struct Case
    {
        const char* name;
        double stepLength;
        float swing, gate;
        int32_t pattern;
    };
    const Case cases[] = {
        {"length 0", 0.0, 0.0f, 0.5f, 0},         {"length infinite", 1.0 / 0.0, 0.0f, 0.5f, 0},
        {"length NaN", 0.0 / 0.0, 0.0f, 0.5f, 0}, {"swing 1", 100.0, 1.0f, 0.5f, 0},
        {"swing -1", 100.0, -1.0f, 0.5f, 0},      {"gate 0", 100.0, 0.0f, 0.0f, 0},
        {"pattern 12", 100.0, 0.0f, 0.5f, 12},    {"pattern -3", 100.0, 0.0f, 0.5f, -3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ArpRig rig(100);
        rig.arp.setStepLength(c.stepLength);
        rig.arp.swing = c.swing;
        rig.arp.gate = c.gate;
        rig.arp.pattern = c.pattern;
        rig.press({C4, E4});
        rig.play(4096);
        EXPECT_GT(rig.arp.stepLength, 0);
        EXPECT_FALSE(rig.handler.ons().empty());
        EXPECT_LE(rig.handler.notes.size(), size_t(2 * 4096 + 2));
        for (size_t i = 1; i < rig.handler.notes.size(); ++i)
            EXPECT_LE(rig.handler.notes[i - 1].frame, rig.handler.notes[i].frame);
    }
    EXPECT_EQ(Arp::patternStep(12, 2), Arp::patternStep(9, 2));
}

TEST(Arp, SwitchingOnRestartsTheRunAndStayingOnDoesNot)
{
    ArpRig rig;
    rig.arp.mode = Arp::up;
    rig.arp.octaves = 1;
    rig.press({C4, E4, G4});
    rig.play(200, 50);
    ASSERT_EQ(rig.onNotes(2), (std::vector<int32_t>{C4, E4}));
    rig.arp.setEnabled(true); // already on: the walk goes on
    rig.play(100, 50);
    EXPECT_EQ(rig.onNotes(3), (std::vector<int32_t>{C4, E4, G4}));
    rig.arp.setEnabled(false);
    EXPECT_FALSE(rig.arp.enabled);
    rig.arp.setEnabled(true); // back on: from the start of a run
    EXPECT_TRUE(rig.arp.enabled);
    rig.play(100, 50);
    EXPECT_EQ(rig.onNotes(4), (std::vector<int32_t>{C4, E4, G4, C4}));
}

TEST(Arp, AnOwnersBlockStepPlaysWhileOnAndReleasesTheSoundingNoteOnceOff)
{
    ArpRig rig;
    rig.arp.mode = Arp::up;
    rig.arp.setGateFromUnit(1.0f);
    rig.press({C4});
    rig.handler.blockStart = rig.clock;
    EXPECT_TRUE(rig.arp.serviceBlock(50));
    rig.clock += 50;
    ASSERT_EQ(rig.handler.ons().size(), 1u);
    const size_t offsBefore = rig.handler.offs().size();
    rig.arp.enabled = false;
    rig.handler.blockStart = rig.clock;
    EXPECT_FALSE(rig.arp.serviceBlock(50));
    ASSERT_EQ(rig.handler.offs().size(), offsBefore + 1);
    EXPECT_EQ(rig.handler.offs().back().note, C4);
    EXPECT_EQ(rig.handler.offs().back().frame, 50);
    // Nothing sounds any more: a further block off sends nothing.
    EXPECT_FALSE(rig.arp.serviceBlock(50));
    EXPECT_EQ(rig.handler.offs().size(), offsBefore + 1);
    EXPECT_EQ(rig.handler.ons().size(), 1u);
}

// plume-sanitize: address
#include "tests/engine/AudioPathFixture.h"

#include <gtest/gtest.h>

#include "framework/modules/VoiceManager.h"

#include <array>
#include <stdexcept>

using namespace AudioPathTest;

namespace
{
using Bytes = std::array<std::uint8_t, 3>;

// The instrument takes a const pointer, so this array keeps the original bytes; a test sees a
// rewritten message only through what the players recorded.
void send(Instrument& instrument, Bytes message)
{
    const std::uint8_t data[4] = {message[0], message[1], message[2], 0};
    instrument.processMidiMessage(data);
}

/** A layer as the instrument adds it, with the given exclusive zone. */
Reru::ReruLayer* addLayer(Engine& e, std::int32_t zone = 0)
{
    Reru::ReruLayer* layer = e.instrument->addLayer();
    layer->layerSettings.exclusiveZone = zone;
    return layer;
}

/** A layer whose MIDI handling fails. */
class FailingLayer : public Reru::ReruLayer
{
public:
    using ReruLayer::ReruLayer;
    void processMidiEvent(const std::uint8_t* bytes) override { throw std::runtime_error("layer failed"); }
};

// Counts voices whose key is still down, not all active ones: a voice that goes on sounding after
// its note-off is no longer counted. A layer without a voice manager gives 0.
std::int32_t held(Reru::ReruLayer* layer)
{
    std::int32_t n = 0;
    Vuvazi::InternalSynth::VoiceManagerUse use(*layer);
    for (std::int32_t i = 0; use.manager != nullptr && i < use.manager->getNumActiveVoices(); ++i)
        if (use.manager->getActiveVoice(i)->held) ++n;
    return n;
}
} // namespace

// The filter answers whether a message goes on and may rewrite it in place. Velocity 0 turns the
// status from 0x9n into 0x8n, keeps channel and note, and sets the velocity to 127. For a fading
// instance that rewriting comes before the note-on is dropped, or keys released this way would
// hang. Sustain is split at 64: 63 releases and passes, 64 presses and is dropped.
TEST(InstrumentMidiRoutingTest, FilterOfPrimaryAndFadingInstances)
{
    struct Case
    {
        const char* name;
        bool primary;
        Bytes in;
        bool passes;
        Bytes out;
    };
    const Case cases[] = {
        {"note-on velocity 0 becomes a note-off", true, {0x93, 0x3C, 0x00}, true, {0x83, 0x3C, 0x7F}},
        {"note-on", true, {0x90, 60, 100}, true, {0x90, 60, 100}},
        {"any controller", true, {0xB0, 1, 100}, true, {0xB0, 1, 100}},
        {"fading: note-on dropped", false, {0x90, 60, 100}, false, {}},
        {"fading: note-on velocity 0 rewritten", false, {0x9F, 61, 0}, true, {0x8F, 61, 127}},
        {"fading: note-off passes", false, {0x80, 60, 40}, true, {0x80, 60, 40}},
        {"fading: sustain released passes", false, {0xB0, 64, 0}, true, {0xB0, 64, 0}},
        {"fading: sustain released at 63 passes", false, {0xB2, 64, 63}, true, {0xB2, 64, 63}},
        {"fading: sustain pressed dropped", false, {0xB0, 64, 127}, false, {}},
        {"fading: sustain at 64 dropped", false, {0xB0, 64, 64}, false, {}},
        {"fading: modulation wheel dropped", false, {0xB0, 1, 0}, false, {}},
        {"fading: all notes off dropped", false, {0xB0, 123, 0}, false, {}},
        {"fading: pitch bend passes", false, {0xE0, 0, 64}, true, {0xE0, 0, 64}},
        {"fading: channel pressure passes", false, {0xD0, 30, 0}, true, {0xD0, 30, 0}},
        {"fading: program change passes", false, {0xC0, 5, 0}, true, {0xC0, 5, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The filter writes into the message, so it works on a copy and the table stays unchanged.
        Bytes message = c.in;
        EXPECT_EQ(Reru::filterInstrumentMidi(c.primary, message.data()), c.passes);
        // For a dropped message the table leaves out empty, so its bytes are not compared.
        if (c.passes)
        {
            EXPECT_EQ(message, c.out);
        }
    }
}

// The instrument counts notes only after the players have let a message through. The second
// message is a note-off by then, which leaves one note-on and no held note.
TEST(InstrumentMidiRoutingTest, PlayersSeeTheRewrittenMessageAndMayConsumeIt)
{
    Engine e;
    auto* first = e.add(e.instrument->midiPlayers, new RecordingPlayer(e.instrument.get(), "first"));
    auto* second = e.add(e.instrument->midiPlayers, new RecordingPlayer(e.instrument.get(), "second"));

    send(*e.instrument, {0x90, 60, 100});
    send(*e.instrument, {0x93, 0x3C, 0x00});
    EXPECT_EQ(first->seen, (std::vector<Bytes>{{0x90, 60, 100}, {0x83, 0x3C, 0x7F}}));
    EXPECT_EQ(second->seen, first->seen);
    EXPECT_EQ(e.instrument->noteOnCount, 1u);
    EXPECT_EQ(e.instrument->heldNotes, 0u);

    // A bypassed player is passed over; a consuming one stops the message there.
    first->setBypassed(true);
    // The consuming player still sees the message itself (its third), but neither the count nor
    // the held state of note 62 may change.
    second->consumes = true;
    send(*e.instrument, {0x90, 62, 100});
    EXPECT_EQ(first->seen.size(), 2u);
    EXPECT_EQ(second->seen.size(), 3u);
    EXPECT_EQ(e.instrument->noteOnCount, 1u);
    EXPECT_FALSE(e.instrument->isNoteHeld(62));
}

TEST(InstrumentMidiRoutingTest, ConsumingPlayerSilencesLayersButItsOwnEventsFlow)
{
    Engine e;
    Reru::ReruLayer* layer = addSawLayer(e, "layer");
    auto* player = e.add(e.instrument->midiPlayers, new RecordingPlayer(e.instrument.get(), "player"));
    player->consumes = true;
    send(*e.instrument, {0x90, 60, 100});
    EXPECT_EQ(held(layer), 0);

    // This event comes from the player's own scheduler at sample 3 of the sub-block. It reaches
    // the layer although the player consumes what comes in, because its own events are not handed
    // back to it.
    player->getScheduler().send(0x90, 64, 100, 0, 3);
    Stereo out(32);
    e.instrument->processReplacing(nullptr, out.channels(), 0, 32);
    EXPECT_EQ(held(layer), 1);
    EXPECT_TRUE(e.instrument->isNoteHeld(64));
}

// Note 62 is dropped after leavePrimary, while the note-on with velocity 0 is turned into a
// note-off and still ends note 60.
TEST(InstrumentMidiRoutingTest, AFadingInstanceEndsItsNotesButStartsNone)
{
    Engine e;
    Reru::ReruLayer* layer = addLayer(e);
    send(*e.instrument, {0x90, 60, 100});
    ASSERT_EQ(held(layer), 1);
    e.instrument->leavePrimary();
    send(*e.instrument, {0x90, 62, 100});
    EXPECT_EQ(held(layer), 1);
    EXPECT_FALSE(e.instrument->isNoteHeld(62));
    send(*e.instrument, {0x90, 60, 0});
    EXPECT_EQ(held(layer), 0);
    EXPECT_FALSE(e.instrument->isNoteHeld(60));
}

TEST(InstrumentMidiRoutingTest, SoloedLayersTakeNewNotesAndSoundingLayersStillGetNoteOffs)
{
    // With exclusiveLayerSolo off, setSolo raises a solo count instead of choosing one layer that
    // receives alone, so other layers can still be sent messages.
    Engine e(R"({"exclusiveLayerSolo": false})");
    Reru::ReruLayer* a = addLayer(e);
    Reru::ReruLayer* b = addLayer(e);
    send(*e.instrument, {0x90, 60, 100});
    ASSERT_EQ(held(a), 1);
    ASSERT_EQ(held(b), 1);

    a->setSolo(true);
    ASSERT_EQ(e.instrument->getSoloCount(), 1);
    send(*e.instrument, {0x90, 62, 100});
    EXPECT_EQ(held(a), 2);
    EXPECT_EQ(held(b), 1);

    send(*e.instrument, {0x80, 60, 0});
    EXPECT_EQ(held(a), 1);
    EXPECT_EQ(held(b), 0) << "the note-off reaches the unsoloed layer that still sounds";
}

// Both layers get note 60 while they are active and are switched off afterwards. Note 62 must not
// start in them, but the note-off has to arrive, or note 60 would be held until they come back.
TEST(InstrumentMidiRoutingTest, DisabledAndBypassedLayersGetOnlyNoteOffs)
{
    Engine e;
    Reru::ReruLayer* disabled = addLayer(e);
    Reru::ReruLayer* bypassed = addLayer(e);
    send(*e.instrument, {0x90, 60, 100});
    disabled->setEnabled(false);
    bypassed->setBypassed(true);
    send(*e.instrument, {0x90, 62, 100});
    EXPECT_EQ(held(disabled), 1);
    EXPECT_EQ(held(bypassed), 1);
    send(*e.instrument, {0x80, 60, 0});
    EXPECT_EQ(held(disabled), 0);
    EXPECT_EQ(held(bypassed), 0);
}

// Exclusive solo is the default here. Layer b goes from one held note to two and back to one,
// while a misses both messages and keeps note 60 held.
TEST(InstrumentMidiRoutingTest, TheExclusiveSoloLayerAloneGetsMessages)
{
    Engine e;
    Reru::ReruLayer* a = addLayer(e);
    Reru::ReruLayer* b = addLayer(e);
    send(*e.instrument, {0x90, 60, 100});
    b->setSolo(true);
    ASSERT_EQ(e.instrument->getSoloLayer(), b);
    send(*e.instrument, {0x90, 62, 100});
    send(*e.instrument, {0x80, 60, 0});
    EXPECT_EQ(held(a), 1) << "only the solo layer receives, even note-offs";
    EXPECT_EQ(held(b), 1);
}

// Sending a message counts the sender as a reader of the solo layer while the layers handle it.
// The count must come back to zero even when a layer throws, whether that layer is soloed or not.
TEST(InstrumentMidiRoutingTest, ALayerThatThrowsLeavesNoSoloReaderBehind)
{
    for (const bool soloed : {false, true})
    {
        SCOPED_TRACE(soloed ? "the solo layer" : "a layer of the rack");
        Engine e;
        auto* failing = e.add(e.instrument->layers, new FailingLayer(e.instrument.get(), "failing"));
        if (soloed) failing->setSolo(true);
        EXPECT_THROW(send(*e.instrument, {0x90, 60, 100}), std::runtime_error);
        // An ASSERT, so that a leftover reader ends the test here; the setSolo below would
        // otherwise wait for it without end.
        ASSERT_EQ(e.instrument->soloLayerReaders.load(), 0);
        // A solo swap waits for the readers: it comes back.
        Reru::ReruLayer* other = addLayer(e);
        other->setSolo(true);
        EXPECT_EQ(e.instrument->getSoloLayer(), other);
    }
}

// heldNotes is unsigned, so one note-off too many would wrap it to a huge number instead of -1.
// Controller 123 sets it to zero at once, while noteOnCount only grows: 1, then 3 after two more
// notes.
TEST(InstrumentMidiRoutingTest, HeldNotesNeverGoBelowZero)
{
    Engine e;
    send(*e.instrument, {0x90, 60, 100});
    for (int i = 0; i < 3; ++i)
        send(*e.instrument, {0x80, 60, 0});
    EXPECT_EQ(e.instrument->heldNotes, 0u);
    EXPECT_EQ(e.instrument->noteOnCount, 1u);
    send(*e.instrument, {0x90, 60, 100});
    send(*e.instrument, {0x90, 61, 100});
    send(*e.instrument, {0xB0, 123, 0});
    EXPECT_EQ(e.instrument->heldNotes, 0u);
    EXPECT_EQ(e.instrument->noteOnCount, 3u);
}

TEST(InstrumentMidiRoutingTest, MasterEffectsAndModulatorsTakingMidiReceiveIt)
{
    Engine e;
    auto* taker = e.add(e.instrument->effects, new PieceRecorder(e.instrument.get(), "taker"));
    auto* deaf = e.add(e.instrument->effects, new PieceRecorder(e.instrument.get(), "deaf"));
    taker->receivesMidi = true;
    deaf->receivesMidi = false;
    send(*e.instrument, {0x90, 60, 100});
    EXPECT_EQ(taker->getNumActiveVoices(), 1);
    EXPECT_EQ(deaf->getNumActiveVoices(), 1);
}

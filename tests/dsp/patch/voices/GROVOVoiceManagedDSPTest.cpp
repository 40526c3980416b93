#include "tests/dsp/patch/voices/VoiceTestRig.h"

#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace VoiceTests;
using TestSupport::Dsp::ChannelBuffers;
using TestSupport::Dsp::ObserverLog;
using TestSupport::Dsp::RecordingObserver;
using TestSupport::Dsp::StreamDescription;

namespace
{
/** The tone engine, recording which steal its base chose and, on a controller message, inserting
    a note off for key 1 at offset 0 while the controller is being handled. */
class ProbeEngine : public ToneEngine
{
public:
    using ToneEngine::ToneEngine;

    void stealVoice(TarnVoice* voice, float* declick) override
    {
        steals.push_back("steal");
        ToneEngine::stealVoice(voice, declick);
    }
    void stealQueuedVoice(TarnVoice* voice, float* declick) override
    {
        steals.push_back("queued");
        ToneEngine::stealQueuedVoice(voice, declick);
    }
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override
    {
        if ((message[0] & 0xF0) == TarnMidiEvent::controller)
        {
            const TarnMidiEvent off = note(TarnMidiEvent::noteOff, 1);
            insertMidiEvent(0, off.bytes(), 20);
        }
        return ToneEngine::handleMidiMessage(message, frameOffset);
    }

    std::vector<std::string> steals;
};

struct EngineRig
{
    explicit EngineRig(size_t voices = 64)
        : pool(toneVoiceSize, voices), patch(&pool), engine(&patch, stream.get()), buffers(2, 1024)
    {
        engine.setObserver(new RecordingObserver(log));
        engine.sound = false;
    }

    bool queue(int32_t offset, uint8_t kind, uint8_t key, int32_t delay = 0)
    {
        const TarnMidiEvent e = ToneEngine::note(kind, key, 100, delay);
        return engine.queueMidiEvent(offset, e.bytes(), 20);
    }
    void process(int64_t frames, int64_t offset = 0)
    {
        int64_t flags = 7;
        engine.process(nullptr, buffers.outputs(), frames, &flags, offset);
    }
    std::vector<uint8_t> handledKeys() const
    {
        std::vector<uint8_t> keys;
        for (int32_t i = 0; i < engine.handledCount; ++i)
            keys.push_back(engine.handled[size_t(i)].key);
        return keys;
    }

    StreamDescription stream{48000.0f, 1024, 120.0};
    TarnVoiceManager pool;
    FakePatch patch;
    ObserverLog log;
    ProbeEngine engine;
    ChannelBuffers buffers;
};
} // namespace

TEST(GROVOVoiceManagedDSP, TheBlockIsCutAtEveryQueuedMessage)
{
    EngineRig rig;
    rig.queue(0, TarnMidiEvent::noteOff, 10);
    rig.queue(100, TarnMidiEvent::noteOff, 11);
    rig.queue(100, TarnMidiEvent::noteOff, 12, 500);
    rig.queue(300, TarnMidiEvent::noteOff, 13);

    rig.process(256, 32);

    const auto& e = rig.engine;
    ASSERT_EQ(e.segmentCount, 2);
    EXPECT_EQ(e.segments[0].frames, 100);
    EXPECT_EQ(e.segments[0].offset, 32);
    EXPECT_EQ(e.segments[1].frames, 156);
    EXPECT_EQ(e.segments[1].offset, 132);
    std::vector<std::pair<uint8_t, int32_t>> order;
    for (int32_t i = 0; i < e.handledCount; ++i)
    {
        order.push_back({e.handled[size_t(i)].key, e.handled[size_t(i)].segmentsBefore});
        EXPECT_EQ(e.handled[size_t(i)].delay, 0) << "a dispatched message is due now";
    }
    EXPECT_EQ(order, (std::vector<std::pair<uint8_t, int32_t>>{{10, 0}, {11, 1}, {12, 1}}));
    EXPECT_EQ(e.getQueuedMidiEventCount(), 1);
    EXPECT_EQ(e.nextMidiEventOffset(), 44);
}

TEST(GROVOVoiceManagedDSP, AMessageAtTheBlockLengthRunsAtTheStartOfTheNextBlock)
{
    EngineRig rig;
    rig.queue(256, TarnMidiEvent::noteOff, 60);
    rig.process(256);
    EXPECT_EQ(rig.engine.handledCount, 0);
    ASSERT_EQ(rig.engine.segmentCount, 1);
    EXPECT_EQ(rig.engine.segments[0].frames, 256);

    rig.engine.clearLogs();
    rig.process(256);
    ASSERT_EQ(rig.engine.handledCount, 1);
    EXPECT_EQ(rig.engine.handled[0].segmentsBefore, 0);
    EXPECT_EQ(rig.engine.handled[0].frame, 0);
    EXPECT_EQ(rig.engine.nextMidiEventOffset(), GROVOVoiceManagedDSP::noEventOffset);
}

TEST(GROVOVoiceManagedDSP, TheStreamPositionAdvancesByTheBlockWhateverTheSegments)
{
    for (int messages : {0, 1, 3})
    {
        SCOPED_TRACE(messages);
        EngineRig rig;
        rig.stream.info.position = 10.5;
        const double bps = rig.stream.info.beatsPerSample;
        ASSERT_GT(bps, 0.0);
        for (int i = 0; i < messages; ++i)
            rig.queue(37 * (i + 1), TarnMidiEvent::noteOff, uint8_t(i));
        rig.process(256);
        EXPECT_DOUBLE_EQ(rig.stream.info.position, 10.5 + 256 * bps);
        // Each segment renders at the position of its own start.
        double start = 10.5;
        for (int32_t s = 0; s < rig.engine.segmentCount; ++s)
        {
            EXPECT_NEAR(rig.engine.segments[size_t(s)].position, start, 1e-12);
            start += double(rig.engine.segments[size_t(s)].frames) * bps;
        }
    }
}

TEST(GROVOVoiceManagedDSP, NoteIdsRunModuloSixtyFourAndTheObserverHearsEachCost)
{
    EngineRig rig;
    std::vector<int32_t> ids;
    for (int i = 0; i < 65; ++i)
    {
        TarnVoice* v = rig.engine.startVoice(3);
        ASSERT_NE(v, nullptr);
        ids.push_back(v->noteId);
        EXPECT_EQ(v->gain, 1.0f);
        EXPECT_EQ(v->cost, 3);
    }
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[63], 63);
    EXPECT_EQ(ids[64], 0);
    int started = 0;
    for (const auto& n : rig.log.notifications)
        if (n.kind == GROVOVoiceManagedDSP::kindVoiceStarted && n.index == 0) ++started;
    EXPECT_EQ(started, 65);
    EXPECT_NE(rig.engine.findVoiceByNoteId(10), nullptr);
}

TEST(GROVOVoiceManagedDSP, StartVoiceAnswersNullWhenThePoolHasNothing)
{
    EngineRig rig;
    rig.pool.setVoiceLimit(0);
    EXPECT_EQ(rig.engine.startVoice(1), nullptr);
    EXPECT_TRUE(rig.log.notifications.empty());
    // A note on is skipped, not crashed on.
    rig.queue(0, TarnMidiEvent::noteOn, 60);
    rig.process(64);
    EXPECT_EQ(rig.engine.notesSkipped, 1);
    EXPECT_EQ(rig.engine.getActiveVoiceCount(), 0);
}

TEST(GROVOVoiceManagedDSP, ReleaseQuietestVoiceByModeAndForce)
{
    struct Case
    {
        int32_t mode;
        bool force;
        float gain;
        bool queued;
        const char* expected; // "" for nothing
    };
    const Case cases[] = {
        {0, false, 0.02f, false, ""},         {0, false, 0.01f, false, "steal"},
        {1, false, 0.02f, false, "steal"},    {1, true, 0.02f, false, "queued"},
        {1, false, 0.02f, true, "queued"},    {1, false, 0.2f, false, ""},
        {2, false, 0.5f, false, "steal"},     {2, false, 0.6f, false, ""},
        {5, false, 99999.0f, false, "steal"}, {5, false, 100000.0f, false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " force " << c.force << " gain " << c.gain);
        EngineRig rig;
        TarnVoice* loud = rig.engine.startVoice(1);
        TarnVoice* quiet = rig.engine.startVoice(1);
        loud->gain = 100000.0f + 1.0f;
        quiet->gain = c.gain;
        quiet->eventQueued = c.queued;
        quiet->outputLeft = 0.5f;

        rig.engine.releaseQuietestVoice(c.mode, c.force);

        const std::string took = rig.engine.steals.empty() ? "" : rig.engine.steals[0];
        EXPECT_EQ(took, c.expected);
        const bool acted = *c.expected != 0;
        EXPECT_EQ(rig.engine.getActiveVoiceCount(), acted ? 1 : 2);
        EXPECT_FLOAT_EQ(rig.engine.declickLeft, acted ? 0.5f : 0.0f);
        int ended = 0;
        for (const auto& n : rig.log.notifications)
            if (n.kind == GROVOVoiceManagedDSP::kindVoiceEnded) ++ended;
        EXPECT_EQ(ended, acted ? 1 : 0);
    }
}

TEST(GROVOVoiceManagedDSP, TheDeclickTailDecaysAndSettlesToZero)
{
    EngineRig rig;
    rig.engine.declickLeft = 5e-7f;
    rig.engine.declickRight = -3e-6f;
    rig.engine.addDeclickTail(nullptr, nullptr, 0, 0.9f);
    EXPECT_EQ(rig.engine.declickLeft, 0.0f);
    EXPECT_EQ(rig.engine.declickRight, -3e-6f);

    rig.engine.declickLeft = 1.0f;
    rig.engine.declickRight = -0.5f;
    std::vector<float> left(40, 0.0f), right(40, 0.0f);
    rig.engine.addDeclickTail(left.data(), right.data(), 40, 0.9f);
    double model = 1.0;
    for (size_t i = 0; i < left.size(); ++i)
    {
        EXPECT_NEAR(left[i], model, 1e-5);
        EXPECT_NEAR(right[i], -0.5 * model, 1e-5);
        model *= 0.9;
    }
    EXPECT_NEAR(rig.engine.declickLeft, model, 1e-6);
}

TEST(GROVOVoiceManagedDSP, OnlyTheLatestEventOfAVoiceAppliesUnlessItKeepsTheId)
{
    for (bool keep : {false, true})
    {
        SCOPED_TRACE(keep);
        EngineRig rig;
        TarnVoice* v = rig.engine.startVoice(1);
        GROVOVoiceManagedDSP::NoteEvent first;
        first.voice = v;
        first.payload[0] = ToneEngine::eventRelease;
        GROVOVoiceManagedDSP::NoteEvent second = first;
        ASSERT_TRUE(rig.engine.queueNoteEvent(&first, false));
        ASSERT_TRUE(rig.engine.queueNoteEvent(&second, keep));
        rig.engine.processNoteEvents();
        EXPECT_EQ(rig.engine.eventsApplied, keep ? 2 : 1);
        EXPECT_EQ(rig.engine.eventsIgnored, keep ? 0 : 1);
        EXPECT_EQ(rig.engine.getQueuedNoteEventCount(), 0);
    }
}

TEST(GROVOVoiceManagedDSP, AQueuedPayloadArrivesWithItsVoiceAndOwnId)
{
    EngineRig rig;
    TarnVoice* v = rig.engine.startVoice(1);
    const int32_t before = v->eventId;
    const uint8_t release = uint8_t(ToneEngine::eventRelease);
    ASSERT_TRUE(rig.engine.queueNotePayload(v, release, true));
    EXPECT_EQ(v->eventId, before);
    ASSERT_TRUE(rig.engine.queueNotePayload(v, release, false));
    EXPECT_NE(v->eventId, before);
    rig.engine.processNoteEvents();
    // The kept-id event is stale once the second took a new id; the second applies.
    EXPECT_EQ(rig.engine.eventsApplied, 1);
    EXPECT_EQ(rig.engine.eventsIgnored, 1);
}

TEST(GROVOVoiceManagedDSP, ThePedalLetsGoOfEveryHeldVoiceAtOnce)
{
    EngineRig rig;
    const int32_t keys[] = {60, 127, 200, 61};
    const int32_t states[] = {2, 2, 2, 1};
    for (int i = 0; i < 4; ++i)
    {
        TarnVoice* v = rig.engine.startVoice(1);
        ASSERT_NE(v, nullptr);
        v->key = keys[i];
        v->state = states[i];
    }
    rig.engine.releasePedalHeldVoices(2);
    std::vector<uint8_t> released = rig.handledKeys();
    std::sort(released.begin(), released.end());
    // key + 128 for each held voice, no higher than 255; the voice in another state is left.
    EXPECT_EQ(released, (std::vector<uint8_t>{188, 255, 255}));
    for (int32_t i = 0; i < rig.engine.handledCount; ++i)
    {
        EXPECT_EQ(rig.engine.handled[size_t(i)].kind, 0x80);
        EXPECT_EQ(rig.engine.handled[size_t(i)].delay, 0);
    }
}

TEST(GROVOVoiceManagedDSP, ThePedalIsDownFromSixtyFourAndLetsGoOnceComingUp)
{
    EngineRig rig;
    TarnVoice* v = rig.engine.startVoice(1);
    ASSERT_NE(v, nullptr);
    v->key = 60;
    v->state = 2;
    rig.engine.sustainPedalController(63, 2);
    EXPECT_FALSE(rig.engine.sustainPedal);
    EXPECT_EQ(rig.engine.handledCount, 0) << "a pedal that was not down lets nothing go";
    rig.engine.sustainPedalController(64, 2);
    EXPECT_TRUE(rig.engine.sustainPedal);
    rig.engine.sustainPedalController(127, 2);
    EXPECT_EQ(rig.engine.handledCount, 0);
    rig.engine.sustainPedalController(63, 2);
    EXPECT_FALSE(rig.engine.sustainPedal);
    EXPECT_EQ(rig.handledKeys(), (std::vector<uint8_t>{188}));
    rig.engine.sustainPedalController(0, 2);
    EXPECT_EQ(rig.engine.handledCount, 1);
}

TEST(GROVOVoiceManagedDSP, AFullNoteEventRingRefusesWithoutTouchingTheVoice)
{
    EngineRig rig;
    TarnVoice* v = rig.engine.startVoice(1);
    GROVOVoiceManagedDSP::NoteEvent event;
    event.voice = v;
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(rig.engine.queueNoteEvent(&event, false));
    EXPECT_FALSE(rig.engine.hasEventSpace());
    const int32_t id = v->eventId;
    EXPECT_FALSE(rig.engine.queueNoteEvent(&event, false));
    EXPECT_EQ(v->eventId, id);
    EXPECT_EQ(rig.engine.getQueuedNoteEventCount(), 64);
    rig.engine.processNoteEvents();
    // Only the 64th, whose id the voice holds, applied; nothing was overwritten.
    EXPECT_EQ(rig.engine.eventsApplied, 1);
    EXPECT_EQ(rig.engine.eventsIgnored, 63);
}

TEST(GROVOVoiceManagedDSP, TheMidiRingKeepsOrderAndRefusesWhatDoesNotFit)
{
    EngineRig rig;
    rig.queue(10, TarnMidiEvent::noteOff, 1);
    rig.queue(50, TarnMidiEvent::noteOff, 2);
    rig.queue(80, TarnMidiEvent::noteOff, 3);
    const TarnMidiEvent inserted = ToneEngine::note(TarnMidiEvent::noteOff, 4);
    ASSERT_TRUE(rig.engine.insertMidiEvent(50, inserted.bytes(), 20));
    EXPECT_TRUE(rig.engine.hasQueuedNoteEvent(50, 4));
    EXPECT_FALSE(rig.engine.hasQueuedNoteEvent(49, 4));
    EXPECT_FALSE(rig.engine.hasQueuedNoteEvent(100, 9));
    rig.process(100);
    EXPECT_EQ(rig.handledKeys(), (std::vector<uint8_t>{1, 2, 4, 3}));

    // A 21-byte message would run into the next entry; a negative length is no length.
    uint8_t longMessage[21] = {TarnMidiEvent::noteOff, 5};
    EXPECT_FALSE(rig.engine.queueMidiEvent(0, longMessage, 21));
    EXPECT_FALSE(rig.engine.insertMidiEvent(0, longMessage, 21));
    EXPECT_FALSE(rig.engine.queueMidiEvent(0, longMessage, -1));
    EXPECT_EQ(rig.engine.getQueuedMidiEventCount(), 0);

    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(rig.queue(i, TarnMidiEvent::noteOff, uint8_t(i)));
    EXPECT_FALSE(rig.queue(5, TarnMidiEvent::noteOff, 200));
    EXPECT_FALSE(rig.engine.insertMidiEvent(5, inserted.bytes(), 20));
    EXPECT_EQ(rig.engine.getQueuedMidiEventCount(), 100);
    EXPECT_FALSE(rig.engine.hasQueuedNoteEvent(1000, 200));
}

TEST(GROVOVoiceManagedDSP, OnlyAMessageStampedAfterTheBlockStartIsQueued)
{
    for (const int32_t offset : {-2, 0, 1, 300})
    {
        EngineRig rig;
        const TarnMidiEvent m = ToneEngine::note(TarnMidiEvent::noteOff, 9);
        EXPECT_EQ(rig.engine.deferMessage(offset, m.bytes(), 8), offset > 0) << offset;
        EXPECT_EQ(rig.engine.getQueuedMidiEventCount(), offset > 0 ? 1 : 0);
        if (offset > 0) EXPECT_TRUE(rig.engine.hasQueuedNoteEvent(offset, 9));
    }
}

TEST(GROVOVoiceManagedDSP, AStampedControllerWaitsAndAllNotesOffGoesOneSampleEarly)
{
    struct Case
    {
        int32_t offset;
        int32_t key;
        bool deferred;
        int32_t queuedAt;
    };
    const Case cases[] = {{0, 7, false, 0}, {-3, 123, false, 0}, {1, 7, true, 1},
                          {40, 7, true, 40}, {40, 123, true, 39}, {1, 123, true, 0}};
    for (const Case& c : cases)
    {
        EngineRig rig;
        TarnMidiEvent m;
        m.kind = 0x40;
        m.key = uint8_t(c.key);
        EXPECT_EQ(rig.engine.deferController(c.offset, c.key, m.bytes()), c.deferred) << c.offset;
        EXPECT_EQ(rig.engine.getQueuedMidiEventCount(), c.deferred ? 1 : 0);
        if (c.deferred) EXPECT_EQ(rig.engine.nextMidiEventOffset(), c.queuedAt);
    }
}

TEST(GROVOVoiceManagedDSP, AMessageInsertedWhileOneIsHandledIsNeitherLostNorRepeated)
{
    EngineRig rig;
    rig.queue(100, TarnMidiEvent::controller, 7);
    rig.queue(200, TarnMidiEvent::noteOff, 9);
    rig.process(256);
    // The controller inserted a note off for key 1 at offset 0, behind the rendered part: it
    // runs at once, after the controller, before the note off at 200.
    EXPECT_EQ(rig.handledKeys(), (std::vector<uint8_t>{7, 1, 9}));
    EXPECT_EQ(rig.engine.getQueuedMidiEventCount(), 0);
}

TEST(GROVOVoiceManagedDSP, NotesPlayAndEveryVoiceEndsAfterItsRelease)
{
    EngineRig rig;
    rig.engine.sound = true;
    rig.engine.setPolyphony(4);
    for (uint8_t key = 60; key < 66; ++key)
        rig.queue(key - 60, TarnMidiEvent::noteOn, key);
    rig.process(512);
    EXPECT_EQ(rig.engine.getActiveVoiceCount(), 4);
    EXPECT_EQ(rig.engine.notesSkipped, 0);
    float peak = 0.0f;
    for (float s : rig.buffers.channel(0))
        peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.01f);

    for (uint8_t key = 60; key < 66; ++key)
        rig.queue(0, TarnMidiEvent::noteOff, key);
    for (int block = 0; block < 20 && rig.engine.getActiveVoiceCount() > 0; ++block)
        rig.process(512);
    EXPECT_EQ(rig.engine.getActiveVoiceCount(), 0);
    EXPECT_EQ(rig.pool.getActiveVoiceCount(), 0);
}

// plume-sanitize: address
#include "framework/midi/MidiEvents.h"
#include "framework/midi/MidiEventsAggregator.h"
#include "framework/midi/MidiEventsProcessor.h"
#include "framework/midi/MidiEventsScheduler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Vuvazi;

namespace
{
/** Writes every typed call as text. */
class RecordingProcessor : public MidiEventsProcessor
{
public:
    // One line of text per call, in the order the calls arrive.
    std::vector<std::string> calls;

    void noteOn(std::int8_t ch, std::uint8_t note, std::uint8_t vel) override
    {
        log("noteOn", ch, note, vel);
    }
    void noteOff(std::int8_t ch, std::uint8_t note, std::uint8_t vel) override
    {
        log("noteOff", ch, note, vel);
    }
    void allNotesOff(std::int8_t ch) override { log("allNotesOff", ch); }
    void programChange(std::int8_t ch, std::uint8_t program) override { log("programChange", ch, program); }
    void modWheel(std::int8_t ch, float v) override { logValue("modWheel", ch, v); }
    void sustain(std::int8_t ch, bool down) override { log("sustain", ch, down ? 1 : 0); }
    void volume(std::int8_t ch, float v) override { logValue("volume", ch, v); }
    void pan(std::int8_t ch, float v) override { logValue("pan", ch, v); }
    void pitchBend(std::int8_t ch, float v) override { logValue("pitchBend", ch, v); }
    void polyPressure(std::int8_t ch, std::uint8_t note, std::uint8_t p) override
    {
        log("polyPressure", ch, note, p);
    }
    void channelPressure(std::int8_t ch, std::uint8_t p) override { log("channelPressure", ch, p); }

private:
    // -1 marks an absent argument. Data bytes are never negative, so a zero is still written, as
    // in "noteOff 3 60 0".
    void log(const char* name, int ch, int a = -1, int b = -1)
    {
        std::string text = std::string(name) + " " + std::to_string(ch);
        if (a >= 0) text += " " + std::to_string(a);
        if (b >= 0) text += " " + std::to_string(b);
        calls.push_back(text);
    }
    void logValue(const char* name, int ch, float v)
    {
        char buffer[64];
        // Nine significant digits tell any two different float values apart, so comparing the
        // texts is as strict as comparing the numbers.
        std::snprintf(buffer, sizeof buffer, "%s %d %.9g", name, ch, v);
        calls.push_back(buffer);
    }
};

// The format must stay the same as in logValue, because the two results are compared as text.
std::string expectedValue(const char* name, int ch, float v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s %d %.9g", name, ch, v);
    return buffer;
}

TEST(MidiEventsProcessorTest, DecodesMessagesIntoTypedCalls)
{
    struct Case
    {
        std::uint8_t bytes[4];
        std::string expected; // empty: ignored
    };
    // A note on with velocity 0 arrives as a note off. A bend joins two 7-bit halves, low one
    // first: 1 and 64 make 1 + 64 * 128 = 8193, divided by 16383. The centre, 8192, must give
    // exactly 0.5, whereas plain division would give about 0.50003. Sustain switches between 63
    // and 64, and controllers 120 and 123 both end the notes.
    const Case cases[] = {
        {{0x90, 60, 100, 0}, "noteOn 0 60 100"},
        {{0x93, 60, 0, 0}, "noteOff 3 60 0"},
        {{0x8F, 61, 40, 0}, "noteOff 15 61 40"},
        {{0x90, 0xBC, 0xE4, 0}, "noteOn 0 60 100"}, // data bytes masked to 7 bits
        {{0xA1, 62, 70, 0}, "polyPressure 1 62 70"},
        {{0xC2, 5, 0, 0}, "programChange 2 5"},
        {{0xD4, 90, 0, 0}, "channelPressure 4 90"},
        {{0xE0, 0, 64, 0}, expectedValue("pitchBend", 0, 0.5f)},
        {{0xE0, 127, 127, 0}, expectedValue("pitchBend", 0, 1.0f)},
        {{0xE0, 0, 0, 0}, expectedValue("pitchBend", 0, 0.0f)},
        {{0xE5, 1, 64, 0}, expectedValue("pitchBend", 5, static_cast<float>(8193 / 16383.0))},
        {{0xB0, 1, 127, 0}, expectedValue("modWheel", 0, 1.0f)},
        {{0xB0, 7, 64, 0}, expectedValue("volume", 0, static_cast<float>(64 / 127.0))},
        {{0xB0, 10, 0, 0}, expectedValue("pan", 0, 0.0f)},
        {{0xB0, 64, 63, 0}, "sustain 0 0"},
        {{0xB0, 64, 64, 0}, "sustain 0 1"},
        {{0xB6, 120, 0, 0}, "allNotesOff 6"},
        {{0xB6, 123, 0, 0}, "allNotesOff 6"},
        {{0xB6, 121, 0, 0}, ""},
        {{0xF8, 0, 0, 0}, ""},
        {{0xF0, 1, 2, 0}, ""},
        {{0x40, 60, 100, 0}, ""}, // a running-status data byte in the status place
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.expected.empty() ? "ignored" : c.expected);
        // A new recorder for each message, so the comparison below also fails if one message leads
        // to two calls.
        RecordingProcessor processor;
        processor.processMidiMessage(c.bytes);
        if (c.expected.empty())
            EXPECT_TRUE(processor.calls.empty());
        else
            EXPECT_EQ(processor.calls, (std::vector<std::string>{c.expected}));
    }
}

// ---- Event records and blocks

TEST(MidiEventRecordTest, RecordsAreFilledCompletely)
{
    VstMidiEvent event;
    // Filling the record with a nonzero pattern first makes any field that the initialiser leaves
    // alone stand out.
    std::memset(&event, 0xAB, sizeof event);
    initVstMidiEvent(event, 0x91, 60, 100, 7, 33);
    EXPECT_EQ(event.type, kVstMidiType);
    EXPECT_EQ(event.byteSize, 32);
    // The size written into the record has to agree with the real size of the structure.
    EXPECT_EQ(sizeof(VstMidiEvent), 32u);
    EXPECT_EQ(event.deltaFrames, 33);
    EXPECT_EQ(event.flags, kMidiEventIsRealtime);
    EXPECT_EQ(event.noteLength, 0);
    EXPECT_EQ(event.noteOffset, 0);
    EXPECT_EQ(event.detune, 0);
    EXPECT_EQ(event.noteOffVelocity, 0);
    EXPECT_EQ(event.reserved1, 0);
    EXPECT_EQ(event.reserved2, 0);
    const std::uint8_t expected[4] = {0x91, 60, 100, 7};
    EXPECT_EQ(std::memcmp(event.midiData, expected, 4), 0);

    VstMidiEvent made;
    std::memset(&made, 0xAB, sizeof made);
    // This form takes four message bytes and places the event at the start of the block.
    makeVstMidiEvent(made, expected);
    EXPECT_EQ(made.deltaFrames, 0);
    EXPECT_EQ(std::memcmp(made.midiData, expected, 4), 0);
}

TEST(MidiEventRecordTest, BlocksHaveRoomForTheirEvents)
{
    struct Case
    {
        int count;
        std::size_t bytes;
    };
    // A block is the header plus one pointer per event. Counts 0 and 1 still take the full
    // structure, so that a VstEvents object fits in the block.
    const Case cases[] = {{16, offsetof(VstEvents, events) + 16 * sizeof(VstEvent*)},
                          {256, offsetof(VstEvents, events) + 256 * sizeof(VstEvent*)},
                          {0, sizeof(VstEvents)},
                          {1, sizeof(VstEvents)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(vstEventsBlockSize(c.count), c.bytes);
        VstEvents* block = nullptr;
        // The call sets the pointer through its argument, and the block starts with no events
        // whatever its room. It goes back through freeVstEvents below.
        allocateVstEvents(block, c.count);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->numEvents, 0);
        for (int i = 0; i < c.count; ++i)
            vstEventSlots(block)[i] = nullptr; // the whole room is writable
        freeVstEvents(block);
    }
    // With 8-byte pointers this is a 16-byte header plus 16 * 8 bytes.
    EXPECT_EQ(vstEventsBlockSize(16), 144u);
}

// ---- Merging

class MidiEventsAggregatorTest : public ::testing::Test
{
protected:
    // The sources refer to these arrays, so the records and the pointers must outlive the merge.
    // Each source has room for eight events.
    VstMidiEvent records[3][8];
    VstEvent* pointers[3][8];

    // Data byte 1 names the event: source * 10 + index, so 21 is the second event of source 2.
    // Positions are to be given in rising order, since the merge compares the front events of the
    // sources.
    void fill(int source, std::initializer_list<int> positions)
    {
        int i = 0;
        for (int position : positions)
        {
            initVstMidiEvent(records[source][i], 0x90, static_cast<std::uint8_t>(source * 10 + i), 1, 0,
                             position);
            pointers[source][i] = reinterpret_cast<VstEvent*>(&records[source][i]);
            ++i;
        }
        aggregator.getSource(source).setEvents(pointers[source], i);
    }

    // Takes events until the aggregator returns null and lists their names in the order they came
    // out. The aggregator is then at its end until rewind() or new events.
    std::vector<int> drain()
    {
        std::vector<int> order;
        while (VstEvent* event = aggregator.nextEvent())
            order.push_back(reinterpret_cast<VstMidiEvent*>(event)->midiData[1]);
        return order;
    }

    MidiEventsAggregator aggregator{3};
};

TEST_F(MidiEventsAggregatorTest, MergesInTimeOrderAndEqualPositionsFavourTheLaterSource)
{
    fill(0, {0, 10, 20});
    fill(1, {5, 10});
    fill(2, {10, 30});
    EXPECT_EQ(aggregator.getNumEvents(), 7);
    // Event 0 is at position 0 and 10 at position 5. Three events share position 10 and leave from
    // the highest source down: 20, 11, 1. Then come 2 at position 20 and 21 at position 30.
    EXPECT_EQ(drain(), (std::vector<int>{0, 10, 20, 11, 1, 2, 21}));
    EXPECT_EQ(aggregator.nextEvent(), nullptr);
    // Rewinding starts the same events again without setting the sources anew.
    aggregator.rewind();
    EXPECT_EQ(drain().size(), 7u);
}

TEST_F(MidiEventsAggregatorTest, NullPointerEndsASourceAndEmptySourcesAreSkipped)
{
    fill(0, {3, 4});
    // Changed after fill() has passed the array on, which works because the source reads the
    // caller's array and keeps no copy. Source 0 now ends after its first event, although its
    // count says two.
    pointers[0][1] = nullptr;
    fill(2, {1});
    VstEvents empty{};
    aggregator.getSource(1).setEvents(&empty);
    // Event 20 at position 1 comes before event 0 at position 3.
    EXPECT_EQ(drain(), (std::vector<int>{20, 0}));
    aggregator.getSource(0).clear();
    // The single event of source 2 is what remains.
    EXPECT_EQ(aggregator.getNumEvents(), 1);
}

// ---- Scheduling

std::vector<std::pair<int, int>> contents(MidiEventsScheduler& scheduler)
{
    std::vector<std::pair<int, int>> found; // (position, data 1)
    // Popping from a copy leaves the scheduler under test as it was, so its contents can be listed
    // before and after a step.
    MidiEventsScheduler copy = scheduler;
    VstMidiEvent* event = nullptr;
    while (copy.peekEvent(event))
    {
        // The event is read before popEvent gives up its slot.
        found.emplace_back(event->deltaFrames, event->midiData[1]);
        copy.popEvent();
    }
    return found;
}

TEST(MidiEventsSchedulerTest, KeepsTimeOrderAndSendingOrderAmongEqualPositions)
{
    MidiEventsScheduler scheduler(64);
    EXPECT_FALSE(scheduler.hasPendingEvents());
    // Numbers the sends from 1, which makes the sending order visible in the result: sends 2 and 3
    // share position 3 and must keep that order.
    int data = 1;
    for (int position : {5, 3, 3, 9})
        EXPECT_TRUE(scheduler.send(0x90, static_cast<std::uint8_t>(data++), 100, 0, position));
    EXPECT_EQ(contents(scheduler), (std::vector<std::pair<int, int>>{{3, 2}, {3, 3}, {5, 1}, {9, 4}}));
}

TEST(MidiEventsSchedulerTest, AdvanceTimeNeverGoesBelowZero)
{
    MidiEventsScheduler scheduler(64);
    scheduler.send(0x90, 1, 1, 0, 10);
    scheduler.send(0x90, 2, 1, 0, 100);
    scheduler.advanceTime(64);
    // 10 - 64 would be negative and becomes 0, so a late event is due at once. 100 - 64 leaves 36.
    EXPECT_EQ(contents(scheduler), (std::vector<std::pair<int, int>>{{0, 1}, {36, 2}}));
}

TEST(MidiEventsSchedulerTest, FullSchedulerRefusesAndStaysUnchangedAcrossTheRingEdge)
{
    MidiEventsScheduler scheduler(64);
    EXPECT_EQ(scheduler.getCapacity(), 64u);
    // Move the head away from slot 0 so insertion has to shift across the wrap.
    for (int i = 0; i < 10; ++i)
        scheduler.send(0x90, 0, 0, 0, 0);
    // The queue is empty again but its head has moved ten slots, so the 64 events that follow run
    // over the end of the ring.
    for (int i = 0; i < 10; ++i)
        scheduler.popEvent();
    // Positions fall from 200 to 137, so each new event belongs in front of those already queued,
    // and the insertion has to move the most.
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(scheduler.send(0x90, static_cast<std::uint8_t>(i), 0, 0, 200 - i));
    const auto before = contents(scheduler);
    // Position 0 would go to the very front. A full queue must refuse it before shifting anything,
    // or the contents would no longer match.
    EXPECT_FALSE(scheduler.send(0x90, 99, 0, 0, 0));
    EXPECT_EQ(contents(scheduler), before);
    ASSERT_EQ(before.size(), 64u);
    for (std::size_t i = 1; i < before.size(); ++i)
        EXPECT_LE(before[i - 1].first, before[i].first);

    // Six more pops than there are events: popping an empty queue must do nothing.
    for (int i = 0; i < 70; ++i)
        scheduler.popEvent();
    VstMidiEvent* event = nullptr;
    EXPECT_FALSE(scheduler.peekEvent(event));
    EXPECT_FALSE(scheduler.hasPendingEvents());
}

TEST(MidiEventsSchedulerTest, CapacityRoundsUpToAPowerOfTwo)
{
    // A request for 48 gets 64, and a request for 0 still gets one slot.
    EXPECT_EQ(MidiEventsScheduler(48).getCapacity(), 64u);
    EXPECT_EQ(MidiEventsScheduler(0).getCapacity(), 1u);
}
} // namespace

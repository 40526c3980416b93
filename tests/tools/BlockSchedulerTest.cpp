/*
 * Checks that a scheduler cuts a timed MIDI sequence into audio blocks without losing, repeating
 * or shifting an event. A helper plays a sequence through a fresh scheduler block by block and
 * turns each offset within a block into a sample counted from the start. The tests compare that
 * list with the times in the sequence, for several rates and block sizes, for events that share a
 * sample or lie before zero, and for a render that stops early.
 */
#include "tools/RenderHost/BlockScheduler.h"
#include "tools/RenderHost/Performance.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace RenderHost;

namespace
{
struct Delivered
{
    juce::int64 sample;
    juce::MidiMessage message;
};

std::vector<Delivered> deliverAll(const juce::MidiMessageSequence& events, double rate, int blockSize,
                                  juce::int64 total)
{
    BlockScheduler scheduler(events, rate);
    std::vector<Delivered> delivered;
    juce::MidiBuffer midi;
    for (juce::int64 start = 0; start < total; start += blockSize)
    {
        // The last block is cut to what is left: 402413 samples in blocks of 31 end with a block
        // of 2.
        const int count = int(std::min<juce::int64>(blockSize, total - start));
        midi.clear();
        scheduler.fillNextBlock(count, midi);
        for (const auto event : midi)
        {
            EXPECT_GE(event.samplePosition, 0);
            EXPECT_LT(event.samplePosition, count);
            delivered.push_back({start + event.samplePosition, event.getMessage()});
        }
        EXPECT_EQ(scheduler.getPosition(), start + count);
    }
    return delivered;
}
} // namespace

TEST(BlockSchedulerTest, EveryEventLandsOnceAtItsSampleWhateverTheBlockSize)
{
    const auto groove = makeDemoGroove();
    struct Case
    {
        double rate;
        int block;
    };
    for (const Case c :
         {Case{44100, 1}, Case{44100, 31}, Case{48000, 512}, Case{96000, 2048}, Case{48000, 100000}})
    {
        SCOPED_TRACE(juce::String(c.rate) + " Hz, block " + juce::String(c.block));
        // The extra second puts the end of the render past the last event, so a missing event is a
        // real loss and not a cut.
        const auto total = juce::int64(std::llround((groove.getLengthSeconds() + 1.0) * c.rate));
        const auto delivered = deliverAll(groove.events, c.rate, c.block, total);
        std::vector<std::pair<juce::int64, std::string>> expected, got;
        auto bytes = [](const juce::MidiMessage& m)
        { return std::string(reinterpret_cast<const char*>(m.getRawData()), size_t(m.getRawDataSize())); };
        // Times go to the nearest sample, halves upwards: 0.125 s at 44100 Hz is 5512.5 and
        // becomes 5513.
        for (const auto* holder : groove.events)
            expected.emplace_back(std::llround(holder->message.getTimeStamp() * c.rate),
                                  bytes(holder->message));
        for (size_t i = 0; i < delivered.size(); ++i)
        {
            got.emplace_back(delivered[i].sample, bytes(delivered[i].message));
            if (i > 0)
            {
                EXPECT_GE(delivered[i].sample, delivered[i - 1].sample);
            }
        }
        // Events that share a sample may come out in another order than the sequence holds them,
        // so both lists are sorted before they are compared. A lost or doubled event still shows,
        // and the loop above has already checked the order in time.
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected);
        BlockScheduler scheduler(groove.events, c.rate);
        EXPECT_EQ(scheduler.getLastEventSample(), juce::int64(std::llround(8.125 * c.rate)));
    }
}

TEST(BlockSchedulerTest, AtOneSampleANoteEndsBeforeItStartsAgainAndEarlyEventsPlayAtZero)
{
    juce::MidiMessageSequence events;
    // Added before the note-off of the same time, so sequence order alone would start the note and
    // end it at once.
    events.addEvent(juce::MidiMessage::noteOn(10, 42, juce::uint8(100)), 0.5);
    events.addEvent(juce::MidiMessage::noteOff(10, 42), 0.5); // the previous hat's end, added later
    events.addEvent(juce::MidiMessage::noteOn(10, 36, juce::uint8(100)), -1.0);
    const auto delivered = deliverAll(events, 1000.0, 64, 1000);
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[0].sample, 0);
    EXPECT_TRUE(delivered[1].message.isNoteOff());
    EXPECT_TRUE(delivered[2].message.isNoteOn());
    EXPECT_EQ(delivered[1].sample, 500);
    EXPECT_EQ(delivered[2].sample, 500);
}

TEST(BlockSchedulerTest, EventsBeyondTheRenderAreNotDelivered)
{
    const auto groove = makeDemoGroove();
    const auto delivered = deliverAll(groove.events, 48000.0, 512, 48000); // the first second only
    for (const auto& d : delivered)
        EXPECT_LT(d.sample, 48000);
    EXPECT_FALSE(delivered.empty());
    EXPECT_LT(int(delivered.size()), groove.events.getNumEvents());
}

// plume-sanitize: address
#include "tools/RenderHost/Performance.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace RenderHost;

TEST(PerformanceTest, DemoGroovePlaysEveryDrumOnTheGridAndEndsEachNote)
{
    const auto groove = makeDemoGroove(4);
    EXPECT_DOUBLE_EQ(groove.tempoBpm, 120.0);

    // A quarter of a beat at 120 bpm: 0.5 s / 4. Sixteen of them make a bar of 2 s.
    const double sixteenth = 0.125;
    std::set<int> notes;
    std::map<int, int> open;
    // Starting from zero also rules out a first event with a negative time.
    double previous = 0.0;
    for (const auto* holder : groove.events)
    {
        const auto& message = holder->message;
        SCOPED_TRACE(message.getDescription().toStdString());
        EXPECT_EQ(message.getChannel(), demoChannel);
        EXPECT_GE(message.getTimeStamp(), previous);
        previous = message.getTimeStamp();
        // Notes start on the grid; the synthesised hat's end halfway through a step.
        const double steps = message.getTimeStamp() / (message.isNoteOn() ? sixteenth : sixteenth / 2);
        // Note-ons are counted in sixteenths and note-offs in halves of one, so a hat that ends at
        // 0.0625 s counts as exactly 1 step. The tolerance only covers floating-point division.
        EXPECT_NEAR(steps, std::round(steps), 1e-9);
        if (message.isNoteOn())
        {
            notes.insert(message.getNoteNumber());
            EXPECT_GT(message.getVelocity(), 0);
            // Links each note-on to its note-off. A note without an end stops the test here,
            // before the pointer is used below.
            ASSERT_NE(holder->noteOffObject, nullptr);
            const double length = message.getNoteNumber() == DemoNotes::synthHat ? sixteenth / 2 : sixteenth;
            EXPECT_NEAR(holder->noteOffObject->message.getTimeStamp() - message.getTimeStamp(), length, 1e-9);
        }
    }
    const std::set<int> expected{DemoNotes::kick,   DemoNotes::snare,     DemoNotes::rim,
                                 DemoNotes::clap,   DemoNotes::closedHat, DemoNotes::openHat,
                                 DemoNotes::lowTom, DemoNotes::midTom,    DemoNotes::highTom,
                                 DemoNotes::crash,  DemoNotes::synthHat};
    // Comparing whole sets catches a drum that is never played as well as a note that belongs to
    // none of them.
    EXPECT_EQ(notes, expected);
    // Four bars of 2 s, then the closing hit and its sixteenth.
    EXPECT_DOUBLE_EQ(groove.getLengthSeconds(), 8.125);
    // Zero bars still give one: 2 s and the closing sixteenth of 0.125 s.
    EXPECT_DOUBLE_EQ(makeDemoGroove(0).getLengthSeconds(), 2.125);
    // The closing hits start a sixteenth before the end.
    EXPECT_DOUBLE_EQ(groove.getLastNoteOnSeconds(), 8.0);
    // With no note-on at all the result is negative, which keeps it apart from a note at time 0.
    EXPECT_LT(Performance{}.getLastNoteOnSeconds(), 0.0);
}

namespace
{
juce::MemoryBlock writeMidiFile(const std::vector<juce::MidiMessageSequence>& tracks, short ticksPerQuarter)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote(ticksPerQuarter);
    for (const auto& track : tracks)
        file.addTrack(track);
    juce::MemoryBlock data;
    juce::MemoryOutputStream out(data, false);
    file.writeTo(out);
    // The stream may grow the block beyond what has been written. Flushing trims it to the written
    // size before it is returned, while the stream still exists.
    out.flush();
    return data;
}

// Takes the message by value, so the caller's stays as it was. The time is in ticks, as a MIDI
// file being written needs it, not in seconds.
juce::MidiMessage at(juce::MidiMessage message, double ticks)
{
    message.setTimeStamp(ticks);
    return message;
}
} // namespace

TEST(PerformanceTest, MidiFileTracksMergeInSecondsThroughTheTempoMap)
{
    juce::MidiMessageSequence tempo;
    tempo.addEvent(at(juce::MidiMessage::tempoMetaEvent(500000), 0));    // 120 bpm
    tempo.addEvent(at(juce::MidiMessage::tempoMetaEvent(1000000), 960)); // 60 bpm from beat 2
    juce::MidiMessageSequence drums;
    drums.addEvent(at(juce::MidiMessage::noteOn(10, 36, juce::uint8(100)), 0));
    drums.addEvent(at(juce::MidiMessage::noteOff(10, 36), 240));
    drums.addEvent(at(juce::MidiMessage::noteOn(10, 38, juce::uint8(90)), 1920));
    drums.addEvent(at(juce::MidiMessage::noteOff(10, 38), 2160));
    // At 480 ticks per beat, tick 240 is half a beat or 0.25 s, and the tempo change at 960 falls
    // at 1 s. Tick 1920 is two slower beats later, at 3 s, and 2160 another half beat on, at 3.5
    // s.
    const auto data = writeMidiFile({tempo, drums}, 480);

    juce::MemoryInputStream in(data, false);
    Performance performance;
    juce::String error;
    ASSERT_TRUE(readMidiFile(in, performance, error)) << error;
    // The performance reports the tempo at the start; the later change to 60 bpm shows only in the
    // event times.
    EXPECT_DOUBLE_EQ(performance.tempoBpm, 120.0);
    ASSERT_EQ(performance.events.getNumEvents(), 4); // meta events left out
    EXPECT_NEAR(performance.events.getEventTime(0), 0.0, 1e-9);
    EXPECT_NEAR(performance.events.getEventTime(1), 0.25, 1e-9);
    // Two beats at 120 (1 s), then two at 60 (2 s).
    EXPECT_NEAR(performance.events.getEventTime(2), 3.0, 1e-9);
    EXPECT_NEAR(performance.getLengthSeconds(), 3.5, 1e-9);
}

TEST(PerformanceTest, MidiFileWithoutTempoPlaysAt120AndBadDataIsRefused)
{
    juce::MidiMessageSequence notes;
    notes.addEvent(at(juce::MidiMessage::noteOn(1, 60, juce::uint8(64)), 96));
    // At 96 ticks per beat the note at tick 96 is one beat in, which is 0.5 s at 120 bpm.
    const auto data = writeMidiFile({notes}, 96);
    {
        juce::MemoryInputStream in(data, false);
        Performance performance;
        juce::String error;
        ASSERT_TRUE(readMidiFile(in, performance, error)) << error;
        EXPECT_DOUBLE_EQ(performance.tempoBpm, 120.0);
        EXPECT_NEAR(performance.events.getEventTime(0), 0.5, 1e-9);
    }

    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // The first 14 bytes of a MIDI file are its whole header chunk: a 4-byte name, a 4-byte length
    // and 6 bytes of data. The third case is thus a valid header that announces a track which
    // never follows.
    const std::vector<Case> cases{
        {"empty", ""},
        {"text", "this is not a MIDI file at all"},
        {"header without tracks", std::string(static_cast<const char*>(data.getData()), 14)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::MemoryInputStream in(c.bytes.data(), c.bytes.size(), false);
        // Filled beforehand, so that a reader that clears or half fills its result before it fails
        // is noticed.
        Performance performance = makeDemoGroove();
        juce::String error;
        EXPECT_FALSE(readMidiFile(in, performance, error));
        EXPECT_TRUE(error.isNotEmpty());
        // A refused file leaves what was there.
        EXPECT_EQ(performance.events.getNumEvents(), makeDemoGroove().events.getNumEvents());
    }
}

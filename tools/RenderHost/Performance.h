#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace RenderHost
{
/** What the render plays: MIDI events with timestamps in seconds, sorted, and the tempo the
    play head reports. */
struct Performance
{
    juce::MidiMessageSequence events;
    double tempoBpm = 120.0;

    /** The time of the last event; 0 when there is none. */
    double getLengthSeconds() const;
    /** The time of the last note-on; negative when there is none. */
    double getLastNoteOnSeconds() const;
};

/** General MIDI drum notes the demo groove plays. */
namespace DemoNotes
{
constexpr int kick = 36;
constexpr int rim = 37;
constexpr int snare = 38;
constexpr int clap = 39;
constexpr int lowTom = 41;
constexpr int closedHat = 42;
constexpr int openHat = 46;
constexpr int midTom = 47;
constexpr int crash = 49;
constexpr int highTom = 50;
/** Not a General MIDI drum: the demo preset's synthesised hat, far above the kit's notes. */
constexpr int synthHat = 108;
} // namespace DemoNotes

/** MIDI channel of the demo groove (General MIDI drums). */
constexpr int demoChannel = 10;
constexpr double demoTempoBpm = 120.0;

/** The built-in groove: `bars` bars of 4/4 at 120 bpm on sixteenth notes (the last bar a tom
    fill), then a closing crash and kick. Every note lasts one sixteenth but the synthesised
    hat's, which last half of one. */
Performance makeDemoGroove(int bars = 4);

/** Reads a standard MIDI file: every track merged, meta events left out, timestamps in seconds
    through the file's tempo map; the tempo is the file's first (120 bpm when it has none).
    False with a reason when the data is not a MIDI file. */
bool readMidiFile(juce::InputStream& input, Performance& performance, juce::String& error);
} // namespace RenderHost

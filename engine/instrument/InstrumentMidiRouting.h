#pragma once

#include <cstdint>

namespace Reru
{
class ReruInstrument;

/** The instrument's input filter, applied to a copy of the message in place. A primary instance
    turns a note-on of velocity 0 into a note-off of velocity 127 and passes everything else. An
    instance that is not primary also drops note-ons and every control change except a sustain
    release, so held notes still end while it fades out. False drops the message. */
bool filterInstrumentMidi(bool primary, std::uint8_t* message);

/** The instrument's MIDI entry: the filter, then the MIDI players in rack order (any of them may
    consume the message), then the fan-out. */
void routeMidiMessage(ReruInstrument& instrument, const std::uint8_t* message);

/** The fan-out of one message: the instrument's own decoding, the layers (only the solo layer
    when there is one; a note-off also reaches every layer that still sounds), then the master
    effects and the global modulators that take MIDI and are not bypassed. */
void dispatchMidiMessage(ReruInstrument& instrument, const std::uint8_t* message);

/** The held-note counters of the instrument's note operations; the held count never goes below 0. */
void countNoteOn(ReruInstrument& instrument);
void countNoteOff(ReruInstrument& instrument);
void countAllNotesOff(ReruInstrument& instrument);
} // namespace Reru

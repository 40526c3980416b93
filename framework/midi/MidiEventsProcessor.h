#pragma once

#include <cstdint>

namespace Vuvazi
{
/** Receives raw MIDI messages and decodes them into typed calls; every typed call does nothing here. */
class MidiEventsProcessor
{
public:
    virtual ~MidiEventsProcessor() = default;

    /** Decodes one message (status, data 1, data 2, fourth byte); kinds other than channel voice
        messages are ignored. */
    virtual void processMidiMessage(const std::uint8_t* midiData);
    /** Maps controllers 1, 7, 10, 64, 120 and 123 onto their calls; ignores the others. */
    virtual void controlChange(std::int8_t channel, std::uint8_t controller, std::uint8_t value);

    virtual void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) {}
    virtual void noteOff(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) {}
    virtual void allNotesOff(std::int8_t channel) {}
    virtual void programChange(std::int8_t channel, std::uint8_t program) {}
    virtual void modWheel(std::int8_t channel, float value) {}
    virtual void sustain(std::int8_t channel, bool down) {}
    virtual void volume(std::int8_t channel, float value) {}
    virtual void pan(std::int8_t channel, float value) {}
    /** value 0..1, centre 0.5. */
    virtual void pitchBend(std::int8_t channel, float value) {}
    virtual void polyPressure(std::int8_t channel, std::uint8_t note, std::uint8_t pressure) {}
    virtual void channelPressure(std::int8_t channel, std::uint8_t pressure) {}
};
} // namespace Vuvazi

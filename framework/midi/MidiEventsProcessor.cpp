/*
 * Splits a raw message into kind, channel and data bytes and dispatches it to one virtual call.
 * Control changes take a second step through controlChange, which turns some controllers into
 * calls of their own, so a subclass that overrides controlChange replaces that mapping.
 */
#include "framework/midi/MidiEventsProcessor.h"

namespace Vuvazi
{
void MidiEventsProcessor::processMidiMessage(const std::uint8_t* midiData)
{
    if (midiData == nullptr) return;
    const std::uint8_t status = midiData[0];
    // The upper half of the status byte is the kind and the lower half the channel: 0x93 is kind 9
    // on channel 3.
    const int kind = status >> 4;
    const auto channel = static_cast<std::int8_t>(status & 0x0F);
    // Both data bytes are read whatever the kind, so midiData needs three readable bytes even for
    // a program change. The mask keeps values within 0..127, and so the scaled ones within 0..1.
    const std::uint8_t data1 = midiData[1] & 0x7F;
    const std::uint8_t data2 = midiData[2] & 0x7F;
    switch (kind)
    {
    case 0x8:
        noteOff(channel, data1, data2);
        break;
    case 0x9:
        // In MIDI a note on with velocity 0 means a note off.
        if (data2 == 0)
            noteOff(channel, data1, 0);
        else
            noteOn(channel, data1, data2);
        break;
    case 0xA:
        polyPressure(channel, data1, data2);
        break;
    case 0xB:
        controlChange(channel, data1, data2);
        break;
    case 0xC:
        programChange(channel, data1);
        break;
    case 0xD:
        channelPressure(channel, data1);
        break;
    case 0xE:
    {
        // Two divisors put the centre (8192) at exactly 0.5 and the top (16383) at exactly 1.0.
        const int v = data2 * 128 + data1;
        pitchBend(channel, static_cast<float>(v <= 8192 ? v / 16384.0 : v / 16383.0));
        break;
    }
    default:
        break;
    }
}

void MidiEventsProcessor::controlChange(std::int8_t channel, std::uint8_t controller, std::uint8_t value)
{
    switch (controller)
    {
    case 1:
        modWheel(channel, static_cast<float>(value / 127.0));
        break;
    case 7:
        volume(channel, static_cast<float>(value / 127.0));
        break;
    case 10:
        pan(channel, static_cast<float>(value / 127.0));
        break;
    case 64:
        // The pedal switches in the middle of the range: 63 is up, 64 is down.
        sustain(channel, value > 63);
        break;
    case 120:
    case 123:
        allNotesOff(channel);
        break;
    default:
        break;
    }
}
} // namespace Vuvazi

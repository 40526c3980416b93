/*
 * Carries one three-byte MIDI message from the instrument's entry to the modules that play it.
 * routeMidiMessage copies the message into a local VST event, so the filter and the MIDI players
 * work on the copy and not on the caller's bytes, and a false from either ends the message there.
 * What passes goes to dispatchMidiMessage, where the base processor decodes it before the layers,
 * effects and modulators receive it.
 */
#include "engine/instrument/InstrumentMidiRouting.h"

#include "engine/instrument/ReruInstrument.h"
#include "engine/layers/ReruLayer.h"
#include "engine/modules/InternalPluginRack.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

namespace Reru
{
namespace
{
constexpr std::uint8_t noteOffStatus = 0x80;
constexpr std::uint8_t noteOnStatus = 0x90;
constexpr std::uint8_t controlChangeStatus = 0xB0;
constexpr std::uint8_t sustainController = 64;
constexpr std::uint8_t releaseVelocity = 127;

bool isNoteOff(const std::uint8_t* message)
{
    const std::uint8_t kind = message[0] & 0xF0;
    return kind == noteOffStatus || (kind == noteOnStatus && message[2] == 0);
}

template <class Rack> void sendToMidiModules(Rack& rack, const std::uint8_t* message)
{
    rack.forEach(
        [message](ReruPlugin* module)
        {
            if (!module->isBypassed() && module->receivesMidi) module->processMidiMessage(message);
        });
}
} // namespace

bool filterInstrumentMidi(bool primary, std::uint8_t* message)
{
    const std::uint8_t kind = message[0] & 0xF0;
    if (kind == noteOnStatus)
    {
        if (message[2] == 0)
        {
            // The channel in the low four bits is kept: 93 3C 00 (hex) becomes 83 3C 7F.
            message[0] = static_cast<std::uint8_t>(noteOffStatus | (message[0] & 0x0F));
            message[2] = releaseVelocity;
            return true;
        }
        return primary;
    }
    // For an instance that is not primary, controller 64 passes with values 0 to 63 and is dropped
    // from 64 up, where it would press the pedal again.
    if (kind == controlChangeStatus && !primary) return message[1] == sustainController && message[2] < 64;
    return true;
}

void routeMidiMessage(ReruInstrument& instrument, const std::uint8_t* message)
{
    VstMidiEvent event{};
    event.type = kVstMidiType;
    event.byteSize = sizeof(VstMidiEvent);
    // Callers hand three-byte messages; the fourth byte of the event stays 0.
    for (int i = 0; i < 3; ++i)
        event.midiData[i] = static_cast<char>(message[i]);
    auto* data = reinterpret_cast<std::uint8_t*>(event.midiData);
    if (!filterInstrumentMidi(instrument.isPrimary.load(), data)) return;
    if (!instrument.midiPlayers.dispatchMidiEvent(&event, 0, nullptr)) return;
    dispatchMidiMessage(instrument, data);
}

void dispatchMidiMessage(ReruInstrument& instrument, const std::uint8_t* message)
{
    instrument.Vuvazi::MidiEventsProcessor::processMidiMessage(message);

    {
        // Held while the solo layer is in use: removeModuleByUid clears the pointer and then waits
        // for this count, so the layer cannot be destroyed in the middle of the call.
        const Vuvazi::ScopedReader soloReaders(instrument.soloLayerReaders);
        if (ReruLayer* solo = instrument.soloLayer.load())
        {
            solo->processMidiEvent(message);
        }
        else
        {
            const bool noteOff = isNoteOff(message);
            const bool anySolo = instrument.soloCount.load() != 0;
            instrument.layers.forEach(
                [&](ReruLayer* layer)
                {
                    const bool playing =
                        layer->isEnabled() && !layer->isBypassed() && (!anySolo || layer->isSolo());
                    // Voices may outlast the moment their layer is disabled, bypassed or left out
                    // of a solo; without its note-off such a voice would miss its release.
                    if (playing || (noteOff && layer->getNumActiveVoices() > 0))
                        layer->processMidiEvent(message);
                });
        }
    }

    sendToMidiModules(instrument.effects, message);
    sendToMidiModules(instrument.modulators, message);
}

void countNoteOn(ReruInstrument& instrument)
{
    ++instrument.heldNotes;
    ++instrument.noteOnCount;
}

void countNoteOff(ReruInstrument& instrument)
{
    if (instrument.heldNotes > 0) --instrument.heldNotes;
}

void countAllNotesOff(ReruInstrument& instrument)
{
    instrument.heldNotes = 0;
}
} // namespace Reru

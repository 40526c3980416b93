#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Duzar::Ruzave
{
/** The library's MIDI message as the patch hands it to its parts: 20 bytes, copied whole wherever
    it is queued. vqDSP::handleMidiMessage receives a pointer to its first byte. */
struct TarnMidiEvent
{
    /** The kind lives in the upper four bits of byte 0. */
    static constexpr uint8_t kindMask = 0xF0;
    static constexpr uint8_t noteOn = 0x10;
    static constexpr uint8_t noteOff = 0x20;
    static constexpr uint8_t pitchBend = 0x30;
    static constexpr uint8_t controller = 0x40;
    static constexpr uint8_t channelPressure = 0x50;
    static constexpr uint8_t polyPressure = 0x60;
    /** An engine's own choke of its sounding notes. */
    static constexpr uint8_t choke = 0x70;
    /** MIDI's all-sound-off (120) and all-notes-off (123) controllers, which end every note. */
    static constexpr bool endsAllNotes(uint8_t controllerNumber)
    {
        return controllerNumber == 120 || controllerNumber == 123;
    }

    uint8_t kind = 0;
    /** Key, controller number or, for pitch bend, the upward range in semitones. */
    uint8_t key = 0;
    /** Velocity, value or, for pitch bend, the downward range in semitones. */
    uint8_t value = 0;
    uint8_t reserved = 0;
    /** Samples to wait; 0 or less means now. */
    int32_t delay = 0;
    /** −1 … 1. */
    float bend = 0.0f;
    float semitoneOffset = 0.0f;
    float gain = 0.0f;

    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }
    /** A note-on's whole-semitone key offset: the patch writes it as an int32 into the bytes that
        carry a pitch event's bend. */
    int32_t noteKeyOffset() const
    {
        int32_t semitones;
        std::memcpy(&semitones, bytes() + 8, sizeof semitones);
        return semitones;
    }
    uint8_t kindOf() const { return uint8_t(kind & kindMask); }

    /** A copy of the first size bytes of a message; the rest stays zero. */
    static TarnMidiEvent fromBytes(const uint8_t* message, size_t size = sizeof(TarnMidiEvent))
    {
        TarnMidiEvent event;
        if (message != nullptr) std::memcpy(&event, message, size < sizeof event ? size : sizeof event);
        return event;
    }
};

static_assert(sizeof(TarnMidiEvent) == 20, "the message is exchanged as 20 bytes");
static_assert(offsetof(TarnMidiEvent, delay) == 4 && offsetof(TarnMidiEvent, bend) == 8 &&
                  offsetof(TarnMidiEvent, semitoneOffset) == 12 && offsetof(TarnMidiEvent, gain) == 16,
              "fields sit at the byte positions receivers read");
} // namespace Duzar::Ruzave

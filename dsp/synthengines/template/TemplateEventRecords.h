#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The leading bytes of a 20-byte TarnMidiEvent as the template engines queue them, one record
// type per ring. Little-endian and packed by natural alignment; the asserts hold the layout.
namespace Duzar::Ruzave
{
static_assert(std::endian::native == std::endian::little, "records are copied byte for byte from events");

struct TarnNoteOn
{
    uint8_t status = 0; ///< 0x1X note on, 0x20 note off
    uint8_t key = 0;
    uint8_t velocity = 0;
    /** A unison voice writes its engine voice's unison index here. */
    uint8_t spare = 0;
    /** The engine's event serial when the note was queued. */
    int32_t serial = 0;
    /** Semitones added to the key. */
    int32_t keyOffset = 0;
    float tuningOffset = 0.0f;
    float gain = 0.0f;
};

struct TarnPitch
{
    uint8_t status = 0;
    uint8_t bendUpRange = 0;
    uint8_t bendDownRange = 0;
    uint8_t spare = 0;
    int32_t time = 0;
    /** −1 … +1. */
    float bend = 0.0f;
    float keytrackedPitchOffset = 0.0f;
};

struct TarnMIDICC
{
    uint8_t status = 0;
    uint8_t controller = 0;
    uint8_t value = 0;
    uint8_t spare = 0;
    int32_t time = 0;
};

struct TarnAftertouch
{
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t spare = 0;
    int32_t time = 0;
};

struct TarnKeyPressure
{
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t spare = 0;
    int32_t time = 0;
};

static_assert(sizeof(TarnNoteOn) == 20 && offsetof(TarnNoteOn, serial) == 4 &&
              offsetof(TarnNoteOn, keyOffset) == 8 && offsetof(TarnNoteOn, tuningOffset) == 12 &&
              offsetof(TarnNoteOn, gain) == 16);
static_assert(sizeof(TarnPitch) == 16 && offsetof(TarnPitch, time) == 4 && offsetof(TarnPitch, bend) == 8 &&
              offsetof(TarnPitch, keytrackedPitchOffset) == 12);
static_assert(sizeof(TarnMIDICC) == 8 && offsetof(TarnMIDICC, time) == 4);
static_assert(sizeof(TarnAftertouch) == 8 && sizeof(TarnKeyPressure) == 8);

/** A record copied from the leading bytes of an event. */
template <class T> T recordFromBytes(const void* bytes)
{
    T record;
    std::memcpy(static_cast<void*>(&record), bytes, sizeof record);
    return record;
}
} // namespace Duzar::Ruzave

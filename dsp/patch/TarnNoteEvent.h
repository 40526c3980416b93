#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Duzar::Ruzave
{
/** The note-event record a patch hands its parts through handleMidiMessage, built on the stack
    for each delivery. Its first 20 bytes are the library's MIDI message (TarnMidiEvent): kind and
    data bytes, the delay in samples (always 0, the patch delivers at once), then three words whose
    meaning depends on the kind. The two bend ranges and the note id follow, where engines that
    read only the library's message never look. */
struct TarnNoteEvent
{
    static constexpr uint8_t noteOn = 0x10;
    static constexpr uint8_t noteOff = 0x20;
    static constexpr uint8_t globalBend = 0x30;
    static constexpr uint8_t controller = 0x40;
    static constexpr uint8_t channelPressure = 0x50;
    static constexpr uint8_t polyPressure = 0x60;
    static constexpr uint8_t noteBend = 0xC0;
    static constexpr uint8_t noteExpression = 0xF0;
    /** Subtypes of a per-note expression. */
    static constexpr uint8_t expressionPressure = 0;
    static constexpr uint8_t expressionTimbre = 1;

    uint8_t kind = 0;
    /** Key, controller, pressure, upward bend range or expression subtype. */
    uint8_t data1 = 0;
    /** Velocity, value, pressure, downward bend range or the note of an expression. */
    uint8_t data2 = 0;
    uint8_t data3 = 0;
    /** Samples to wait before the event applies. */
    int32_t delay = 0;
    /** Transpose (integer semitones) of a note-on; bend (−1 … 1) of a global bend; the value
        (0 … 1) of an expression. Read with the accessors below. */
    uint32_t word1 = 0;
    /** The fine pitch offset (semitones, float) of a global bend. */
    uint32_t word2 = 0;
    /** The gain of a note-on (key × velocity range) or the bend of a per-note bend. */
    float word3 = 0.0f;
    /** The bend ranges of a per-note bend, in semitones. */
    uint8_t rangeUp = 0;
    uint8_t rangeDown = 0;
    uint8_t unused[2] = {};
    int32_t noteId = 0;

    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }

    int32_t intWord1() const { return load<int32_t>(word1); }
    float floatWord1() const { return load<float>(word1); }
    float floatWord2() const { return load<float>(word2); }
    void setWord1(int32_t v) { word1 = store(v); }
    void setWord1(float v) { word1 = store(v); }
    void setWord2(int32_t v) { word2 = store(v); }
    void setWord2(float v) { word2 = store(v); }

    /** A copy of the first size bytes of a record; the rest stays zero. */
    static TarnNoteEvent fromBytes(const uint8_t* record, size_t size = sizeof(TarnNoteEvent))
    {
        TarnNoteEvent event;
        if (record != nullptr) std::memcpy(&event, record, size < sizeof event ? size : sizeof event);
        return event;
    }

private:
    template <class T> static T load(uint32_t bits)
    {
        T v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    template <class T> static uint32_t store(T v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits;
    }
};

static_assert(sizeof(TarnNoteEvent) == 28, "the record is handed over as 28 bytes");
static_assert(offsetof(TarnNoteEvent, delay) == 4 && offsetof(TarnNoteEvent, word1) == 8 &&
                  offsetof(TarnNoteEvent, word2) == 12 && offsetof(TarnNoteEvent, word3) == 16 &&
                  offsetof(TarnNoteEvent, rangeUp) == 20 && offsetof(TarnNoteEvent, noteId) == 24,
              "receivers read the fields at these byte positions");
} // namespace Duzar::Ruzave

#pragma once

#include <array>
#include <cstdint>
#include <utility>

namespace Vuvazi
{
/** Wraps a MIDI processor (the instrument) and keeps the state of its keyboard: the last velocity
    of every held note, the set of held notes, the last note pressed and a changed flag that the
    on-screen keyboard reads and clears. */
template <class Processor> class KeyboardStateMidiProcessor : public Processor
{
public:
    template <class... Args>
    explicit KeyboardStateMidiProcessor(Args&&... args) : Processor(std::forward<Args>(args)...)
    {
    }

    void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override
    {
        if (note < 128)
        {
            velocities[note] = velocity;
            held[note / 64] |= std::uint64_t{1} << (note % 64);
            lastNote = note;
            changed = true;
        }
        Processor::noteOn(channel, note, velocity);
    }

    void noteOff(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override
    {
        if (note < 128)
        {
            velocities[note] = 0;
            held[note / 64] &= ~(std::uint64_t{1} << (note % 64));
            changed = true;
        }
        Processor::noteOff(channel, note, velocity);
    }

    void allNotesOff(std::int8_t channel) override
    {
        velocities.fill(0);
        held[0] = held[1] = 0;
        changed = true;
        Processor::allNotesOff(channel);
    }

    bool isNoteHeld(std::uint8_t note) const
    {
        return note < 128 && (held[note / 64] >> (note % 64) & 1u) != 0;
    }
    /** The velocity the note was pressed with; 0 once released. */
    std::uint8_t getNoteVelocity(std::uint8_t note) const { return note < 128 ? velocities[note] : 0; }
    std::int32_t getLastNote() const { return lastNote; }
    /** True once since the keyboard last changed. */
    bool takeChanged()
    {
        const bool was = changed;
        changed = false;
        return was;
    }
    bool hasChanged() const { return changed; }

    void setPitchWheelPosition(double position) { pitchWheelPosition = position; }
    double getPitchWheelPosition() const { return pitchWheelPosition; }
    void setModWheelPosition(double position) { modWheelPosition = position; }
    double getModWheelPosition() const { return modWheelPosition; }
    /** Stores a 7-bit controller value as value / 127. */
    void setExpressionValue(std::int32_t value) { expression = static_cast<double>(value) / 127.0; }
    double getExpressionValue() const { return expression; }

private:
    std::array<std::uint8_t, 128> velocities{};
    std::uint64_t held[2] = {0, 0};
    std::int32_t lastNote = -1;
    bool changed = false;
    double pitchWheelPosition = 0.0;
    double modWheelPosition = 0.0;
    double expression = 0.0;
};
} // namespace Vuvazi

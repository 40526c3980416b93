#pragma once

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace Vuvazi
{
/** Something MIDI messages can be sent to. */
class IMidiEventsGenerator
{
public:
    virtual ~IMidiEventsGenerator() = default;
    /** Answers false when the message was dropped. */
    virtual bool send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint8_t data3,
                      std::int32_t deltaFrames) = 0;
};

/** Collects MIDI sent on the message thread and hands it to the audio thread once per block. Two lists,
    each with its own records: the list handed out stays untouched until the next swap. */
class MidiEventsGenerator : public IMidiEventsGenerator
{
public:
    explicit MidiEventsGenerator(std::uint32_t capacity);
    ~MidiEventsGenerator() override;
    MidiEventsGenerator(const MidiEventsGenerator&) = delete;
    MidiEventsGenerator& operator=(const MidiEventsGenerator&) = delete;

    /** Message thread: appends a real-time MIDI event to the list being filled; false when it is full. */
    bool send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint8_t data3,
              std::int32_t deltaFrames) override;

    /** Audio thread, once per block: hands out what was sent since the last swap (valid until the next
        swap) and starts an empty list. */
    VstEvents* swap();

    std::uint32_t getCapacity() const { return capacity; }
    /** Events dropped because the list being filled was full. */
    std::uint64_t getDroppedCount() const { return dropped.load(std::memory_order_relaxed); }

private:
    const std::uint32_t capacity;
    // The list being filled (high half) and how many events it holds (low half), changed as one.
    std::atomic<std::uint64_t> state{0};
    std::unique_ptr<VstMidiEvent[]> pool;
    VstEvents* lists[2] = {nullptr, nullptr};
    std::atomic<std::uint64_t> dropped{0};
};

/** The default MIDI channel of requests that give channel 255. */
constexpr std::uint8_t defaultMidiChannel = 0;

/** Sends a note on (channel 255: the default channel) at position 0; nothing for a null generator. */
void sendNoteOnRequest(IMidiEventsGenerator* generator, std::uint8_t note, std::uint8_t velocity,
                       std::uint8_t channel);
void sendControlChangeRequest(IMidiEventsGenerator* generator, std::uint8_t controller, std::uint8_t value,
                              std::uint8_t channel);
/** value 0..1, 0.5 the centre. */
void sendPitchBendRequest(IMidiEventsGenerator* generator, float value, std::uint8_t channel);
} // namespace Vuvazi

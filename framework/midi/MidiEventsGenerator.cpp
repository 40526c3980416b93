/*
 * Passes MIDI from a sending thread to the audio thread without a lock, using two preallocated
 * lists and one atomic word that holds both the index of the list being filled and its count. send
 * writes a record just past the count and then publishes it by raising the count. swap flips the
 * index and clears the count in one exchange, then hands out the list that was being filled. The
 * request functions build channel messages at position 0 and pass them to send.
 */
#include "framework/midi/MidiEventsGenerator.h"

#include "framework/midi/MidiEvents.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace Vuvazi
{
namespace
{
constexpr std::uint64_t countMask = 0xFFFFFFFFull;

// count must fit the low 32 bits, or it would spill into the index: list 1 with 3 events is
// 0x100000003.
std::uint64_t packState(std::uint64_t current, std::uint64_t count)
{
    return (current << 32) | count;
}

// Channels other than 255 keep their low four bits, so 16 becomes 0 and the kind in the upper half
// of the status byte stays intact.
std::uint8_t channelBits(std::uint8_t channel)
{
    return static_cast<std::uint8_t>((channel == 255 ? defaultMidiChannel : channel) & 0x0F);
}
} // namespace

MidiEventsGenerator::MidiEventsGenerator(std::uint32_t capacity)
    : capacity(capacity), pool(new VstMidiEvent[2 * static_cast<std::size_t>(capacity)]())
{
    for (int list = 0; list < 2; ++list)
    {
        allocateVstEvents(lists[list], static_cast<int>(capacity));
        if (lists[list] == nullptr) throw std::bad_alloc();
        // List k always points at its own half of the pool, so only the count ever changes.
        VstEvent** slots = vstEventSlots(lists[list]);
        for (std::uint32_t i = 0; i < capacity; ++i)
            slots[i] = reinterpret_cast<VstEvent*>(&pool[list * capacity + i]);
    }
}

MidiEventsGenerator::~MidiEventsGenerator()
{
    freeVstEvents(lists[0]);
    freeVstEvents(lists[1]);
}

bool MidiEventsGenerator::send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                               std::uint8_t data3, std::int32_t deltaFrames)
{
    std::uint64_t observed = state.load(std::memory_order_acquire);
    for (;;)
    {
        const std::uint64_t current = observed >> 32;
        const std::uint64_t count = observed & countMask;
        if (count >= capacity)
        {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        // The record lies beyond the count the audio thread may have taken, so nobody reads it yet.
        initVstMidiEvent(pool[current * capacity + count], status, data1, data2, data3, deltaFrames);
        // A failed exchange reloads observed, so the next round checks the capacity again and
        // rewrites the record into whichever list is current by then.
        if (state.compare_exchange_weak(observed, packState(current, count + 1), std::memory_order_acq_rel,
                                        std::memory_order_acquire))
            return true;
    }
}

VstEvents* MidiEventsGenerator::swap()
{
    std::uint64_t observed = state.load(std::memory_order_acquire);
    while (!state.compare_exchange_weak(observed, packState(1 - (observed >> 32), 0),
                                        std::memory_order_acq_rel, std::memory_order_acquire))
    {
    }
    // After the successful exchange observed still holds the replaced state: the list that was
    // being filled and its final count. Until now that count existed only in state, so it is
    // copied into the block here.
    VstEvents* filled = lists[observed >> 32];
    filled->numEvents = static_cast<int>(observed & countMask);
    return filled;
}

void sendNoteOnRequest(IMidiEventsGenerator* generator, std::uint8_t note, std::uint8_t velocity,
                       std::uint8_t channel)
{
    if (generator != nullptr)
        generator->send(static_cast<std::uint8_t>(0x90 | channelBits(channel)), note, velocity, 0, 0);
}

void sendControlChangeRequest(IMidiEventsGenerator* generator, std::uint8_t controller, std::uint8_t value,
                              std::uint8_t channel)
{
    if (generator != nullptr)
        generator->send(static_cast<std::uint8_t>(0xB0 | channelBits(channel)), controller, value, 0, 0);
}

void sendPitchBendRequest(IMidiEventsGenerator* generator, float value, std::uint8_t channel)
{
    if (generator == nullptr) return;
    // NaN and values outside 0..1 would make the conversion undefined.
    const double scaled = std::isnan(value) ? 8192.0 : std::clamp(value * 16384.0, 0.0, 16383.0);
    // 0.5 gives 8192, the centre; 1.0 would give 16384, which needs a fifteenth bit, so it is held
    // at 16383.
    const int v = static_cast<int>(scaled);
    // The low seven bits go first, then the high seven: 8192 is sent as 0 and 64.
    generator->send(static_cast<std::uint8_t>(0xE0 | channelBits(channel)),
                    static_cast<std::uint8_t>(v & 0x7F), static_cast<std::uint8_t>(v >> 7), 0, 0);
}
} // namespace Vuvazi

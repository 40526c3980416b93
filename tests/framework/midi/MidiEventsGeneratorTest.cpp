// plume-sanitize: thread address
#include "framework/midi/MidiEventsGenerator.h"
#include "framework/midi/MidiEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Vuvazi;

namespace
{
// The slots hold generic event pointers, and the cast is valid because the generator's sends store
// MIDI records. The index must be below numEvents. The reference points into the generator's list
// and lasts no longer than that list's contents.
const VstMidiEvent& midiAt(const VstEvents* list, int index)
{
    return *reinterpret_cast<const VstMidiEvent*>(vstEventSlots(list)[index]);
}

TEST(MidiEventsGeneratorTest, ListHoldsItsCapacityAndDropsTheRest)
{
    MidiEventsGenerator generator(256);
    int accepted = 0;
    // The frame position carries the full send number, while the note wraps at 128 to stay a 7-bit
    // data byte.
    for (int i = 0; i < 300; ++i)
        accepted += generator.send(0x90, static_cast<std::uint8_t>(i & 0x7F), 100, 0, i) ? 1 : 0;
    EXPECT_EQ(accepted, 256);
    // 300 sends into 256 places leave 44 refused, and each refusal is counted.
    EXPECT_EQ(generator.getDroppedCount(), 44u);

    VstEvents* block = generator.swap();
    ASSERT_EQ(block->numEvents, 256);
    for (int i = 0; i < 256; ++i)
    {
        const auto& event = midiAt(block, i);
        ASSERT_EQ(event.deltaFrames, i) << "the first 256 arrive, in the order sent";
        ASSERT_EQ(event.type, kVstMidiType);
        ASSERT_EQ(event.byteSize, 32);
        ASSERT_EQ(event.flags, kMidiEventIsRealtime);
    }
    // The second swap hands out the other list, which has received nothing.
    EXPECT_EQ(generator.swap()->numEvents, 0);
}

TEST(MidiEventsGeneratorTest, SendsAfterASwapLeaveTheHandedOutListAlone)
{
    MidiEventsGenerator generator(4);
    generator.send(0x90, 60, 100, 0, 1);
    generator.send(0x90, 61, 100, 0, 2);
    const VstEvents* handedOut = generator.swap();
    // Four sends fit although two events are still in the handed-out list, so the capacity of 4
    // applies to each list separately.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(generator.send(0x80, 70, 0, 0, 50 + i));
    // Checked after the new sends, since a write into the wrong list would show up here.
    ASSERT_EQ(handedOut->numEvents, 2);
    EXPECT_EQ(midiAt(handedOut, 0).midiData[1], 60);
    EXPECT_EQ(midiAt(handedOut, 1).midiData[1], 61);
    EXPECT_EQ(midiAt(handedOut, 1).deltaFrames, 2);

    const VstEvents* next = generator.swap();
    EXPECT_NE(next, handedOut);
    EXPECT_EQ(next->numEvents, 4);
    // The third swap returns the first list again. A list is therefore stable only until the next
    // swap, after which new sends are written into it.
    EXPECT_EQ(generator.swap(), handedOut) << "two lists, used in turn";
}

TEST(MidiEventsGeneratorTest, RequestsBuildTheirMessages)
{
    struct Case
    {
        const char* name;
        // Lambdas without captures convert to this plain function pointer.
        void (*request)(IMidiEventsGenerator*);
        std::uint8_t expected[3];
    };
    // Channel 255 selects the default, which appears as channel 0 in the status byte. A bend is a
    // 14-bit number sent low seven bits first: 1.0 gives 16383, or 0x7F 0x7F, and 0.5 gives 8192,
    // or 0x00 0x40. Values outside 0 to 1 are clamped.
    const Case cases[] = {
        {"note on, default channel",
         [](IMidiEventsGenerator* g) { sendNoteOnRequest(g, 60, 100, 255); },
         {0x90, 60, 100}},
        {"note on, channel 9",
         [](IMidiEventsGenerator* g) { sendNoteOnRequest(g, 36, 1, 9); },
         {0x99, 36, 1}},
        {"controller",
         [](IMidiEventsGenerator* g) { sendControlChangeRequest(g, 74, 12, 2); },
         {0xB2, 74, 12}},
        {"bend top", [](IMidiEventsGenerator* g) { sendPitchBendRequest(g, 1.0f, 255); }, {0xE0, 0x7F, 0x7F}},
        {"bend bottom", [](IMidiEventsGenerator* g) { sendPitchBendRequest(g, 0.0f, 0); }, {0xE0, 0, 0}},
        {"bend centre", [](IMidiEventsGenerator* g) { sendPitchBendRequest(g, 0.5f, 1); }, {0xE1, 0, 0x40}},
        {"bend beyond the top",
         [](IMidiEventsGenerator* g) { sendPitchBendRequest(g, 3.0f, 0); },
         {0xE0, 0x7F, 0x7F}},
        {"bend below the bottom",
         [](IMidiEventsGenerator* g) { sendPitchBendRequest(g, -2.0f, 0); },
         {0xE0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh generator for each case, so that exactly one event is expected.
        MidiEventsGenerator generator(8);
        c.request(&generator);
        const VstEvents* block = generator.swap();
        ASSERT_EQ(block->numEvents, 1);
        const auto& event = midiAt(block, 0);
        EXPECT_EQ(event.midiData[0], c.expected[0]);
        EXPECT_EQ(event.midiData[1], c.expected[1]);
        EXPECT_EQ(event.midiData[2], c.expected[2]);
        EXPECT_EQ(event.midiData[3], 0);
        EXPECT_EQ(event.deltaFrames, 0);
    }
    sendNoteOnRequest(nullptr, 60, 100, 0); // no generator: nothing
}

TEST(MidiEventsGeneratorTest, SendingRacesSwappingWithoutLossOrTornEvents)
{
    // The message thread sends numbered events while the audio thread swaps as fast as it can; every
    // event either arrives whole, once and in order, or is counted as dropped.
    MidiEventsGenerator generator(32);
    constexpr int total = 200000;
    std::atomic<bool> sending{true};
    // The audio thread alone touches this vector and the flag below until join(), which makes both
    // readable here without a lock.
    std::vector<int> received;
    // Room for each possible event up front, so the swapping loop never stops to reallocate.
    received.reserve(total);
    bool intact = true;

    std::thread audio(
        [&]
        {
            auto take = [&]
            {
                const VstEvents* block = generator.swap();
                for (int i = 0; i < block->numEvents; ++i)
                {
                    const auto& event = midiAt(block, i);
                    const int n = event.deltaFrames;
                    // The data bytes repeat 14 bits of the number in the frame position: 300 gives
                    // 44 and 2, as 2 * 128 + 44. A record mixed from two sends would disagree with
                    // itself.
                    intact = intact && event.byteSize == 32 && event.midiData[0] == 0x90 &&
                             event.midiData[1] == (n & 0x7F) && event.midiData[2] == ((n >> 7) & 0x7F);
                    received.push_back(n);
                }
            };
            while (sending.load(std::memory_order_acquire))
                take();
            // Events sent after the last swap in the loop are still waiting. Having seen the flag
            // cleared, this thread also sees the sends made before it, so one more swap collects
            // the rest.
            take();
        });
    for (int n = 0; n < total; ++n)
        generator.send(0x90, static_cast<std::uint8_t>(n & 0x7F), static_cast<std::uint8_t>((n >> 7) & 0x7F),
                       0, n);
    sending.store(false, std::memory_order_release);
    audio.join();

    EXPECT_TRUE(intact);
    EXPECT_EQ(received.size() + generator.getDroppedCount(), static_cast<std::size_t>(total));
    // Strictly rising numbers exclude duplicates and reordering. Gaps are allowed, because dropped
    // events leave them.
    for (std::size_t i = 1; i < received.size(); ++i)
        ASSERT_LT(received[i - 1], received[i]);
}
} // namespace

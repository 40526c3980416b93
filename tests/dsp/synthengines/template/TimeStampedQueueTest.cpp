// plume-sanitize: thread
#include "dsp/synthengines/template/TimeStampedQueue.h"
#include "dsp/synthengines/template/TemplateEventRecords.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using Ring = TimeStampedQueue<TarnMIDICC, 128>;

// One dispatched record: which block it came out in, at which frame of that block, and the value
// byte that identifies it.
struct Dispatched
{
    int64_t block;
    int32_t frame;
    uint8_t value;
};

/** A ring whose handler records each record's value with the block and frame it arrived at. */
struct RingRig
{
    // The handler captures this and reads block and frame when a record is dispatched, not when it
    // is pushed. A rig must therefore stay where it was built, since a copy's ring would still
    // write into the first rig.
    RingRig() : ring([this](const TarnMIDICC& c) { seen.push_back({block, frame, c.value}); }) {}
    bool push(int32_t stamp, uint8_t value)
    {
        TarnMIDICC c;
        c.status = 0x40;
        c.value = value;
        return ring.push(stamp, c);
    }
    /** What a block of frames does to one ring: dispatch every record stamped inside it, then
        shift the rest. */
    void runBlock(int32_t frames)
    {
        // An empty or disabled ring answers 16777216 here, which is above the block sizes used, so
        // the loop also ends once the last record has gone.
        while (ring.nextTimestamp() < frames)
        {
            // The handler stores this frame, so it has to be read before dispatchNext takes the
            // record off the ring.
            frame = ring.nextTimestamp();
            ring.dispatchNext();
        }
        // What is left belongs to later blocks. Taking the block's length off makes those stamps
        // relative to the next block's first frame.
        ring.shiftTimestamps(frames);
        ++block;
    }

    Ring ring;
    std::vector<Dispatched> seen;
    int64_t block = 0;
    int32_t frame = 0;
};

TEST(TimeStampedQueue, RingCases)
{
    struct Case
    {
        std::string name;
        void (*run)(RingRig&);
    };
    const Case cases[] = {
        {"127 pending, the 128th dropped, the rest unchanged",
         [](RingRig& r)
         {
             for (int i = 0; i < 127; ++i)
                 EXPECT_TRUE(r.push(i, uint8_t(i)));
             // Stamp 500 and value 200 match none of the accepted records, so a ring that
             // overwrote a slot instead of refusing would show it below.
             EXPECT_FALSE(r.push(500, 200));
             EXPECT_EQ(r.ring.pendingCount(), 127u);
             // 1000 frames lie beyond stamp 500 too: had the refused record been kept, it would
             // come out as a 128th entry.
             r.runBlock(1000);
             ASSERT_EQ(r.seen.size(), 127u);
             for (int i = 0; i < 127; ++i)
             {
                 EXPECT_EQ(r.seen[size_t(i)].value, i);
                 EXPECT_EQ(r.seen[size_t(i)].frame, i);
             }
         }},
        {"empty and disabled rings report nothing pending",
         [](RingRig& r)
         {
             EXPECT_EQ(r.ring.nextTimestamp(), 16777216);
             EXPECT_FALSE(r.ring.hasPending());
             r.push(3, 1);
             r.ring.setEnabled(false);
             // The record pushed above is still stored, yet a disabled ring hides it, so a
             // dispatch loop like runBlock's would not reach it.
             EXPECT_EQ(r.ring.nextTimestamp(), 16777216);
         }},
        {"700 in 256-frame blocks arrives in block 3 at 188",
         [](RingRig& r)
         {
             r.push(700, 7);
             for (int b = 0; b < 3; ++b)
                 r.runBlock(256);
             ASSERT_EQ(r.seen.size(), 1u);
             // Blocks count from 0. 700 shifts to 444 and then to 188, which is the first value
             // below 256, so the record leaves in the third block, index 2.
             EXPECT_EQ(r.seen[0].block, 2);
             EXPECT_EQ(r.seen[0].frame, 188);
         }},
        {"300, 310, 320 shift to 44, 54, 64",
         [](RingRig& r)
         {
             r.push(300, 1);
             r.push(310, 2);
             r.push(320, 3);
             r.runBlock(256);
             // All three stamps are at or past 256, so the first block only shifts them.
             EXPECT_TRUE(r.seen.empty());
             r.runBlock(256);
             ASSERT_EQ(r.seen.size(), 3u);
             EXPECT_EQ(r.seen[0].frame, 44);
             EXPECT_EQ(r.seen[1].frame, 54);
             EXPECT_EQ(r.seen[2].frame, 64);
         }},
        {"clear drops everything and resets both indexes",
         [](RingRig& r)
         {
             for (int i = 0; i < 5; ++i)
                 r.push(i, 1);
             // Taking one record out first moves the read index as well as the write index off
             // zero, so clear has both to reset. It also leaves one entry in seen, which is why
             // the later record is looked up at index 1.
             r.ring.dispatchNext();
             r.ring.clear();
             EXPECT_FALSE(r.ring.hasPending());
             EXPECT_EQ(r.ring.getWriteIndex(), 0u);
             EXPECT_EQ(r.ring.getReadIndex(), 0u);
             r.push(9, 4);
             r.runBlock(256);
             ASSERT_EQ(r.seen.size(), 2u);
             EXPECT_EQ(r.seen[1].value, 4);
         }},
        {"a disabled ring takes nothing",
         [](RingRig& r)
         {
             r.ring.setEnabled(false);
             EXPECT_FALSE(r.push(1, 1));
             r.ring.setEnabled(true);
             // Enabling again shows that the refused record was not quietly stored while the ring
             // was off.
             EXPECT_FALSE(r.ring.hasPending());
         }},
        {"indexes wrap after many records",
         [](RingRig& r)
         {
             // Each record is dispatched before the next is pushed, so the ring never fills, while
             // 1000 pushes go round its 128 slots more than seven times.
             for (int i = 0; i < 1000; ++i)
             {
                 r.push(0, uint8_t(i & 127));
                 r.runBlock(1);
             }
             ASSERT_EQ(r.seen.size(), 1000u);
             // 999 less 7 * 128 is 103, the last value pushed.
             EXPECT_EQ(r.seen.back().value, 999 & 127);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case keeps indexes, block count and seen apart. A failed ASSERT
        // leaves only the case's own lambda, so the remaining cases still run.
        RingRig rig;
        c.run(rig);
    }
}

TEST(TimeStampedQueue, RecordsKeepTheirLayout)
{
    // Bytes 4 to 7 are the serial, lowest byte first, bytes 8 to 11 the key offset, and 12 to 15
    // the float 0x3F800000, which is 1.0. The last four are left zero. The expected values hold on
    // a little-endian machine.
    const uint8_t bytes[20] = {0x11, 60, 100, 3, 0x78, 0x56, 0x34, 0x12, 2, 0, 0, 0, 0, 0, 0x80, 0x3F};
    const TarnNoteOn n = recordFromBytes<TarnNoteOn>(bytes);
    EXPECT_EQ(n.key, 60);
    EXPECT_EQ(n.spare, 3);
    EXPECT_EQ(n.serial, 0x12345678);
    EXPECT_EQ(n.keyOffset, 2);
    EXPECT_EQ(n.tuningOffset, 1.0f);
}

// One thread queues while another dispatches and shifts: every record arrives once, in order,
// intact, and ThreadSanitizer sees the slot handed over before and after each index.
TEST(TimeStampedQueue, ProducerAndConsumerThreads)
{
    // Three fields derive from one number, so a record read while half written would disagree with
    // itself.
    struct Big
    {
        int32_t sequence = 0;
        int32_t check = 0;
        float payload[2] = {};
    };
    std::vector<int32_t> received;
    // The handler runs inside dispatchNext, on this thread only, so received and intact need no
    // lock. They are checked after the join.
    received.reserve(20000);
    bool intact = true;
    TimeStampedQueue<Big, 128> ring(
        [&](const Big& b)
        {
            received.push_back(b.sequence);
            intact = intact && b.check == ~b.sequence && b.payload[1] == float(b.sequence);
        });
    constexpr int32_t total = 20000;
    std::atomic<bool> done{false};
    std::thread producer(
        [&]
        {
            for (int32_t i = 0; i < total;)
            {
                Big b;
                b.sequence = i;
                b.check = ~i;
                b.payload[1] = float(i);
                // The number moves on only when the push is accepted. A full ring makes the
                // producer try the same record again, so refusals cost time but no records.
                if (ring.push(0, b))
                    ++i;
                else
                    std::this_thread::yield();
            }
            done.store(true);
        });
    // The order of the two tests matters. done is set after the last push, so once it reads true
    // hasPending can see whatever remains. Asked the other way round, the ring could look empty
    // just before the last push and done be set just after, ending the loop with a record left.
    while (!done.load() || ring.hasPending())
    {
        while (ring.nextTimestamp() < 64)
            ring.dispatchNext();
        // A shift by 0 leaves the stamps at 0 but still runs the shifting code while the other
        // thread pushes.
        ring.shiftTimestamps(0);
    }
    producer.join();
    ASSERT_EQ(received.size(), size_t(total));
    for (int32_t i = 0; i < total; ++i)
        ASSERT_EQ(received[size_t(i)], i);
    EXPECT_TRUE(intact);
}
} // namespace

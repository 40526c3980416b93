// plume-sanitize: thread address
// The ring of values any thread pushes and one thread pops: order, the full ring refused, many
// laps round the slots, concurrent producers, and a large ring that holds no memory until used.
#include "framework/threads/LockFreeQueue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Vuvazi::LockFreeQueue;

struct Message
{
    int producer = 0;
    int index = 0;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLUME_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLUME_SANITIZED 1
#endif
#endif

#ifndef PLUME_SANITIZED
/** The process's resident bytes, from /proc. */
long residentBytes()
{
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}
#endif
} // namespace

TEST(LockFreeQueue, KeepsOrderRefusesAFullRingAndGoesRoundManyLaps)
{
    for (const std::uint32_t capacity : {2u, 3u, 8u, 1000u})
    {
        SCOPED_TRACE(capacity);
        LockFreeQueue<int> ring(capacity);
        EXPECT_EQ(ring.getCapacity(), capacity);
        int next = 0, expected = 0, value = -1;
        EXPECT_FALSE(ring.pop(value));
        // Fill, drain part, refill: over eleven laps every slot is used many times.
        for (int round = 0; round < 11; ++round)
        {
            while (ring.push(next))
                ++next;
            EXPECT_EQ(ring.size(), capacity - 1);
            for (std::uint32_t i = 0; i < (capacity + 1) / 2; ++i)
            {
                ASSERT_TRUE(ring.pop(value));
                EXPECT_EQ(value, expected++);
            }
        }
        while (ring.pop(value))
            EXPECT_EQ(value, expected++);
        EXPECT_EQ(expected, next);
        EXPECT_TRUE(ring.isEmpty());
    }
}

TEST(LockFreeQueue, ConcurrentProducersEachArriveInTheirOwnOrder)
{
    constexpr int producers = 4;
    constexpr int perProducer = 20000;
    LockFreeQueue<Message> ring(64);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back(
            [&ring, p]
            {
                for (int i = 0; i < perProducer; ++i)
                    while (!ring.push({p, i}))
                        std::this_thread::yield();
            });
    std::vector<int> nextOf(producers, 0);
    int received = 0;
    Message message;
    while (received < producers * perProducer)
    {
        if (!ring.pop(message))
        {
            std::this_thread::yield();
            continue;
        }
        ASSERT_GE(message.producer, 0);
        ASSERT_LT(message.producer, producers);
        ASSERT_EQ(message.index, nextOf[static_cast<std::size_t>(message.producer)]++);
        ++received;
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(ring.isEmpty());
}

#ifndef PLUME_SANITIZED
TEST(LockFreeQueue, ALargeRingHoldsNoMemoryUntilItsSlotsAreUsed)
{
    // 2^18 slots of 16 bytes, 4 MiB, made after an unused ring of that size has gone (as when an
    // instance follows one that has): an allocator that hands the freed block out again must zero
    // it, and so fault it in (glibc does once a larger freed block has raised its mapping
    // threshold).
    // Through a volatile pointer, so that the compiler keeps the pair.
    void* volatile larger = std::malloc(std::size_t(8) << 20);
    std::free(larger);
    {
        LockFreeQueue<void*> unused(1u << 18);
    }
    const long before = residentBytes();
    LockFreeQueue<void*> ring(1u << 18);
    int anything = 0;
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(ring.push(&anything));
    void* value = nullptr;
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(ring.pop(value));
    const long grown = residentBytes() - before;
    EXPECT_LT(grown, 1l << 20) << grown << " bytes became resident";
}
#endif

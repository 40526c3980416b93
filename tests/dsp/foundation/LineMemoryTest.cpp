#include "dsp/foundation/LineMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLUME_LINE_MEMORY_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLUME_LINE_MEMORY_OWN_ALLOCATOR 0
#endif
#endif
#ifndef PLUME_LINE_MEMORY_OWN_ALLOCATOR
#define PLUME_LINE_MEMORY_OWN_ALLOCATOR 1
#endif

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

using Duzar::Ruzave::LineMemory;

namespace
{
bool allZero(const LineMemory& m, size_t begin, size_t end)
{
    return std::all_of(m.data() + begin, m.data() + end, [](float x) { return x == 0.0f; });
}

void fill(LineMemory& m, size_t begin, size_t end, float value)
{
    std::fill(m.data() + begin, m.data() + end, value);
}
} // namespace

TEST(LineMemory, ReadsAsZeroOnEveryAllocationEvenOfMemoryUsedBefore)
{
    // Small sizes come from the heap, large ones straight from the system; sizes freed and taken
    // again get memory another line has written.
    for (size_t n : {size_t(1), size_t(1000), size_t(1) << 20})
    {
        SCOPED_TRACE(n);
        for (int round = 0; round < 3; ++round)
        {
            LineMemory m;
            m.allocate(n);
            ASSERT_EQ(m.size(), n);
            ASSERT_NE(m.data(), nullptr);
            EXPECT_TRUE(allZero(m, 0, n));
            fill(m, 0, n, 1.0f);
            m.allocate(n + 1); // a new size: new memory, zero throughout
            EXPECT_TRUE(allZero(m, 0, n + 1));
            fill(m, 0, n + 1, 2.0f);
        }
    }
    LineMemory none;
    none.allocate(0);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.data(), nullptr);
}

#if defined(__linux__) && defined(__GLIBC__) && PLUME_LINE_MEMORY_OWN_ALLOCATOR
// The point of the type: a line that is never written costs no memory. Counts the page faults of
// allocating (and freeing) 64 MiB, which would take 16384 if the pages were written. (A
// sanitizer's allocator, or a memory checker's, keeps books of its own, so the count means nothing
// there.)
TEST(LineMemory, AllocatingTouchesNoPage)
{
    const size_t pages = (size_t(64) << 20) / size_t(sysconf(_SC_PAGESIZE));
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    {
        LineMemory m;
        m.allocate((size_t(64) << 20) / sizeof(float));
        m.clear();
    }
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(size_t(after.ru_minflt - before.ru_minflt), pages / 64);
}

// A line made after an unwritten one of the same size was freed, as an instance's lines after
// those of an instance that never played: an allocator that hands the freed block out again must
// zero it, and so fault in every page (glibc does once a freed block larger than its mapping
// threshold has raised that threshold). The line still takes untouched pages.
TEST(LineMemory, ALineMadeWhereAnUnwrittenOneWasFreedTouchesNoPageEither)
{
    const size_t bytes = size_t(2) << 20;
    const size_t pages = bytes / size_t(sysconf(_SC_PAGESIZE));
    // Through a volatile pointer, so that the compiler keeps the pair.
    void* volatile larger = std::malloc(2 * bytes);
    std::free(larger);
    for (int round = 0; round < 3; ++round)
    {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        {
            LineMemory unwritten;
            unwritten.allocate(bytes / sizeof(float));
        }
        {
            LineMemory m;
            m.allocate(bytes / sizeof(float));
        }
        getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(size_t(after.ru_minflt - before.ru_minflt), pages / 16) << "round " << round;
    }
}
#endif

TEST(LineMemory, ClearZeroesTheSpanOfTheWritesNoted)
{
    constexpr size_t n = 64;
    struct Case
    {
        const char* name;
        size_t start, places; ///< ring writes noted
        size_t begin, end;    ///< the span expected
    };
    const Case cases[] = {
        {"inside", 10, 5, 10, 15},  {"up to the end", 60, 4, 60, 64},
        {"wrapping", 62, 3, 0, 64}, {"more than the ring", 0, 65, 0, 64},
        {"nothing", 7, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LineMemory m;
        m.allocate(n);
        // Every place holds a sample, but only the noted writes count as written: clear() must
        // zero exactly their span and leave the rest alone.
        fill(m, 0, n, 1.0f);
        m.noteRingWrites(c.start, c.places);
        EXPECT_EQ(m.getWrittenBegin(), c.begin);
        EXPECT_EQ(m.getWrittenEnd(), c.end);
        m.clear();
        EXPECT_TRUE(allZero(m, c.begin, c.end));
        for (size_t i = 0; i < n; ++i)
        {
            if (i < c.begin || i >= c.end)
            {
                ASSERT_EQ(m[i], 1.0f) << i;
            }
        }
        EXPECT_EQ(m.getWrittenEnd(), 0u);
    }
}

TEST(LineMemory, SpansOfSeveralWritesJoinAndASecondClearWritesNothing)
{
    LineMemory m;
    m.allocate(100);
    m.noteWritten(40, 50);
    m.noteWritten(10, 20);
    m.noteWritten(45, 70);
    EXPECT_EQ(m.getWrittenBegin(), 10u);
    EXPECT_EQ(m.getWrittenEnd(), 70u);
    fill(m, 0, 100, 3.0f);
    m.clear();
    EXPECT_TRUE(allZero(m, 10, 70));
    EXPECT_EQ(m[9], 3.0f);
    EXPECT_EQ(m[70], 3.0f);
    // Nothing written since: clearing again, or allocating the same size, leaves every place.
    m.clear();
    const float* memory = m.data();
    m.allocate(100);
    EXPECT_EQ(m.data(), memory);
    EXPECT_EQ(m[9], 3.0f);
    // The same size with writes noted clears them.
    m.noteWritten(0, 5);
    m.allocate(100);
    EXPECT_TRUE(allZero(m, 0, 5));
    EXPECT_EQ(m[5], 3.0f);
}

TEST(LineMemory, MovingHandsTheMemoryAndItsWrittenSpanOver)
{
    LineMemory a;
    a.allocate(32);
    a[3] = 5.0f;
    a.noteWritten(3, 4);
    const float* memory = a.data();

    LineMemory b(std::move(a));
    EXPECT_EQ(b.data(), memory);
    EXPECT_EQ(b.size(), 32u);
    EXPECT_EQ(b.getWrittenBegin(), 3u);
    EXPECT_EQ(b.getWrittenEnd(), 4u);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.getWrittenEnd(), 0u);

    LineMemory c;
    c.allocate(8); // freed by the assignment
    c = std::move(b);
    EXPECT_EQ(c.data(), memory);
    EXPECT_TRUE(b.empty());
    c.clear();
    EXPECT_EQ(c[3], 0.0f);

    // A moved-from line is usable again.
    a.allocate(4);
    EXPECT_TRUE(allZero(a, 0, 4));
    c.release();
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c.getWrittenEnd(), 0u);
}

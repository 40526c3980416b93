// plume-sanitize: address
// The text builders when memory runs out at any allocation: the table and the name list give
// back every text they had made and the failure reaches the caller; no half-built table exists.
#include "dsp/synthengines/voicemanaged/common/ParameterNameList.h"
#include "dsp/synthengines/voicemanaged/common/SpecialParameterDisplay.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTable.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTypes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// The replaced operators pair malloc with free, which g++'s mismatch warning cannot see through.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace
{
// Per thread, so gtest's own threads (none here) or the runtime's could not trip the countdown.
thread_local long allocationsToFailAt = -1; ///< this thread's allocation number that fails; −1 none
thread_local long allocationsSoFar = 0;
thread_local long liveAllocations = 0;

void* allocate(std::size_t size)
{
    if (allocationsToFailAt >= 0 && allocationsSoFar++ == allocationsToFailAt) throw std::bad_alloc();
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    ++liveAllocations;
    return p;
}

void release(void* p)
{
    if (p == nullptr) return;
    --liveAllocations;
    std::free(p);
}

/** Counts the allocations that work makes, without failing any. */
template <typename Work> long allocationsOf(Work work)
{
    allocationsToFailAt = 1L << 40;
    allocationsSoFar = 0;
    work();
    const long count = allocationsSoFar;
    allocationsToFailAt = -1;
    return count;
}

/** Runs work with allocation n failing; true when the failure came out as std::bad_alloc. */
template <typename Work> bool failsAt(long n, Work work)
{
    allocationsToFailAt = n;
    allocationsSoFar = 0;
    bool threw = false;
    try
    {
        work();
    }
    catch (const std::bad_alloc&)
    {
        threw = true;
    }
    allocationsToFailAt = -1;
    return threw;
}
} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p);
}

namespace
{
using namespace Duzar::Ruzave;
using namespace Duzar::Ruzave::FM6;

TEST(FM6TextBuilders, TableGivesEverythingBackWhenAnyAllocationFails)
{
    parameterTypes(); // built at load; named here so that nothing below builds it
    auto build = [] { std::make_unique<FM6ParameterTable>(); };
    const long count = allocationsOf(build);
    // The table object, the name list's array and one allocation per numbered text.
    EXPECT_EQ(count, 1 + 1 + 944);
    for (long n = 0; n < count; ++n)
    {
        SCOPED_TRACE(n);
        const long liveBefore = liveAllocations;
        EXPECT_TRUE(failsAt(n, build));
        EXPECT_EQ(liveAllocations, liveBefore);
    }
    // After all that, a table builds whole.
    const auto table = std::make_unique<FM6ParameterTable>();
    EXPECT_STREQ(table->descriptors[701].name, "FX5 Enable");
    EXPECT_STREQ(table->descriptors[8].id, "8");
}

TEST(FM6TextBuilders, NameListKeepsWhatItHadWhenAnAddFails)
{
    ParameterNameList names;
    const char* first = names.addNumbered("Macro ", 1);
    // Allocation 0 is the new text, allocation 1 the grown array (one text fills it).
    for (long n : {0L, 1L})
    {
        SCOPED_TRACE(n);
        const long liveBefore = liveAllocations;
        EXPECT_TRUE(failsAt(n, [&] { names.addNumberedWithSuffix("LFO", 1, " Speed"); }));
        EXPECT_EQ(liveAllocations, liveBefore);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names.at(0), first);
        EXPECT_STREQ(first, "Macro 1");
    }
    EXPECT_STREQ(names.addDoubleNumbered("FM", 4, 4), "FM44");
    EXPECT_EQ(names.size(), 2u);
}

TEST(FM6TextBuilders, SpecialDisplayGivesBackItsWordsWhenOneFails)
{
    using TwoWords = SpecialParameterDisplay<vqParameterTypeSquared, 2, float, float, const char*>;
    auto build = []
    {
        std::make_unique<TwoWords>(std::array<float, 2>{0.0f, 1.0f}, std::array<const char*, 2>{"MIN", "OFF"},
                                   "%.2f", "ms", 10.0f, 5000.0f);
    };
    const long count = allocationsOf(build);
    EXPECT_EQ(count, 3);
    for (long n = 0; n < count; ++n)
    {
        SCOPED_TRACE(n);
        const long liveBefore = liveAllocations;
        EXPECT_TRUE(failsAt(n, build));
        EXPECT_EQ(liveAllocations, liveBefore);
    }
}
} // namespace

#include "tests/support/alloc/AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

// The replaced operators pair malloc with free, which g++'s mismatch warning cannot see through.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace
{
std::atomic<long> allocations{0};
thread_local long threadAllocations = 0;
// Bytes held, as the allocator counts them (malloc_usable_size, so a free needs no size), and
// the highest level since the last reset.
std::atomic<long> heldBytes{0};
std::atomic<long> heldAtReset{0};
std::atomic<long> peakHeld{0};

void noteAllocated(void* p)
{
    if (p == nullptr) return;
    const long now = heldBytes.fetch_add(long(malloc_usable_size(p)), std::memory_order_relaxed) +
                     long(malloc_usable_size(p));
    long seen = peakHeld.load(std::memory_order_relaxed);
    while (now > seen && !peakHeld.compare_exchange_weak(seen, now, std::memory_order_relaxed))
    {
    }
}

void freeCounted(void* p)
{
    if (p != nullptr) heldBytes.fetch_sub(long(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

void* countedAllocation(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    ++threadAllocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
    {
        noteAllocated(p);
        return p;
    }
    throw std::bad_alloc();
}
} // namespace

namespace TestSupport
{
long allocationCount()
{
    return allocations.load(std::memory_order_relaxed);
}

long allocationCountOnThisThread()
{
    return threadAllocations;
}

unsigned long peakAllocatedBytes()
{
    return static_cast<unsigned long>(
        std::max(0L, peakHeld.load(std::memory_order_relaxed) - heldAtReset.load()));
}

void resetPeakAllocatedBytes()
{
    const long now = heldBytes.load(std::memory_order_relaxed);
    heldAtReset.store(now);
    peakHeld.store(now, std::memory_order_relaxed);
}
} // namespace TestSupport

void* operator new(std::size_t size)
{
    return countedAllocation(size);
}
void* operator new[](std::size_t size)
{
    return countedAllocation(size);
}
// The nothrow forms too: left alone they come from the runtime (the address sanitizer's own under
// ASan), whose blocks the free above does not own.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    ++threadAllocations;
    void* p = std::malloc(size == 0 ? 1 : size);
    noteAllocated(p);
    return p;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void* p) noexcept
{
    freeCounted(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    freeCounted(p);
}
void operator delete[](void* p) noexcept
{
    freeCounted(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    freeCounted(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    freeCounted(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    freeCounted(p);
}

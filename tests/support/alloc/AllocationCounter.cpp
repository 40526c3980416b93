#include "tests/support/alloc/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The replaced operators pair malloc with free, which g++'s mismatch warning cannot see through.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace
{
std::atomic<long> allocations{0};
thread_local long threadAllocations = 0;
std::atomic<unsigned long> largest{0};

void noteSize(std::size_t size)
{
    unsigned long seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed))
    {
    }
}

void* countedAllocation(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    ++threadAllocations;
    noteSize(size);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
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

unsigned long largestAllocation()
{
    return largest.load(std::memory_order_relaxed);
}

void resetLargestAllocation()
{
    largest.store(0, std::memory_order_relaxed);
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
    noteSize(size);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

/*
 * Owns one block of zeroed pages and the span of it that has been written. Writers report their
 * writes through the note methods; clear() trusts that span alone, so a write that was not noted
 * survives it. Each path that drops or hands over the block also resets the size and span, which
 * keeps the three in step.
 */
#include "dsp/foundation/LineMemory.h"

#include "platform/os/ZeroedPages.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace Duzar::Ruzave
{
LineMemory::~LineMemory()
{
    Platform::releaseZeroedPages(floats, count * sizeof(float));
}

LineMemory::LineMemory(LineMemory&& other) noexcept
    : floats(std::exchange(other.floats, nullptr)), count(std::exchange(other.count, size_t(0))),
      writtenBegin(std::exchange(other.writtenBegin, size_t(0))),
      writtenEnd(std::exchange(other.writtenEnd, size_t(0)))
{
}

LineMemory& LineMemory::operator=(LineMemory&& other) noexcept
{
    if (this != &other)
    {
        Platform::releaseZeroedPages(floats, count * sizeof(float));
        floats = std::exchange(other.floats, nullptr);
        count = std::exchange(other.count, size_t(0));
        writtenBegin = std::exchange(other.writtenBegin, size_t(0));
        writtenEnd = std::exchange(other.writtenEnd, size_t(0));
    }
    return *this;
}

void LineMemory::allocate(size_t n)
{
    if (n == count)
    {
        clear();
        return;
    }
    // Released before the new request, so a throw below leaves an empty object, not one with a
    // stale size.
    release();
    if (n == 0) return;
    // Pages that read as zero and take memory only once written, even where the allocator
    // would have reused (and so zeroed and faulted in) a line an earlier instance freed.
    if (n > static_cast<size_t>(-1) / sizeof(float)) throw std::bad_alloc();
    void* memory = Platform::allocateZeroedPages(n * sizeof(float));
    if (memory == nullptr) throw std::bad_alloc();
    floats = static_cast<float*>(memory);
    count = n;
}

void LineMemory::release()
{
    Platform::releaseZeroedPages(floats, count * sizeof(float));
    floats = nullptr;
    count = 0;
    writtenBegin = writtenEnd = 0;
}

void LineMemory::clear()
{
    if (writtenEnd > writtenBegin) std::fill(floats + writtenBegin, floats + writtenEnd, 0.0f);
    // An end of 0 tells noteWritten() to start a new span. Noting 10 … 19 and 50 … 59 gives the
    // span 10 … 59, gap included.
    writtenBegin = writtenEnd = 0;
}
} // namespace Duzar::Ruzave

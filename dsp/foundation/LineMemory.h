#pragma once

#include <cstddef>

namespace Duzar::Ruzave
{
/** The samples of a delay or reverb line: floats that read as zero from allocation on, taken
    from the allocator without being written, so that a long line costs memory only where samples
    have been written. It keeps the span of places written since the memory was last zero (one
    span over every write noted; a ring that wraps covers it all), and clear() zeroes that span
    alone. Not copyable; a move hands the memory over and leaves the source empty. Allocation only
    in allocate(). */
class LineMemory
{
public:
    LineMemory() = default;
    ~LineMemory();
    LineMemory(LineMemory&& other) noexcept;
    LineMemory& operator=(LineMemory&& other) noexcept;
    LineMemory(const LineMemory&) = delete;
    LineMemory& operator=(const LineMemory&) = delete;

    /** n floats, all zero: new memory when n differs from the size (none for 0), else the same
        memory cleared. Throws std::bad_alloc when the allocator fails. */
    void allocate(size_t n);
    /** Frees the memory; the size is 0. */
    void release();
    /** Zeroes the places written since the memory was last zero. */
    void clear();

    float* data() { return floats; }
    const float* data() const { return floats; }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    float& operator[](size_t i) { return floats[i]; }
    const float& operator[](size_t i) const { return floats[i]; }

    /** Notes writes to the places begin … end − 1 (end at most the size). */
    void noteWritten(size_t begin, size_t end)
    {
        if (begin >= end) return;
        if (writtenEnd == 0)
        {
            writtenBegin = begin;
            writtenEnd = end;
            return;
        }
        if (begin < writtenBegin) writtenBegin = begin;
        if (end > writtenEnd) writtenEnd = end;
    }
    /** Notes places consecutive writes from start on, wrapping at the end of the memory. */
    void noteRingWrites(size_t start, size_t places)
    {
        if (start + places > count)
            noteWritten(0, count);
        else
            noteWritten(start, start + places);
    }
    /** The span clear() zeroes: writtenBegin() … writtenEnd() − 1, empty when both are 0. */
    size_t getWrittenBegin() const { return writtenBegin; }
    size_t getWrittenEnd() const { return writtenEnd; }

private:
    float* floats = nullptr;
    size_t count = 0;
    size_t writtenBegin = 0;
    size_t writtenEnd = 0;
};
} // namespace Duzar::Ruzave

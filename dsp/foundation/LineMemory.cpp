#include "dsp/foundation/LineMemory.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace Duzar::Ruzave
{
LineMemory::~LineMemory()
{
    std::free(floats);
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
        std::free(floats);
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
    release();
    if (n == 0) return;
    // calloc hands out fresh pages as they come from the system, which read as zero and take
    // memory only once written; memory it reuses it zeroes itself, so nothing is zeroed twice.
    void* memory = std::calloc(n, sizeof(float));
    if (memory == nullptr) throw std::bad_alloc();
    floats = static_cast<float*>(memory);
    count = n;
}

void LineMemory::release()
{
    std::free(floats);
    floats = nullptr;
    count = 0;
    writtenBegin = writtenEnd = 0;
}

void LineMemory::clear()
{
    if (writtenEnd > writtenBegin) std::fill(floats + writtenBegin, floats + writtenEnd, 0.0f);
    writtenBegin = writtenEnd = 0;
}
} // namespace Duzar::Ruzave

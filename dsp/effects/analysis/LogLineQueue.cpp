/*
 * Passes text lines through a ring governed by two running counters that are reduced to a slot
 * index only on access; their difference is the fill level. push() publishes a line by advancing
 * writeCount, and drain() frees a slot by advancing readCount after printing it.
 */
#include "dsp/effects/analysis/LogLineQueue.h"

#include "dsp/foundation/TarnLog.h"

namespace Duzar::Ruzave
{
bool LogLineQueue::push(const char* line)
{
    const uint32_t written = writeCount.load(std::memory_order_relaxed);
    // Unsigned subtraction keeps the fill level right when the counters overflow.
    if (written - readCount.load(std::memory_order_acquire) >= uint32_t(capacity))
    {
        droppedCount.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    char* slot = lines[written % uint32_t(capacity)];
    int32_t i = 0;
    if (line != nullptr)
        for (; i < lineSize - 1 && line[i] != '\0'; ++i)
            slot[i] = line[i];
    slot[i] = '\0';
    // Release order makes the text visible before the count that announces it.
    writeCount.store(written + 1, std::memory_order_release);
    return true;
}

int32_t LogLineQueue::drain()
{
    int32_t count = 0;
    uint32_t read = readCount.load(std::memory_order_relaxed);
    while (read != writeCount.load(std::memory_order_acquire))
    {
        tarnLog(tarnLogAlways, "%s", lines[read % uint32_t(capacity)]);
        ++read;
        readCount.store(read, std::memory_order_release);
        ++count;
    }
    return count;
}

int32_t LogLineQueue::pending() const
{
    return int32_t(writeCount.load(std::memory_order_acquire) - readCount.load(std::memory_order_acquire));
}
} // namespace Duzar::Ruzave

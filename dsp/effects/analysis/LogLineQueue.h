#pragma once

#include <atomic>
#include <cstdint>

namespace Duzar::Ruzave
{
/** Lines for the library's log, handed from the audio thread (one writer) to a thread that may
    print (one reader) through a fixed ring: the writer never allocates, prints or waits. A line
    that finds the ring full is dropped and counted. */
class LogLineQueue
{
public:
    static constexpr int32_t capacity = 16;
    /** The longest line kept, terminator included; longer lines are cut. */
    static constexpr int32_t lineSize = 48;

    /** Writer side: copies the line in; false (and one more drop counted) when the ring is full. */
    bool push(const char* line);
    /** Reader side: writes every queued line to the log at level 0, oldest first; answers how
        many were written. */
    int32_t drain();

    int32_t pending() const;
    /** Lines dropped since construction. */
    int64_t dropped() const { return droppedCount.load(std::memory_order_relaxed); }

private:
    char lines[capacity][lineSize] = {};
    std::atomic<uint32_t> writeCount{0};
    std::atomic<uint32_t> readCount{0};
    std::atomic<int64_t> droppedCount{0};
};
} // namespace Duzar::Ruzave

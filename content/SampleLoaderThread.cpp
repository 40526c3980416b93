/*
 * Records the queue capacity once, storing it before the started flag, so that a reader who sees
 * isStarted also sees the capacity.
 */
#include "content/SampleLoaderThread.h"

namespace Reru
{
void SampleLoaderThread::start(std::size_t queueSize)
{
    std::call_once(startOnce,
                   [&]
                   {
                       capacity.store(queueSize, std::memory_order_release);
                       started.store(true, std::memory_order_release);
                   });
}
} // namespace Reru

#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

namespace Reru
{
/** Process-wide registry of sample metadata (filled by the background loader). */
class SampleMetaDataRegistry
{
};

/** Process-wide registry of sample data held in memory (filled by the background loader). */
class InMemorySampleDataRegistry
{
};

/** The process-wide background sample loader. Constructing it starts nothing. */
class SampleLoaderThread
{
public:
    SampleLoaderThread() = default;
    ~SampleLoaderThread() = default;
    SampleLoaderThread(const SampleLoaderThread&) = delete;
    SampleLoaderThread& operator=(const SampleLoaderThread&) = delete;

    /** The first call fixes the request queue's capacity and starts the worker; later calls
        change nothing. */
    void start(std::size_t queueSize);
    bool isStarted() const { return started.load(std::memory_order_acquire); }
    std::size_t getQueueCapacity() const { return capacity.load(std::memory_order_acquire); }

private:
    std::once_flag startOnce;
    std::atomic<bool> started{false};
    std::atomic<std::size_t> capacity{0};
};
} // namespace Reru

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Reru
{
/** The process-wide background sample loader: one worker thread that runs load jobs in the order
    they were posted. Constructing it starts nothing. Never used from the audio thread. */
class SampleLoaderThread
{
public:
    using Job = std::function<void()>;

    SampleLoaderThread() = default;
    /** Lets the job under way finish, drops those still waiting, and joins the worker. */
    ~SampleLoaderThread();
    SampleLoaderThread(const SampleLoaderThread&) = delete;
    SampleLoaderThread& operator=(const SampleLoaderThread&) = delete;

    /** The first call fixes the capacity of the request queue and starts the worker; later calls
        change nothing. */
    void start(std::size_t queueSize);
    bool isStarted() const { return started.load(std::memory_order_acquire); }
    std::size_t getQueueCapacity() const { return capacity.load(std::memory_order_acquire); }

    /** Queues a job. Refused (false, counted, the job never runs) before start and while the
        queue is full. */
    bool post(Job job);
    /** Waits until every job posted before the call has run. Not from a job. */
    void waitUntilIdle();
    std::uint64_t getRefusedCount() const { return refused.load(std::memory_order_relaxed); }

private:
    void run();

    std::once_flag startOnce;
    std::atomic<bool> started{false};
    std::atomic<std::size_t> capacity{0};
    std::atomic<std::uint64_t> refused{0};

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Job> jobs;
    std::uint64_t posted = 0;
    std::uint64_t finished = 0;
    bool stopping = false;
    std::thread worker;
};
} // namespace Reru

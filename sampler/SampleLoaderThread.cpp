/*
 * Runs posted jobs one at a time on a single worker, fed by a deque under one mutex. The wake
 * condition tells the worker of a job or a stop, and idle tells waiters that a job has finished.
 * The posted and finished counts, kept under the same mutex, let a waiter know when its jobs are
 * through.
 */
#include "sampler/SampleLoaderThread.h"

namespace Reru
{
SampleLoaderThread::~SampleLoaderThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        jobs.clear();
    }
    wake.notify_all();
    // The worker is not joinable if start was never called.
    if (worker.joinable()) worker.join();
}

void SampleLoaderThread::start(std::size_t queueSize)
{
    std::call_once(startOnce,
                   [&]
                   {
                       // Stored before started, so a thread that sees started also sees the real
                       // capacity.
                       capacity.store(queueSize, std::memory_order_release);
                       worker = std::thread([this] { run(); });
                       started.store(true, std::memory_order_release);
                   });
}

bool SampleLoaderThread::post(Job job)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (isStarted() && !stopping && job && jobs.size() < getQueueCapacity())
        {
            jobs.push_back(std::move(job));
            ++posted;
            wake.notify_one();
            return true;
        }
    }
    refused.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void SampleLoaderThread::waitUntilIdle()
{
    std::unique_lock<std::mutex> lock(mutex);
    // Jobs posted later do not lengthen the wait.
    const std::uint64_t target = posted;
    idle.wait(lock, [&] { return finished >= target || stopping; });
}

void SampleLoaderThread::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
        wake.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (stopping) break;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        // Unlocked while the job runs, so other threads, and the job itself, can post.
        lock.unlock();
        try
        {
            job();
        }
        catch (...)
        {
            // A job that fails reports through its own result; the loader goes on.
        }
        // The job's captures go here, off the thread that posted it and never on the audio thread.
        job = nullptr;
        lock.lock();
        ++finished;
        idle.notify_all();
    }
    idle.notify_all();
}
} // namespace Reru

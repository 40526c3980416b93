// plume-sanitize: thread
#include "sampler/SampleLoaderThread.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

using Reru::SampleLoaderThread;

// Before start, a job is turned away and counted as refused. The second start changes nothing, so
// the capacity stays 3 and not 10.
TEST(SampleLoaderThreadTest, StartsOnceWithTheFirstQueueSize)
{
    SampleLoaderThread loader;
    EXPECT_FALSE(loader.isStarted());
    EXPECT_FALSE(loader.post([] {}));
    EXPECT_EQ(loader.getRefusedCount(), 1u);
    loader.start(3);
    loader.start(10);
    EXPECT_TRUE(loader.isStarted());
    EXPECT_EQ(loader.getQueueCapacity(), 3u);
}

TEST(SampleLoaderThreadTest, RunsJobsInOrderAndRefusesWhenFull)
{
    SampleLoaderThread loader;
    // The running job takes no place in the queue, so jobs 1 and 2 fit behind it and 3 is refused.
    loader.start(2);
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<int> order;
    const auto record = [&](int n)
    {
        return [&, n]
        {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(n);
        };
    };
    // The first job holds the worker, so that the queue behind it fills.
    ASSERT_TRUE(loader.post(
        [&]
        {
            started.set_value();
            released.wait();
        }));
    // Waits until the worker has taken the first job. Otherwise it could still fill one of the two
    // places, and job 2 might be refused.
    started.get_future().wait();
    EXPECT_TRUE(loader.post(record(1)));
    EXPECT_TRUE(loader.post(record(2)));
    EXPECT_FALSE(loader.post(record(3)));
    EXPECT_EQ(loader.getRefusedCount(), 1u);
    release.set_value();
    loader.waitUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // A refusal is not lasting: once the queue has drained, new jobs are accepted.
    EXPECT_TRUE(loader.post(record(4)));
    loader.waitUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 4}));
}

TEST(SampleLoaderThreadTest, AJobThatThrowsLeavesTheLoaderWorking)
{
    SampleLoaderThread loader;
    loader.start(4);
    // Set on the loader's thread and read after waitUntilIdle, so it needs no lock.
    bool ran = false;
    ASSERT_TRUE(loader.post([] { throw std::runtime_error("damaged file"); }));
    ASSERT_TRUE(loader.post([&] { ran = true; }));
    loader.waitUntilIdle();
    EXPECT_TRUE(ran);
}

// plume-sanitize: thread
#include "platform/os/MessageThread.h"
#include "platform/os/Display.h"

#include <gtest/gtest.h>

#include <thread>

TEST(MessageThread, TheLastRecordingThreadIsTheMessageThread)
{
    // Both flags start at the value their expectation rejects, so a worker whose body did not run
    // would fail the test.
    bool workerSawItself = false;
    bool workerSawMain = true;

    // This needs a process in which the current thread has not been recorded before.
    EXPECT_FALSE(Platform::isMessageThread());
    Platform::setMessageThread();
    EXPECT_TRUE(Platform::isMessageThread());

    std::thread worker(
        [&]
        {
            workerSawMain = Platform::isMessageThread();
            Platform::setMessageThread();
            workerSawItself = Platform::isMessageThread();
        });
    worker.join();

    EXPECT_FALSE(workerSawMain);
    EXPECT_TRUE(workerSawItself);
    EXPECT_FALSE(Platform::isMessageThread());
}

namespace
{
// Each thread has its own copy, so the worker setting it to true leaves the main thread at false
// and the one check answers differently per thread.
thread_local bool holdsToolkitLock = false;
bool toolkitCheck()
{
    return holdsToolkitLock;
}
} // namespace

TEST(MessageThread, AnInstalledCheckDecidesUntilItIsRemoved)
{
    Platform::setMessageThread();
    Platform::setMessageThreadCheck(&toolkitCheck);
    // This thread was recorded two lines above, yet the check returns false here and wins over the
    // recording.
    EXPECT_FALSE(Platform::isMessageThread());

    bool workerWithLock = false;
    std::thread worker(
        [&]
        {
            holdsToolkitLock = true;
            workerWithLock = Platform::isMessageThread();
        });
    worker.join();
    EXPECT_TRUE(workerWithLock);

    Platform::setMessageThreadCheck(nullptr);
    // Removing the check brings back the recorded thread without recording it again.
    EXPECT_TRUE(Platform::isMessageThread());
}

TEST(MainDisplaySize, UnknownUntilSetAndReadWholeAcrossThreads)
{
    EXPECT_FALSE(Platform::mainDisplaySize().isKnown());
    EXPECT_EQ(Platform::mainDisplaySize().width, 0);

    std::thread writer(
        []
        {
            // Both sides carry the same number, so a width from one write paired with a height
            // from another would show up as unequal.
            for (int i = 1; i <= 1000; ++i)
                Platform::setMainDisplaySize({i, i});
        });
    for (int i = 0; i < 1000; ++i)
    {
        const auto size = Platform::mainDisplaySize();
        ASSERT_EQ(size.width, size.height);
    }
    writer.join();
    EXPECT_EQ(Platform::mainDisplaySize().width, 1000);

    Platform::setMainDisplaySize({2560, -5});
    // The negative height is stored as 0 while the width is kept, and a size with a zero side does
    // not count as known.
    EXPECT_EQ(Platform::mainDisplaySize().width, 2560);
    EXPECT_EQ(Platform::mainDisplaySize().height, 0);
    EXPECT_FALSE(Platform::mainDisplaySize().isKnown());
}

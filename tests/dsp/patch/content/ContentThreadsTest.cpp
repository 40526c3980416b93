// plume-sanitize: thread
// Releases from other threads while the owner maintains and reloads: no release is lost, no
// item goes while held, and every unheld item goes in the end.
#include "dsp/patch/content/Content.h"

#include "tests/dsp/patch/content/ContentTestKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using ContentTests::floatSample;

constexpr int itemCount = 16;
constexpr int referencesPerItem = 300;

struct Cache
{
    Cache()
    {
        manager.setObserver(&observer);
        for (int i = 0; i < itemCount; ++i)
        {
            const std::string name = "/item" + std::to_string(i) + ".wav";
            items.push_back(manager.add(
                floatSample(name.c_str(), 1, std::vector<float>(4), 44100.0f).release(), true, true));
        }
    }
    int unloads() const
    {
        int n = 0;
        for (const auto& notice : observer.notices)
            n += notice.first == ContentObserver::unloaded ? 1 : 0;
        return n;
    }
    ContentTests::RecordingObserver observer;
    content manager;
    std::vector<TarnContentItem*> items;
};

TEST(ContentThreads, ReleasesDuringMaintenanceAreNeverLost)
{
    Cache cache;
    for (TarnContentItem* item : cache.items)
        for (int r = 1; r < referencesPerItem; ++r)
            item->addRef();
    std::atomic<bool> go{false}, done{false};
    std::thread voices(
        [&]
        {
            while (!go.load())
            {
            }
            for (int r = 0; r < referencesPerItem; ++r)
                for (TarnContentItem* item : cache.items)
                    item->release();
            done = true;
        });
    int passes = 0;
    do
    {
        go = true; // the voices start once maintenance is under way
        cache.manager.maintain();
        ++passes;
    } while (!done.load());
    voices.join();
    // Whatever the interleaving, five more passes see every item out.
    for (int p = 0; p < content::gracePasses + 1; ++p)
        cache.manager.maintain();
    EXPECT_EQ(cache.manager.getTotalBytes(), 0);
    EXPECT_EQ(cache.unloads(), itemCount);
    EXPECT_GT(passes, 0);
}

TEST(ContentThreads, ReloadsAndReleasesMeetOnTheCount)
{
    Cache cache;
    TarnContentItem* item = cache.items.front();
    const int64_t others = cache.manager.getTotalBytes() - item->getSize();
    for (int r = 0; r < referencesPerItem; ++r)
        item->addRef(); // the voices' references
    std::atomic<bool> go{false};
    std::thread voices(
        [&]
        {
            while (!go.load())
            {
            }
            for (int r = 0; r < referencesPerItem; ++r)
                item->release();
        });
    go = true;
    for (int r = 0; r < referencesPerItem; ++r)
    {
        ASSERT_EQ(cache.manager.load("/item0.wav", true, false), item);
        cache.manager.maintain();
    }
    voices.join();
    // The creator's reference and every reload's are held; none went astray.
    EXPECT_EQ(item->getReferenceCount(), 1 + referencesPerItem);
    for (int r = 0; r < 1 + referencesPerItem; ++r)
        item->release();
    for (int p = 0; p < content::gracePasses + 1; ++p)
        cache.manager.maintain();
    EXPECT_EQ(cache.manager.getTotalBytes(), others);
    EXPECT_EQ(cache.unloads(), 1);
}

TEST(ContentThreads, VoicesHandItemsBackThroughQueues)
{
    Cache cache;
    ContentQueue toVoices;
    for (int r = 0; r < referencesPerItem; ++r)
        for (TarnContentItem* item : cache.items)
        {
            item->addRef();
            toVoices.push(item);
        }
    // One thread takes the items off the queue and hands them to the manager's queue, which the
    // owner drains in its maintenance meanwhile.
    std::atomic<bool> done{false};
    std::thread voices(
        [&]
        {
            while (toVoices.pop(&cache.manager))
            {
            }
            done = true;
        });
    while (!done.load())
        cache.manager.maintain();
    voices.join();
    cache.manager.maintain();
    for (TarnContentItem* item : cache.items)
        EXPECT_EQ(item->getReferenceCount(), 1);
    for (TarnContentItem* item : cache.items)
        item->release();
    for (int p = 0; p < content::gracePasses + 1; ++p)
        cache.manager.maintain();
    EXPECT_EQ(cache.unloads(), itemCount);
}
} // namespace

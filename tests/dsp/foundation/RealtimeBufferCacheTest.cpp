// plume-sanitize: address
// plume-libs: plume_allocation_counter
#include "dsp/foundation/RealtimeBufferCache.h"

#include "dsp/foundation/TarnLog.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using Duzar::Ruzave::RealtimeBufferCache;
using BufferNode = RealtimeBufferCache::BufferNode;

TEST(RealtimeBufferCache, NodesLinkIntoBothChains)
{
    BufferNode first(16, nullptr);
    BufferNode* second = new BufferNode(32, &first);
    EXPECT_EQ(second->next, &first);
    EXPECT_EQ(second->nextFree, &first);
    EXPECT_EQ(second->length, 32);
    ASSERT_NE(second->samples, nullptr);
    second->samples[31] = 1.0f;
    delete second;

    BufferNode empty(-4, nullptr);
    EXPECT_EQ(empty.length, 0);
}

TEST(RealtimeBufferCache, FreesAChainOfAnyLengthAndLeavesTheHeadToItsOwner)
{
    // Far more nodes than a call per node could nest on the stack.
    BufferNode* tail = nullptr;
    for (int i = 0; i < 300000; ++i)
        tail = new BufferNode(4, tail);
    BufferNode* head = new BufferNode(8, tail);

    RealtimeBufferCache::freeBufferChain(head);
    EXPECT_EQ(head->samples, nullptr);
    EXPECT_EQ(head->next, nullptr);
    delete head;

    RealtimeBufferCache::freeBufferChain(nullptr);
}

namespace
{
std::vector<std::string> logged;

void recordLine(const char* message)
{
    logged.emplace_back(message);
}

/** A cache whose log lines are recorded (level 1 switched on) for the test's length. */
class ConfiguredCache : public ::testing::Test
{
protected:
    void SetUp() override
    {
        logged.clear();
        Duzar::Ruzave::setTarnLogSink(&recordLine);
        Duzar::Ruzave::setTarnLogLevel(Duzar::Ruzave::tarnLogObjectLife);
    }
    void TearDown() override
    {
        Duzar::Ruzave::setTarnLogLevel(0);
        Duzar::Ruzave::setTarnLogSink(nullptr);
    }

    /** Acquires until count buffers are out, returning them. */
    std::vector<BufferNode*> take(int count)
    {
        std::vector<BufferNode*> out;
        for (int i = 0; i < count; ++i)
            out.push_back(cache.acquire());
        return out;
    }

    RealtimeBufferCache cache;
};

TEST_F(ConfiguredCache, ConfigureAllocatesTheTargetOfBuffersOfTheSizeAndLogsIt)
{
    // 50 ms at 44.1 kHz, the physical-model engine's delay buffers.
    cache.configure(2205, 8);
    EXPECT_EQ(cache.getAllocated(), 8);
    EXPECT_EQ(cache.getFreeCount(), 8);
    EXPECT_FALSE(cache.hasPendingBatch());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "RealtimeBufferCache assigned 8 new buffers");

    std::set<float*> distinct;
    for (BufferNode* node : take(8))
    {
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->length, 2205);
        node->samples[0] = 1.0f;
        node->samples[2204] = 2.0f;
        distinct.insert(node->samples);
    }
    EXPECT_EQ(distinct.size(), 8u);
    EXPECT_EQ(cache.acquire(), nullptr);
}

TEST_F(ConfiguredCache, AcquiresWithFewFreeRaiseTheTargetAndRefillAllocatesTheDifference)
{
    cache.configure(64, 10);
    // 10 free: the first three acquires leave 9, 8 and 7 free without raising the target; each
    // later one finds 7 or fewer.
    auto held = take(3);
    EXPECT_EQ(cache.getTarget(), 10);
    auto more = take(4);
    EXPECT_EQ(cache.getTarget(), 14);
    EXPECT_EQ(cache.getFreeCount(), 3);

    // The recording sink allocates its copy of the line: count with the category off.
    Duzar::Ruzave::setTarnLogLevel(0);
    const long before = TestSupport::allocationCount();
    EXPECT_EQ(cache.refill(), 0);
    // One node and one sample array per new buffer.
    EXPECT_EQ(TestSupport::allocationCount() - before, 2 * 4);
    EXPECT_EQ(cache.getAllocated(), 14);
    EXPECT_EQ(cache.getFreeCount(), 7);

    // The pending batch is adopted only once the free list runs dry: 3 free, then 4 from it.
    std::set<BufferNode*> seen(held.begin(), held.end());
    seen.insert(more.begin(), more.end());
    for (BufferNode* node : take(7))
    {
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(seen.insert(node).second);
    }
    EXPECT_EQ(seen.size(), 14u);
    EXPECT_EQ(cache.acquire(), nullptr);

    for (BufferNode* node : seen)
        cache.recycle(node);
    EXPECT_EQ(cache.getFreeCount(), 14);
}

TEST_F(ConfiguredCache, RefillWithABatchPendingOrNothingMissingAllocatesNothing)
{
    cache.configure(32, 2);
    cache.reserve(5);
    EXPECT_EQ(cache.refill(), 0);
    EXPECT_TRUE(cache.hasPendingBatch());
    cache.reserve(9);

    logged.clear();
    const long before = TestSupport::allocationCount();
    EXPECT_EQ(cache.refill(), 5);
    cache.reserve(3); // never lowers the target
    EXPECT_EQ(cache.getTarget(), 9);
    EXPECT_EQ(TestSupport::allocationCount(), before);
    EXPECT_TRUE(logged.empty());

    // A lowered target on the same size keeps every buffer and a true count of free ones.
    cache.configure(32, 1);
    EXPECT_EQ(cache.getAllocated(), 5);
    EXPECT_EQ(cache.getFreeCount(), 5);
    EXPECT_EQ(take(5).size(), 5u);
    EXPECT_EQ(cache.acquire(), nullptr);
}

TEST_F(ConfiguredCache, AnEmptyOrUnsizedCacheGivesNull)
{
    EXPECT_EQ(cache.acquire(), nullptr);
    EXPECT_EQ(cache.refill(), 0); // no size: nothing allocated, and the cache has none
    cache.configure(0, 8);
    EXPECT_EQ(cache.getAllocated(), 0);
    EXPECT_EQ(cache.acquire(), nullptr);
    EXPECT_TRUE(logged.empty());

    // A new size frees the old buffers and starts again.
    cache.configure(16, 2);
    cache.configure(48, 3);
    EXPECT_EQ(cache.getAllocated(), 3);
    BufferNode* node = cache.acquire();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->length, 48);
}

TEST_F(ConfiguredCache, AcquireAndRecycleAllocateNothing)
{
    cache.configure(128, 8);
    BufferNode* nodes[12];
    const long start = TestSupport::allocationCountOnThisThread();
    for (int round = 0; round < 100; ++round)
    {
        for (auto& node : nodes)
            node = cache.acquire();
        for (auto* node : nodes)
            cache.recycle(node);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread(), start);
    // The acquires beyond the free buffers raised the target for the next refill instead.
    EXPECT_GT(cache.getTarget(), 8);
}
} // namespace

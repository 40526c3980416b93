// plume-sanitize: address
#include "dsp/foundation/RealtimeBufferCache.h"

#include <gtest/gtest.h>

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

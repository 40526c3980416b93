/*
 * Keeps float buffers in one ownership chain through next and threads the unused ones into a free
 * list through nextFree, so handing out and taking back are only pointer moves. refill allocates a
 * batch into the chain and parks it in pending; acquire adopts it once the free list is empty.
 * freeCount includes the parked buffers, and acquire raises target for a later refill to meet.
 */
#include "dsp/foundation/RealtimeBufferCache.h"

#include "dsp/foundation/TarnLog.h"

namespace Duzar::Ruzave
{
RealtimeBufferCache::BufferNode::BufferNode(int32_t newLength, BufferNode* link)
    : next(link), nextFree(link), samples(new float[newLength > 0 ? newLength : 0]),
      length(newLength > 0 ? newLength : 0)
{
}

RealtimeBufferCache::BufferNode::~BufferNode()
{
    delete[] samples;
}

void RealtimeBufferCache::freeBufferChain(BufferNode* node)
{
    if (node == nullptr) return;
    delete[] node->samples;
    // The caller still deletes this node, and its destructor deletes samples again, so the pointer
    // must be null by then.
    node->samples = nullptr;
    BufferNode* later = node->next;
    node->next = nullptr;
    while (later != nullptr)
    {
        BufferNode* following = later->next;
        later->next = nullptr;
        delete later;
        later = following;
    }
}

RealtimeBufferCache::~RealtimeBufferCache()
{
    freeAll();
    target = 0;
}

void RealtimeBufferCache::freeAll()
{
    if (chain != nullptr)
    {
        // The chain also lists buffers that were acquired and not recycled, so pointers to those
        // die here too.
        freeBufferChain(chain);
        delete chain;
    }
    chain = nullptr;
    freeList = nullptr;
    pending = nullptr;
    allocated = 0;
    freeCount = 0;
}

void RealtimeBufferCache::configure(int32_t newBufferSize, int32_t newTarget)
{
    if (newBufferSize != bufferSize)
    {
        freeAll();
        bufferSize = newBufferSize > 0 ? newBufferSize : 0;
    }
    target = newTarget > 0 ? newTarget : 0;
    if (bufferSize > 0) refill();

    // The walk below reaches a parked batch through chain as well; leaving pending set would hand
    // its nodes out twice.
    pending = nullptr;
    freeList = nullptr;
    freeCount = 0;
    for (BufferNode* node = chain; node != nullptr; node = node->next)
    {
        node->nextFree = freeList;
        freeList = node;
        ++freeCount;
    }
}

int32_t RealtimeBufferCache::refill()
{
    // A lowered target never shrinks the pool: the count of buffers and of free ones must stay
    // true to the chain, or a later acquire would hand out more than exist.
    const int32_t missing = target - allocated;
    if (missing <= 0 || pending != nullptr || bufferSize == 0) return allocated;

    // The batch's free links end inside the batch; its allocation links continue into the
    // older chain, so one walk frees everything.
    BufferNode* batch = new BufferNode(bufferSize, chain);
    // The constructor pointed nextFree into the older chain, whose buffers may be in use, so the
    // batch's last node must end the list.
    batch->nextFree = nullptr;
    for (int32_t i = 1; i < missing; ++i)
        batch = new BufferNode(bufferSize, batch);
    chain = batch;
    pending = batch;
    allocated = target;
    freeCount += missing;
    tarnLog(tarnLogObjectLife, "RealtimeBufferCache assigned %d new buffers", int(missing));
    return 0;
}

void RealtimeBufferCache::reserve(int32_t count)
{
    if (count > target) target = count;
}

RealtimeBufferCache::BufferNode* RealtimeBufferCache::acquire()
{
    // Parked buffers count as free here: with 7 left a target of 20 becomes 21, with 8 left it
    // stays.
    if (freeCount <= lowWater) ++target;
    if (freeList == nullptr && pending != nullptr)
    {
        freeList = pending;
        pending = nullptr;
    }
    BufferNode* node = freeList;
    if (node == nullptr) return nullptr;
    freeList = node->nextFree;
    node->nextFree = nullptr;
    --freeCount;
    return node;
}

void RealtimeBufferCache::recycle(BufferNode* node)
{
    if (node == nullptr) return;
    node->nextFree = freeList;
    freeList = node;
    ++freeCount;
}
} // namespace Duzar::Ruzave

#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** A pool of equally sized float buffers that a synth engine hands to its voices on the audio
    thread without allocating there. Batches are allocated outside the audio thread (configure and
    refill, from the engine's prepare and reset) and parked as a pending batch that the audio thread
    adopts only when its free list runs dry. The demand is learnt: every acquire that finds few
    buffers free raises the target by one, and the next refill allocates up to it.

    No locks: acquire and recycle belong to the audio thread, configure and refill to the engine's
    prepare and reset, which never run while it processes. */
class RealtimeBufferCache
{
public:
    /** One buffer of the cache, linked into the chain of every node the cache allocated and into
        its free list. */
    struct BufferNode
    {
        /** A new array of length floats (not cleared; a negative length counts as 0); both links
            take link. */
        BufferNode(int32_t length, BufferNode* link);
        ~BufferNode();
        BufferNode(const BufferNode&) = delete;
        BufferNode& operator=(const BufferNode&) = delete;

        BufferNode* next = nullptr;
        BufferNode* nextFree = nullptr;
        float* samples = nullptr;
        int32_t length = 0;
    };

    /** Frees the node's samples, then every later node of its chain with its samples. The node
        passed in stays for its owner to delete. Runs in a loop, so any chain length is safe. */
    static void freeBufferChain(BufferNode* node);

    /** Below this many free buffers an acquire raises the target. */
    static constexpr int32_t lowWater = 7;

    RealtimeBufferCache() = default;
    virtual ~RealtimeBufferCache();
    RealtimeBufferCache(const RealtimeBufferCache&) = delete;
    RealtimeBufferCache& operator=(const RealtimeBufferCache&) = delete;

    /** Sizes the cache for buffers of bufferSize floats and a target count: a new size frees every
        buffer first; then the missing buffers are allocated and every buffer is free again (the
        engine's voices hold none while it prepares). */
    void configure(int32_t bufferSize, int32_t target);
    /** Allocates the buffers the target asks for beyond those the cache has, as a pending batch,
        unless a batch is still pending or no size is set. Returns 0 when it allocated, else the
        number of buffers the cache has. Never on the audio thread. */
    int32_t refill();
    /** Raises the target to at least count; the buffers follow at the next refill. */
    void reserve(int32_t count);

    /** A free buffer, or null when none is left. Audio thread; allocates nothing. */
    BufferNode* acquire();
    /** Gives a buffer from acquire back. Audio thread; allocates nothing. */
    void recycle(BufferNode* node);

    int32_t getBufferSize() const { return bufferSize; }
    int32_t getAllocated() const { return allocated; }
    int32_t getFreeCount() const { return freeCount; }
    int32_t getTarget() const { return target; }
    bool hasPendingBatch() const { return pending != nullptr; }

private:
    void freeAll();

    int32_t bufferSize = 0;
    int32_t allocated = 0;
    int32_t freeCount = 0;
    int32_t target = 0;
    BufferNode* freeList = nullptr;
    BufferNode* pending = nullptr;
    /** The newest node; every node the cache owns follows through next. */
    BufferNode* chain = nullptr;
};
} // namespace Duzar::Ruzave

#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** The real-time buffer cache of the patch engine. Only its buffer nodes and their release live
    here; the cache itself joins with the patch engine. */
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
};
} // namespace Duzar::Ruzave

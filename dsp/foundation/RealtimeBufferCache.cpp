#include "dsp/foundation/RealtimeBufferCache.h"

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
} // namespace Duzar::Ruzave

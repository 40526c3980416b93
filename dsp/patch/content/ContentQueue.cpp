#include "dsp/patch/content/ContentQueue.h"

#include "dsp/patch/content/Content.h"
#include "dsp/patch/content/TarnContentItem.h"

namespace Duzar::Ruzave
{
ContentQueue::ContentQueue() : head(new Node), tail(head) {}

ContentQueue::~ContentQueue()
{
    while (pop(nullptr))
    {
    }
    delete head;
}

void ContentQueue::push(TarnContentItem* item)
{
    if (item == nullptr) return;
    Node* fresh = new Node;
    fresh->item = item;
    append(fresh);
}

void ContentQueue::append(Node* node)
{
    // The item goes into the current empty tail and is published with the link to the new tail,
    // so the consumer never sees a linked node without its item.
    tail->item = node->item;
    node->item = nullptr;
    node->next.store(nullptr, std::memory_order_relaxed);
    Node* old = tail;
    tail = node;
    old->next.store(node, std::memory_order_release);
}

TarnContentItem* ContentQueue::front() const
{
    return head->next.load(std::memory_order_acquire) != nullptr ? head->item : nullptr;
}

ContentQueue::Node* ContentQueue::unlinkFront()
{
    Node* next = head->next.load(std::memory_order_acquire);
    if (next == nullptr) return nullptr;
    Node* node = head;
    head = next;
    return node;
}

bool ContentQueue::pop(content* handBack)
{
    Node* node = unlinkFront();
    if (node == nullptr) return false;
    if (handBack != nullptr)
    {
        handBack->handBackQueue.append(node);
        return true;
    }
    TarnContentItem* item = node->item;
    delete node;
    if (item != nullptr) item->release();
    return true;
}
} // namespace Duzar::Ruzave

#pragma once

#include <atomic>

namespace Duzar::Ruzave
{
class TarnContentItem;
class content;

/** Item references passed from one producer thread to one consumer thread: a linked queue that
    always ends in one empty node, so push and pop never touch the same node's link. */
class ContentQueue
{
public:
    ContentQueue();
    /** Releases every item still held. */
    ~ContentQueue();
    ContentQueue(const ContentQueue&) = delete;
    ContentQueue& operator=(const ContentQueue&) = delete;

    /** Producer: takes over the caller's reference; a null item is ignored. Allocates one node. */
    void push(TarnContentItem* item);
    /** Consumer: the oldest item, or null when the queue is empty. */
    TarnContentItem* front() const;
    /** Consumer: removes the oldest item. With handBack the item and its node move to that
        manager's hand-back queue (nothing allocated or freed, so an audio thread may do this);
        without, the item is released and the node freed. False when the queue was empty. */
    bool pop(content* handBack);

private:
    friend class content;

    struct Node
    {
        TarnContentItem* item = nullptr;
        std::atomic<Node*> next{nullptr};
    };

    /** Producer: appends a filled node by filling the tail and making node the new empty tail. */
    void append(Node* node);
    /** Consumer: unlinks and returns the oldest filled node, or null. */
    Node* unlinkFront();

    Node* head;
    Node* tail;
};
} // namespace Duzar::Ruzave

#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace Vuvazi
{
/** A lock type whose lock and unlock do nothing, for structures one thread uses at a time. */
struct DummyMutex
{
    void lock() {}
    void unlock() {}
    bool try_lock() { return true; }
};

/** A fixed pool of owned objects lent out and returned by pointer swaps. Entries [0, free) are
    available, the rest are lent out; nothing is allocated after construction. T has an
    std::int64_t member poolSlot, which the pool keeps at the object's entry. */
template <class T, class Mutex = DummyMutex> class LockFreePtrPool
{
public:
    explicit LockFreePtrPool(std::int64_t capacity)
        : capacity(capacity > 0 ? capacity : 0),
          items(new T*[static_cast<std::size_t>(this->capacity > 0 ? this->capacity : 1)]())
    {
    }

    ~LockFreePtrPool()
    {
        if (ownsItems)
            for (std::int64_t i = 0; i < filled; ++i)
                delete items[i];
    }

    LockFreePtrPool(const LockFreePtrPool&) = delete;
    LockFreePtrPool& operator=(const LockFreePtrPool&) = delete;

    /** While filling the pool before first use: takes ownership of one more available object. */
    bool add(T* item)
    {
        std::lock_guard<Mutex> lock(mutex);
        if (filled >= capacity || free != filled) return false;
        item->poolSlot = filled;
        items[filled++] = item;
        free = filled;
        return true;
    }

    /** The last available object, or null when none is left. */
    T* take()
    {
        std::lock_guard<Mutex> lock(mutex);
        if (free <= 0) return nullptr;
        return items[--free];
    }

    /** Makes a lent-out object available again; false (nothing changed) for one not lent out. */
    bool give(T* item)
    {
        std::lock_guard<Mutex> lock(mutex);
        if (item == nullptr) return false;
        // The item's kept place finds it without a walk over the lent-out ones; an item of another
        // pool, or one given back already, is not at its place among them.
        const std::int64_t i = item->poolSlot;
        if (i < free || i >= filled || items[i] != item) return false;
        // The free ones keep their order and the item joins them on top, as a walk would leave them.
        std::swap(items[i], items[free]);
        items[i]->poolSlot = i;
        item->poolSlot = free;
        ++free;
        return true;
    }

    /** Whether the pool deletes its objects when it goes (it does unless told otherwise before it
        is filled: objects placed in storage of their own are ended by that storage's owner). */
    void setOwnsItems(bool owns) { ownsItems = owns; }
    /** Forgets every object without deleting it: the pool is empty and unfilled again. */
    void forgetItems()
    {
        std::lock_guard<Mutex> lock(mutex);
        for (std::int64_t i = 0; i < filled; ++i)
            items[i] = nullptr;
        filled = free = 0;
    }

    /** Entry i of the items, whether available or lent out; null outside them. */
    T* getItem(std::int64_t i) const { return i >= 0 && i < filled ? items[i] : nullptr; }
    std::int64_t getNumFree() const { return free; }
    std::int64_t getCapacity() const { return capacity; }
    std::int64_t getNumItems() const { return filled; }

private:
    const std::int64_t capacity;
    std::unique_ptr<T*[]> items;
    std::int64_t free = 0;
    std::int64_t filled = 0;
    bool ownsItems = true;
    Mutex mutex;
};
} // namespace Vuvazi

#pragma once

#include "platform/os/ZeroedPages.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

namespace Vuvazi
{
/** A fixed ring of values: any number of threads push, one thread pops. Neither side locks or waits.
    A push into a full ring is refused: the producers never move the consumer's index, so the
    consumer never reads a slot that is being written. Holds at most capacity - 1 values. */
template <class T> class LockFreeQueue
{
public:
    /** capacity is at least 2. The slots come as zeroed pages and are not touched until
        the ring reaches them, so a large ring costs no memory the process has to hold until it is
        used (a slot's sequence is kept relative to its index, so zero is every slot's start). */
    explicit LockFreeQueue(std::uint32_t capacity)
        : capacity(capacity < 2 ? 2 : capacity),
          slots(static_cast<Slot*>(Platform::allocateZeroedPages(std::size_t(this->capacity) * sizeof(Slot))),
                Free{std::size_t(this->capacity) * sizeof(Slot)})
    {
        if (slots == nullptr) throw std::bad_alloc();
    }

    LockFreeQueue(const LockFreeQueue&) = delete;
    LockFreeQueue& operator=(const LockFreeQueue&) = delete;

    /** Any thread. Answers false, storing nothing, when the ring is full. */
    bool push(const T& value)
    {
        std::uint64_t position = write.load(std::memory_order_relaxed);
        for (;;)
        {
            // Signed: a stale position may lie behind the read index; the sequence test then reloads it.
            const auto used = static_cast<std::int64_t>(position - read.load(std::memory_order_acquire));
            if (used >= static_cast<std::int64_t>(capacity) - 1) return false;
            const std::uint64_t index = position % capacity;
            Slot& slot = slots.get()[index];
            const std::uint64_t sequence = sequenceOf(slot).load(std::memory_order_acquire) + index;
            if (sequence == position)
            {
                if (write.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                {
                    slot.value = value;
                    sequenceOf(slot).store(position + 1 - index, std::memory_order_release);
                    return true;
                }
            }
            else if (sequence < position)
                return false; // the slot still holds a value the consumer has not taken
            else
                position = write.load(std::memory_order_relaxed);
        }
    }

    /** The consumer thread only. Answers false when nothing is ready. */
    bool pop(T& value)
    {
        const std::uint64_t position = read.load(std::memory_order_relaxed);
        const std::uint64_t index = position % capacity;
        Slot& slot = slots.get()[index];
        if (sequenceOf(slot).load(std::memory_order_acquire) + index != position + 1) return false;
        value = slot.value;
        sequenceOf(slot).store(position + capacity - index, std::memory_order_release);
        read.store(position + 1, std::memory_order_release);
        return true;
    }

    /** Values pushed and not yet popped; exact only when no other thread is working on the ring. */
    std::uint64_t size() const
    {
        return write.load(std::memory_order_acquire) - read.load(std::memory_order_acquire);
    }
    bool isEmpty() const { return size() == 0; }
    std::uint32_t getCapacity() const { return capacity; }

private:
    // Plain records the zeroed pages make: a slot's value is whatever was last pushed
    // through it (zero bytes before that), and only a pushed value is ever popped.
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "the ring holds plain records");
    struct Slot
    {
        // The slot's sequence less its index: the ring's first lap wants sequence == index.
        std::uint64_t sequence;
        T value;
    };
    static std::atomic_ref<std::uint64_t> sequenceOf(Slot& slot) { return std::atomic_ref(slot.sequence); }
    struct Free
    {
        std::size_t bytes;
        void operator()(Slot* slot) const { Platform::releaseZeroedPages(slot, bytes); }
    };

    const std::uint32_t capacity;
    alignas(64) std::atomic<std::uint64_t> write{0};
    std::unique_ptr<Slot, Free> slots;
    alignas(64) std::atomic<std::uint64_t> read{0};
};

/** The ring that carries runnables from any thread to the message thread. */
template <class T> using MultipleWritersQueue = LockFreeQueue<T>;
} // namespace Vuvazi

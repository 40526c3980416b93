#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

namespace Vuvazi
{
/** A fixed ring of values: any number of threads push, one thread pops. Neither side locks or waits.
    A push into a full ring is refused: the producers never move the consumer's index, so the
    consumer never reads a slot that is being written. Holds at most capacity - 1 values. */
template <class T> class LockFreeQueue
{
public:
    /** capacity is at least 2; every slot starts value-initialised (zeroed for plain records). */
    explicit LockFreeQueue(std::uint32_t capacity)
        : capacity(capacity < 2 ? 2 : capacity), slots(new Slot[this->capacity]())
    {
        for (std::uint32_t i = 0; i < this->capacity; ++i)
            slots[i].sequence.store(i, std::memory_order_relaxed);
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
            Slot& slot = slots[position % capacity];
            const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
            if (sequence == position)
            {
                if (write.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                {
                    slot.value = value;
                    slot.sequence.store(position + 1, std::memory_order_release);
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
        Slot& slot = slots[position % capacity];
        if (slot.sequence.load(std::memory_order_acquire) != position + 1) return false;
        value = slot.value;
        slot.sequence.store(position + capacity, std::memory_order_release);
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
    struct Slot
    {
        std::atomic<std::uint64_t> sequence{0};
        T value{};
    };

    const std::uint32_t capacity;
    alignas(64) std::atomic<std::uint64_t> write{0};
    std::unique_ptr<Slot[]> slots;
    alignas(64) std::atomic<std::uint64_t> read{0};
};

/** The ring that carries runnables from any thread to the message thread. */
template <class T> using MultipleWritersQueue = LockFreeQueue<T>;
} // namespace Vuvazi

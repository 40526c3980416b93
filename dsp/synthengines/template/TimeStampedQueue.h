#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace Duzar::Ruzave
{
/** The consumer's view of one time-stamped event ring, so that a block can scan rings of
    different record types for the earliest pending event. */
class QueueInterface
{
public:
    /** What nextTimestamp answers when nothing is pending. */
    static constexpr int32_t nothingPending = 1 << 24;

    virtual ~QueueInterface() = default;
    virtual bool hasPending() const = 0;
    /** The oldest pending record's time stamp, nothingPending for an empty or disabled ring. */
    virtual int32_t nextTimestamp() const = 0;
    /** Takes the oldest pending record and hands it to the handler. Call only after
        nextTimestamp reported one. */
    virtual void dispatchNext() = 0;
    /** Moves every pending time stamp frames earlier (the block they were counted from ended). */
    virtual void shiftTimestamps(int64_t frames) = 0;
    /** Drops every pending record. Only while no producer is active. */
    virtual void clear() = 0;
};

/** A fixed ring of up to Capacity − 1 records, each with a signed frame time stamp, for one
    producer thread and one consumer thread. No allocation after construction, no lock. */
template <class T, size_t Capacity = 128> class TimeStampedQueue final : public QueueInterface
{
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "indexes wrap by masking");

public:
    using Handler = std::function<void(const T&)>;
    static constexpr uint64_t mask = Capacity - 1;

    explicit TimeStampedQueue(Handler handler = {}) : handler(std::move(handler)) {}

    /** Producer: queues a copy of the record; false when the ring is disabled or full (the
        record is dropped, the pending ones stay as they were). */
    bool push(int32_t timestamp, const T& record)
    {
        if (!enabled) return false;
        forgetStagedIfAsked();
        staging.timestamp = timestamp;
        staging.record = record;
        const uint64_t w = writeIndex.load(std::memory_order_relaxed);
        const uint64_t next = (w + 1) & mask;
        if (next == readIndex.load(std::memory_order_acquire)) return false;
        slots[w] = staging;
        // A release store publishes the slot as an exchange would, without a full fence.
        writeIndex.store(next, std::memory_order_release);
        return true;
    }

    /** Producer: the last record handed to push (queued or dropped), zeros after forgetStaged. */
    const T& lastStaged()
    {
        forgetStagedIfAsked();
        return staging.record;
    }
    /** Any thread: the producer's next look at the staged record sees zeros. */
    void forgetStaged() { stagedForgotten.store(true, std::memory_order_release); }

    bool hasPending() const override { return pendingCount() != 0; }
    uint32_t pendingCount() const
    {
        const uint64_t w = writeIndex.load(std::memory_order_acquire);
        const uint64_t r = readIndex.load(std::memory_order_relaxed);
        return uint32_t(w - r) & uint32_t(mask);
    }

    int32_t nextTimestamp() const override
    {
        if (!enabled || !hasPending()) return nothingPending;
        return slots[readIndex.load(std::memory_order_relaxed)].timestamp;
    }

    void dispatchNext() override
    {
        if (!enabled) return;
        const uint64_t r = readIndex.load(std::memory_order_relaxed);
        // The copy is taken before the slot is given back, so the producer may refill it while
        // the handler runs.
        const T record = slots[r].record;
        readIndex.store((r + 1) & mask, std::memory_order_release);
        handler(record);
    }

    void shiftTimestamps(int64_t frames) override
    {
        if (!enabled) return;
        const uint64_t r = readIndex.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < pendingCount(); ++i)
        {
            int32_t& stamp = slots[(r + i) & mask].timestamp;
            stamp = int32_t(int64_t(stamp) - frames);
        }
    }

    void clear() override
    {
        writeIndex.exchange(0, std::memory_order_acq_rel);
        readIndex.exchange(0, std::memory_order_acq_rel);
    }

    /** Only while no producer is active: a disabled ring takes nothing and reports nothing. */
    void setEnabled(bool on) { enabled = on; }
    bool isEnabled() const { return enabled; }
    void setHandler(Handler newHandler) { handler = std::move(newHandler); }
    uint64_t getWriteIndex() const { return writeIndex.load(std::memory_order_acquire); }
    uint64_t getReadIndex() const { return readIndex.load(std::memory_order_acquire); }

private:
    struct Slot
    {
        int32_t timestamp = -1;
        T record{};
    };

    void forgetStagedIfAsked()
    {
        if (stagedForgotten.load(std::memory_order_relaxed) &&
            stagedForgotten.exchange(false, std::memory_order_acquire))
            staging.record = T{};
    }

    std::atomic<uint64_t> writeIndex{0};
    Slot slots[Capacity];
    std::atomic<uint64_t> readIndex{0};
    Handler handler;
    bool enabled = true;
    Slot staging;
    std::atomic<bool> stagedForgotten{false};
};
} // namespace Duzar::Ruzave

#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace Reru
{
/** Keeps host parameter writes away from the modules while the message thread rebuilds or removes
    them. A writer on any thread enters the gate, writes through the cached targets and leaves; while
    the gate is closed (a load, a module going) or while parked writes wait, a write is parked
    instead: the newest value per parameter, applied on the message thread once the gate opens.
    Writers never wait and never allocate; closing waits for the writers inside. */
class HostParameterGate
{
public:
    HostParameterGate() = default;
    HostParameterGate(const HostParameterGate&) = delete;
    HostParameterGate& operator=(const HostParameterGate&) = delete;

    /** count slots, none parked. Message thread, while no writer can come. */
    void resize(std::size_t count)
    {
        slots = count == 0 ? nullptr : std::make_unique<std::atomic<std::uint64_t>[]>(count);
        for (std::size_t i = 0; i < count; ++i)
            slots[i].store(0, std::memory_order_relaxed);
        length = count;
        parkedCount.store(0);
    }

    std::size_t size() const { return length; }

    // Writers, any thread.

    /** True when the caller may write now; it must then call leave. False: park the write. */
    bool enter()
    {
        inside.fetch_add(1);
        if (closers.load() == 0 && parkedCount.load() == 0) return true;
        inside.fetch_sub(1);
        return false;
    }
    void leave() { inside.fetch_sub(1); }

    /** Keeps value as the newest write of index until the message thread applies it. */
    void park(int index, float value)
    {
        if (!contains(index)) return;
        const std::uint64_t previous = slot(index).exchange(pack(value), std::memory_order_acq_rel);
        if ((previous & parkedBit) == 0) parkedCount.fetch_add(1);
    }

    // The message thread.

    /** Closes the gate and waits until no writer is inside. Closings nest. */
    void close()
    {
        closers.fetch_add(1);
        while (inside.load() != 0)
            std::this_thread::yield();
    }
    void open() { closers.fetch_sub(1); }
    bool isClosed() const { return closers.load() != 0; }
    bool hasParked() const { return parkedCount.load() != 0; }

    /** Forgets the parked write of index: a newer one is about to be applied. */
    void discard(int index)
    {
        if (!contains(index)) return;
        if ((slot(index).exchange(0, std::memory_order_acq_rel) & parkedBit) != 0) parkedCount.fetch_sub(1);
    }

    /** Applies every parked write with apply (index, value), in index order. A write parked again
        while its older value is applied is applied too; writers keep parking until every parked
        write has been applied, so none of them overtakes an older parked value. */
    template <class Apply> void applyParked(Apply&& apply)
    {
        for (std::size_t i = 0; i < length && parkedCount.load() != 0; ++i)
        {
            std::uint64_t current = slots[i].load(std::memory_order_acquire);
            while ((current & parkedBit) != 0)
            {
                apply(static_cast<int>(i), unpack(current));
                if (slots[i].compare_exchange_strong(current, 0, std::memory_order_acq_rel))
                {
                    parkedCount.fetch_sub(1);
                    break;
                }
            }
        }
    }

private:
    static constexpr std::uint64_t parkedBit = std::uint64_t{1} << 32;

    static std::uint64_t pack(float value) { return parkedBit | std::bit_cast<std::uint32_t>(value); }
    static float unpack(std::uint64_t packed)
    {
        return std::bit_cast<float>(static_cast<std::uint32_t>(packed & 0xFFFFFFFFu));
    }
    bool contains(int index) const { return index >= 0 && static_cast<std::size_t>(index) < length; }
    std::atomic<std::uint64_t>& slot(int index) { return slots[static_cast<std::size_t>(index)]; }

    std::unique_ptr<std::atomic<std::uint64_t>[]> slots;
    std::size_t length = 0;
    std::atomic<std::int64_t> inside{0};
    std::atomic<std::int64_t> closers{0};
    std::atomic<std::int64_t> parkedCount{0};
};
} // namespace Reru

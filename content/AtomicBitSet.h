#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Reru
{
/** A fixed number of bits that several threads set, test and clear without a lock. The size
    changes only through assign, which no other thread may overlap. */
class AtomicBitSet
{
public:
    AtomicBitSet() = default;
    AtomicBitSet(const AtomicBitSet&) = delete;
    AtomicBitSet& operator=(const AtomicBitSet&) = delete;

    /** Makes count bits, all clear. */
    void assign(std::size_t count)
    {
        const std::size_t n = (count + 63) / 64;
        words = n == 0 ? nullptr : std::make_unique<std::atomic<std::uint64_t>[]>(n);
        for (std::size_t i = 0; i < n; ++i)
            words[i].store(0, std::memory_order_relaxed);
        bits = count;
    }

    std::size_t size() const { return bits; }
    bool contains(int index) const { return index >= 0 && static_cast<std::size_t>(index) < bits; }

    /** Indices outside the set are ignored by set and clear and test false. */
    void set(int index, bool on = true)
    {
        if (!contains(index)) return;
        if (on)
            word(index).fetch_or(mask(index), std::memory_order_acq_rel);
        else
            word(index).fetch_and(~mask(index), std::memory_order_acq_rel);
    }
    void clear(int index) { set(index, false); }
    bool test(int index) const
    {
        return contains(index) && (word(index).load(std::memory_order_acquire) & mask(index)) != 0;
    }
    /** Clears the bit and answers whether it was set. */
    bool testAndClear(int index)
    {
        return contains(index) &&
               (word(index).fetch_and(~mask(index), std::memory_order_acq_rel) & mask(index)) != 0;
    }
    void clearAll()
    {
        for (std::size_t i = 0; i < (bits + 63) / 64; ++i)
            words[i].store(0, std::memory_order_release);
    }

private:
    std::atomic<std::uint64_t>& word(int index) const { return words[static_cast<std::size_t>(index) / 64]; }
    static std::uint64_t mask(int index) { return std::uint64_t{1} << (static_cast<unsigned>(index) % 64); }

    std::unique_ptr<std::atomic<std::uint64_t>[]> words;
    std::size_t bits = 0;
};
} // namespace Reru

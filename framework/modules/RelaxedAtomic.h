#pragma once

#include <atomic>

namespace Vuvazi
{
/** A value that one thread may write while another reads it, used like the plain value it holds:
    every read and write is a relaxed atomic load or store (a plain move on the machines built
    for), so it orders nothing by itself; what must be seen together is ordered by a counter with
    release and acquire order beside it. Copies copy the value, so a struct of them copies as
    before. */
template <class T> class RelaxedAtomic
{
    static_assert(std::atomic<T>::is_always_lock_free, "a shared value must never take a lock");

public:
    constexpr RelaxedAtomic() noexcept : value(T{}) {}
    constexpr explicit RelaxedAtomic(T initial) noexcept : value(initial) {}
    RelaxedAtomic(const RelaxedAtomic& other) noexcept : value(other.load()) {}
    RelaxedAtomic& operator=(const RelaxedAtomic& other) noexcept
    {
        store(other.load());
        return *this;
    }
    RelaxedAtomic& operator=(T newValue) noexcept
    {
        store(newValue);
        return *this;
    }

    T load() const noexcept { return value.load(std::memory_order_relaxed); }
    void store(T newValue) noexcept { value.store(newValue, std::memory_order_relaxed); }
    operator T() const noexcept { return load(); }

private:
    std::atomic<T> value;
};
} // namespace Vuvazi

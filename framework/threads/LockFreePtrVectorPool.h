#pragma once

#include "framework/threads/LockFreePtrPool.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace Vuvazi
{
/** A pool of owned, reusable objects handed out by pointer, sized up front with grow. When it
    runs dry, acquire still answers by growing by growStep objects (an allocation), and counts it,
    so a caller can check that steady use never needs that. Returning never allocates. */
template <class T, class Mutex = DummyMutex> class LockFreePtrVectorPool
{
public:
    static constexpr std::int64_t growStep = 16;

    LockFreePtrVectorPool() = default;
    /** Deletes every free object; objects still handed out are their holders' to return first. */
    virtual ~LockFreePtrVectorPool()
    {
        for (T* item : free)
            delete item;
    }

    LockFreePtrVectorPool(const LockFreePtrVectorPool&) = delete;
    LockFreePtrVectorPool& operator=(const LockFreePtrVectorPool&) = delete;

    /** A free object, the most recently returned first. */
    T* acquire()
    {
        std::lock_guard<Mutex> lock(mutex);
        if (free.empty())
        {
            ++emergencyGrowths;
            growLocked(growStep);
        }
        T* item = free.back();
        free.pop_back();
        ++inUse;
        return item;
    }

    /** Takes an object back; never allocates, as room for every object ever made is kept. */
    void release(T* item)
    {
        if (item == nullptr) return;
        std::lock_guard<Mutex> lock(mutex);
        free.push_back(item);
        --inUse;
    }

    /** Makes count more objects, free. Outside the audio thread. */
    void grow(std::int64_t count)
    {
        std::lock_guard<Mutex> lock(mutex);
        growLocked(count);
    }

    std::int64_t getInUse() const { return inUse; }
    std::int64_t getTotal() const { return total; }
    std::int64_t getNumFree() const { return static_cast<std::int64_t>(free.size()); }
    /** How many times acquire found the pool empty and had to allocate. */
    std::int64_t getEmergencyGrowths() const { return emergencyGrowths; }

private:
    void growLocked(std::int64_t count)
    {
        if (count <= 0) return;
        free.reserve(static_cast<std::size_t>(total + count));
        for (std::int64_t i = 0; i < count; ++i)
            free.push_back(new T());
        total += count;
    }

    std::vector<T*> free;
    std::int64_t inUse = 0;
    std::int64_t total = 0;
    std::int64_t emergencyGrowths = 0;
    Mutex mutex;
};
} // namespace Vuvazi

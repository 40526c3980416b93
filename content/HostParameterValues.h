#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace Reru
{
/** The engine's current value of every host parameter. Sized on the message thread before the
    host may write; afterwards any thread reads and writes single values without a lock. */
class HostParameterValues
{
public:
    HostParameterValues() = default;
    explicit HostParameterValues(std::size_t count) { resize(count); }
    HostParameterValues(const HostParameterValues&) = delete;
    HostParameterValues& operator=(const HostParameterValues&) = delete;

    /** Replaces the values by count zeros. Not while another thread uses them. */
    void resize(std::size_t count)
    {
        values = count == 0 ? nullptr : std::make_unique<std::atomic<float>[]>(count);
        for (std::size_t i = 0; i < count; ++i)
            values[i].store(0.0f, std::memory_order_relaxed);
        length = count;
    }

    std::size_t size() const { return length; }
    bool contains(int index) const { return index >= 0 && static_cast<std::size_t>(index) < length; }
    /** The value at index, or 0 outside the values. */
    float get(int index) const
    {
        return contains(index) ? values[static_cast<std::size_t>(index)].load(std::memory_order_relaxed)
                               : 0.0f;
    }
    /** Ignored outside the values. */
    void set(int index, float value)
    {
        if (contains(index)) values[static_cast<std::size_t>(index)].store(value, std::memory_order_relaxed);
    }

private:
    std::unique_ptr<std::atomic<float>[]> values;
    std::size_t length = 0;
};
} // namespace Reru

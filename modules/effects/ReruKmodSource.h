#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace Reru
{
/** The measurements a module publishes: named values in 0..1, declared by its constructor and
    written by its voice at the end of every render call. A reader on another thread sees each
    value either before or after a block's store. */
class ReruKmodSource
{
public:
    virtual ~ReruKmodSource() = default;

    /** Appends an output; answers its index. Constructors only. */
    int addOutput(const std::string& name, float initialValue)
    {
        values.emplace_back(initialValue);
        slots.push_back(&values.back());
        names.push_back(name);
        return static_cast<int>(values.size()) - 1;
    }
    /** Audio thread: an index the module lacks is skipped. */
    void publish(std::size_t index, float value)
    {
        if (index < slots.size()) slots[index]->store(value, std::memory_order_relaxed);
    }
    /** The output's value, 0 for an index the module lacks. */
    float getOutput(std::size_t index) const
    {
        return index < slots.size() ? slots[index]->load(std::memory_order_relaxed) : 0.0f;
    }
    std::size_t getNumOutputs() const { return values.size(); }

    /** A deque keeps its elements in place as it grows, so the atomics never move. */
    std::deque<std::atomic<float>> values;
    std::vector<std::string> names;

private:
    /** The values' addresses in order: a store through a flat table costs a few instructions,
        a deque's indexing some twenty, on every render. */
    std::vector<std::atomic<float>*> slots;
};
} // namespace Reru

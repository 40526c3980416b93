#pragma once

#include <cstddef>
#include <memory>

namespace Vuvazi
{
/** The value of every parameter slot of a modulation target: a count fixed at construction (or by
    assign). Up to inlineCapacity values live inside the object, so that a pool of voices is built
    without an allocation per voice for them. Neither copied nor moved (the values may point into
    the object itself). */
class SlotValues
{
public:
    static constexpr std::size_t inlineCapacity = 32;

    SlotValues(std::size_t count, float value) { assign(count, value); }
    SlotValues(const SlotValues&) = delete;
    SlotValues& operator=(const SlotValues&) = delete;

    /** count values, each value; allocates (never on the audio thread) past inlineCapacity. */
    void assign(std::size_t count, float value);

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    float& operator[](std::size_t i) { return values[i]; }
    const float& operator[](std::size_t i) const { return values[i]; }
    float* data() { return values; }
    const float* data() const { return values; }
    float* begin() { return values; }
    float* end() { return values + count; }
    const float* begin() const { return values; }
    const float* end() const { return values + count; }

private:
    // Where the values are and how many come first, beside the first inline values: reading a
    // slot of a voice touches one cache line.
    float* values = local;
    std::size_t count = 0;
    std::unique_ptr<float[]> heap;
    float local[inlineCapacity];
};
} // namespace Vuvazi

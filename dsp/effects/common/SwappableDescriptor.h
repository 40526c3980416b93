#pragma once

#include "dsp/foundation/vqDSP.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace Duzar::Ruzave
{
/** One instance's descriptor of a parameter whose type follows another parameter (a rate that
    becomes a note division with Sync, an offset that becomes a rate ratio). It holds one copy
    of the table row per type and publishes the choice atomically, so the message thread may
    ask for the descriptor while the audio thread writes the parameter that chooses the type,
    and two instances of a class never show each other's choice. */
class SwappableDescriptor
{
public:
    /** Both copies take every field of row except the type. The first type is chosen. */
    SwappableDescriptor(const vqParameterDescriptor& row, const vqParameterType* firstType,
                        const vqParameterType* secondType);
    SwappableDescriptor(const SwappableDescriptor&) = delete;
    SwappableDescriptor& operator=(const SwappableDescriptor&) = delete;

    /** Any thread; takes no lock and never allocates. */
    void choose(bool second) { secondChosen.store(second, std::memory_order_release); }
    /** The copy with the chosen type; any thread. */
    const vqParameterDescriptor* get() const
    {
        return &rows[secondChosen.load(std::memory_order_acquire) ? 1 : 0];
    }

private:
    vqParameterDescriptor rows[2];
    std::atomic<bool> secondChosen{false};
};

/** The same for a row whose type is one of several (an option list chosen by a mode): one copy of
    the row per type, the choice published atomically. */
template <int32_t Count> class SwappableDescriptorChoice
{
public:
    /** Every copy takes every field of row except the type; the first type is chosen. */
    SwappableDescriptorChoice(const vqParameterDescriptor& row, const vqParameterType* const (&types)[Count])
    {
        for (int32_t i = 0; i < Count; ++i)
        {
            rows[i] = row;
            rows[i].type = types[i];
        }
    }
    SwappableDescriptorChoice(const SwappableDescriptorChoice&) = delete;
    SwappableDescriptorChoice& operator=(const SwappableDescriptorChoice&) = delete;

    /** Any thread; an index outside 0 … Count − 1 chooses the nearest end. */
    void choose(int32_t index) { chosen.store(std::clamp(index, 0, Count - 1), std::memory_order_release); }
    const vqParameterDescriptor* get() const { return &rows[chosen.load(std::memory_order_acquire)]; }

private:
    vqParameterDescriptor rows[Count] = {};
    std::atomic<int32_t> chosen{0};
};
} // namespace Duzar::Ruzave

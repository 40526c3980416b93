#pragma once

#include "dsp/foundation/vqDSP.h"

#include <atomic>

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
} // namespace Duzar::Ruzave

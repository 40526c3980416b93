#pragma once

#include "dsp/foundation/SetupRecords.h"

namespace Duzar::Ruzave
{
/** The per-sample processing of a HilbertTransformer record: two six-section allpass chains on a
    sign-modulated input, whose outputs stand 90 degrees apart at unit gain. */
namespace HilbertNetwork
{
/** Layout of the record's state: input history, then six sections of chain A and six of chain B,
    each section's output one and two samples ago. */
inline constexpr int historyAt = 0;
inline constexpr int chainAAt = 2;
inline constexpr int chainBAt = 14;

/** Runs one sample v through the network; the outputs land in the record. */
void process(HilbertTransformer& network, float v);

/** Chain A's output with the modulation taken off. */
inline float inPhase(const HilbertTransformer& network)
{
    return network.spare[1];
}

/** Chain B's output, 90 degrees ahead of inPhase. */
inline float quadrature(const HilbertTransformer& network)
{
    return network.spare[0];
}

/** Back to the state after construction. */
inline void reinitialise(HilbertTransformer& network)
{
    network = HilbertTransformer{};
}

/** Flips the small offset that keeps the sections away from denormal numbers. */
inline void flipBias(HilbertTransformer& network)
{
    network.bias = network.bias > 0.0f ? -1e-10f : 1e-10f;
}
} // namespace HilbertNetwork
} // namespace Duzar::Ruzave

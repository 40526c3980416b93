#pragma once

#include <cstdint>

namespace Duzar::Ruzave::FM6
{
/** Four floats, lane k for operator k + 1, aligned for one SSE load. */
struct alignas(16) Lanes
{
    float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

/** A value per operator that glides towards a target; the owner moves current once per sample
    and keeps its own working vectors beside it. */
struct SmoothedLanes
{
    Lanes current;
    Lanes ownerFirst;
    Lanes target;
    Lanes ownerSecond;
    /** current has not yet reached target in every lane. */
    uint8_t moving = 0;
};

/** A voice's per-operator values: the note frequency, the oscillator phases and seven smoothed
    items, of which item 3 holds the four phase increments per sample. */
struct LaneRampSet
{
    static constexpr int itemCount = 7;
    /** Index of item 3, the phase increments, in items. */
    static constexpr int incrementItem = 2;
    /** A lane this close to its target is put on it. */
    static constexpr float settleDistance = 1e-6f;

    /** Every item on its target and still, so that a new note starts without gliding. */
    void snapToTargets();
    /** End of a block: lanes within settleDistance of their targets land on them, an item stops
        when all four lanes have landed, and the phases wrap into [0, 1). */
    void settle();
    /** Item 3's target = scale · (base · ratio + offset) per lane; it moves only when some lane's
        current differs from the new target. */
    void setFrequencyTargets(float scale, const Lanes& ratio, const Lanes& offset);

    SmoothedLanes& increments() { return items[incrementItem]; }

    /** The note frequency in Hz in every lane. */
    Lanes base;
    /** Oscillator phases, in [0, 1) after settle. */
    Lanes phase;
    SmoothedLanes items[itemCount];
};
} // namespace Duzar::Ruzave::FM6

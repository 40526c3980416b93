/*
 * Computes a voice's parameter offsets from its modulation sources and draws values for the random
 * sources. The matrix starts from zero offsets at each run, so nothing accumulates over the ticks,
 * while slots that share a target add up. The sources and amounts must be in the buffer before it
 * runs.
 */
#include "dsp/synthengines/template/GranularModulation.h"

#include "dsp/foundation/Random.h"

#include <algorithm>

namespace Duzar::Ruzave::Granular
{
ModulationTargetHandler::ModulationTargetHandler()
{
    std::fill(modulation, modulation + targetCount, 0.0f);
    std::fill(modulation + targetCount, modulation + bufferSize, 1.0f);
}

void applyModulationMatrix(ModulationTargetHandler& buffer, const ModSlot* slots, float* record)
{
    static constexpr float scales[3] = {1.0f, 0.1f, 0.01f};
    float* m = buffer.modulation;
    // Stops at targetCount: the sources and amounts that follow in the same buffer are the input
    // of this run.
    std::fill(m, m + ModulationTargetHandler::targetCount, 0.0f);
    for (int32_t i = 0; i < ModulationTargetHandler::slotCount; ++i)
    {
        const ModSlot& slot = slots[i];
        // The indexes come from option lists; a value outside them would read or write past the
        // buffer's parts.
        const bool active = slot.enabled && slot.source > 0 &&
                            slot.source < ModulationTargetHandler::sourceCount && slot.target >= 0 &&
                            slot.target < ModulationTargetHandler::targetCount;
        if (!active)
        {
            if (record != nullptr) record[i] = 0.0f;
            continue;
        }
        const float v = m[ModulationTargetHandler::sourceBase + slot.source];
        if (record != nullptr) record[i] = v;
        // With min 0.2, max 0.8 and v = 0.5 this is 0.5; negative then gives −0.5, bipolar 0 and
        // reversed −0.5.
        float mapped = slot.min + (slot.max - slot.min) * v;
        switch (slot.type)
        {
        case ModSlot::typeNegative:
            mapped = -mapped;
            break;
        case ModSlot::typeBipolar:
            mapped = 2.0f * mapped - 1.0f;
            break;
        case ModSlot::typeReversed:
            mapped = mapped - 1.0f;
            break;
        default:
            break;
        }
        m[slot.target] +=
            m[ModulationTargetHandler::amountBase + i] * scales[std::clamp(slot.scale, 0, 2)] * mapped;
    }
}

float shapeRandomSource(float u, float skew, bool booleanMode)
{
    // Skew 0 … 1 becomes k = −1 … 1, and values outside are held to the ends. For u = 0.5, skew 1
    // gives 1 − 0.5⁴ = 0.9375 and skew 0 gives 0.5⁴ = 0.0625.
    const float k = skew < 0.0f ? -1.0f : 2.0f * std::min(1.0f, skew) - 1.0f;
    float y;
    if (k > 0.0f)
    {
        const float r = 1.0f - u;
        y = u * (1.0f - k) + k * (1.0f - r * r * r * r);
    }
    else
    {
        y = (1.0f + k) * u - k * u * u * u * u;
    }
    if (booleanMode) y = y < 0.5f ? 0.0f : 1.0f;
    return y;
}

float drawRandomSource(float skew, bool booleanMode)
{
    return shapeRandomSource(randomUnipolar(), skew, booleanMode);
}
} // namespace Duzar::Ruzave::Granular

#pragma once

#include <cstdint>

namespace Duzar::Ruzave::Granular
{
/** One voice's modulation buffer: the offsets the matrix adds to the engine's first 72
    parameters, the values of the 15 sources, and the eight slot amounts. Every control tick
    the sources and amounts are written, then the matrix rebuilds the offsets. */
class ModulationTargetHandler
{
public:
    static constexpr int32_t targetCount = 72;
    static constexpr int32_t sourceBase = 72;
    static constexpr int32_t amountBase = 88;
    static constexpr int32_t bufferSize = 96;
    static constexpr int32_t slotCount = 8;

    enum Source : int32_t
    {
        sourceNone = 0,
        sourceModWheel = 1,
        sourcePitchWheel = 2,
        sourceAftertouch = 3,
        sourceExpression = 4,
        sourceEnv1 = 5,
        sourceEnv2 = 6,
        sourceEnv3 = 7,
        sourceLfo1 = 8,
        sourceLfo2 = 9,
        sourceNote = 10,
        sourceVelocity = 11,
        sourceRandom1 = 12,
        sourceCount = 16,
    };

    /** Offsets 0, sources and amounts 1.0. */
    ModulationTargetHandler();

    float& source(int32_t s) { return modulation[sourceBase + s]; }
    float source(int32_t s) const { return modulation[sourceBase + s]; }
    /** Amount of slot 0 … 7. */
    float& amount(int32_t slot) { return modulation[amountBase + slot]; }
    float offset(int32_t target) const { return modulation[target]; }
    /** value + this voice's offset of parameter index (0 … 71), held to 0 … 1. */
    float modulated(int32_t index, float value) const
    {
        const float v = value + modulation[index];
        return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    }

    float modulation[bufferSize];
};

/** One slot of the engine's modulation matrix, written by parameter changes and read by every
    voice at its next control tick. */
struct ModSlot
{
    enum Type : int32_t
    {
        typePositive = 0,
        typeNegative = 1,
        typeBipolar = 2,
        typeReversed = 3,
    };

    int32_t source = 0;
    int64_t target = 0;
    int32_t type = typePositive;
    float min = 0.0f;
    float max = 1.0f;
    /** 0 ×1, 1 ÷10, 2 ÷100. */
    int32_t scale = 0;
    bool enabled = true;
};

/** Clears the 72 offsets and adds every enabled slot with a source: the source value mapped
    into min … max, turned by the slot's type, times the slot's amount and scale. record, when
    given, receives the source value each slot read (0 for a slot that added nothing). */
void applyModulationMatrix(ModulationTargetHandler& buffer, const ModSlot* slots, float* record = nullptr);

/** A random source's value for the uniform draw u (0 … 1) under skew v (the skew parameter
    plus its offset): u itself at v = 0.5, gathered towards 1 above and towards 0 below;
    0 or 1 only in Boolean Mode. */
float shapeRandomSource(float u, float skew, bool booleanMode);
/** shapeRandomSource of a new draw of the library's generator. */
float drawRandomSource(float skew, bool booleanMode);

/** f(f(x; k); k) with f(x; k) = x(2 − x) + k·x(x − 1): linear at k = 1, bent towards 1 below
    and towards 0 above. */
inline float curveShape(float x, float k)
{
    const float y = x * (2.0f - x) + k * x * (x - 1.0f);
    return y * (2.0f - y) + k * y * (y - 1.0f);
}
} // namespace Duzar::Ruzave::Granular

#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** The OB synth's per-slot calibration: 21 kinds of small fixed offsets in −1 … 1 for each of 32
    voice slots, so that voices differ slightly and always the same way. A voice uses an offset
    times the spread its calibration parameter sets. */
struct OBCalibration
{
    static constexpr int32_t kinds = 21;
    static constexpr int32_t slots = 32;

    static constexpr int32_t pitch = 0;
    static constexpr int32_t pan = 1;
    static constexpr int32_t phase = 2;
    static constexpr int32_t pulseWidth = 3;
    static constexpr int32_t cutoff = 4;
    static constexpr int32_t glide = 5;
    static constexpr int32_t lfoRate = 6;
    /** The first of the rows the envelope segments use. */
    static constexpr int32_t envelope = 7;

    /** The offset of a kind (0 … 20) for a slot (0 … 31); both are held to their ranges. */
    static float offset(int32_t kind, int32_t slot);
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/foundation/vqParameterType.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** What the two pitch correctors share about the notes they aim at: the option types of their
    "Range", "Key" and "Scale" rows, the frequency bounds the tracker searches in each voice
    range, and each scale as a correction in semitones for every pitch class above the key
    (0 for a class in the scale, else the way to a neighbour that is). */
struct PitchCorrectionScale
{
    static constexpr int32_t rangeCount = 5;
    static constexpr int32_t keyCount = 12;
    static constexpr int32_t scaleCount = 14;

    /** Lowest and highest frequency (Hz) of each voice range, "Very Low" to "Very High". */
    static const float rangeBounds[rangeCount][2];
    /** Per scale, in the order of the "Scale" options: the correction of each pitch class. */
    static const int8_t corrections[scaleCount][keyCount];

    /** "Very Low|Low|Mid|High|Very High". */
    static const vqParameterType& rangeOptions();
    /** The twelve keys from A. */
    static const vqParameterType& keyOptions();
    static const vqParameterType& scaleOptions();

    /** The option a stored value x selects, held inside the list. */
    static int32_t rangeIndex(float x);
    static int32_t keyIndex(float x);
    static int32_t scaleIndex(float x);

    /** A corrector's current voice range, key and scale, set from its "Range", "Key" and "Scale"
        rows, which stand in that order one after another. */
    struct Choice
    {
        /** Takes the stored value x of the row that stands row places after "Range" (0 the
            range, 1 the key, 2 the scale); false, changing nothing, for any other row. */
        bool take(int64_t row, float x)
        {
            switch (row)
            {
            case 0:
                range = rangeIndex(x);
                rangeChanged = true;
                return true;
            case 1:
                key = keyIndex(x);
                return true;
            case 2:
                scale = scaleIndex(x);
                return true;
            default:
                return false;
            }
        }
        /** True once after the range changed, with low and high its bounds for the tracker. */
        bool takeNewRange(float& low, float& high)
        {
            if (!rangeChanged) return false;
            rangeChanged = false;
            low = rangeBounds[range][0];
            high = rangeBounds[range][1];
            return true;
        }

        int32_t range = 2;
        int32_t key = 0;
        int32_t scale = 1;
        bool rangeChanged = false;
    };
};
} // namespace Duzar::Ruzave

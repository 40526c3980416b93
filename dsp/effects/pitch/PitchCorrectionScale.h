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
};
} // namespace Duzar::Ruzave

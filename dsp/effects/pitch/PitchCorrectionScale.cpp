/*
 * Holds the constant tables of voice ranges and scale corrections, and turns stored parameter
 * values into subscripts for them. Each index method asks its option list which entry a value
 * selects, then clamps the answer to the matching count, so a result can be used as a subscript
 * without another check. The range and scale names must keep the order and number of the table
 * rows.
 */
#include "dsp/effects/pitch/PitchCorrectionScale.h"

#include <algorithm>

namespace Duzar::Ruzave
{
const float PitchCorrectionScale::rangeBounds[rangeCount][2] = {
    {55.0f, 300.0f}, {72.0f, 400.0f}, {108.0f, 600.0f}, {144.0f, 800.0f}, {205.0f, 1100.0f}};

// Columns count semitones above the chosen key, not above A. In the Minor row column 4 holds -1,
// which leads down to 3, the minor third; in the Root row column 7 holds 5, which leads up to 12,
// the key an octave higher.
const int8_t PitchCorrectionScale::corrections[scaleCount][keyCount] = {
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0},      {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1},
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 1, 0},    {0, 1, 0, 0, -1, 0, 1, 0, 1, 0, 1, 0},
    {0, 1, 0, 0, -1, 0, 1, 0, 1, 0, 0, -1},    {0, 0, -1, 0, -1, 0, 1, 0, 0, -1, 0, -1},
    {0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0},      {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, -1},
    {0, 0, -1, 0, -1, 0, 0, -1, 0, -1, 0, -1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, -1, 1, 0, -1, 0, 1, 0, -1, -2, 0, -1}, {0, -1, -2, 1, 0, -1, 1, 0, -1, -2, 2, 1},
    {0, -1, 1, 0, -1, 2, 1, 0, -1, -2, 2, 1},  {0, -1, -2, -3, -4, -5, -6, 5, 4, 3, 2, 1},
};

const vqParameterType& PitchCorrectionScale::rangeOptions()
{
    static const vqParameterTypeString type("Very Low|Low|Mid|High|Very High", -1);
    return type;
}

const vqParameterType& PitchCorrectionScale::keyOptions()
{
    static const vqParameterTypeString type("A|A#|B|C|C#|D|D#|E|F|F#|G|G#", -1);
    return type;
}

const vqParameterType& PitchCorrectionScale::scaleOptions()
{
    static const vqParameterTypeString type(
        "Major|Minor|Harm Min|Melo Min|Dorian|Phrygian|Lydian|Mixo|Locrian|Chromatic|Penta|Maj "
        "Triad|Min Triad|Root",
        -1);
    return type;
}

int32_t PitchCorrectionScale::rangeIndex(float x)
{
    return std::clamp(rangeOptions().normalisedToIndex(x), 0, rangeCount - 1);
}

int32_t PitchCorrectionScale::keyIndex(float x)
{
    return std::clamp(keyOptions().normalisedToIndex(x), 0, keyCount - 1);
}

int32_t PitchCorrectionScale::scaleIndex(float x)
{
    return std::clamp(scaleOptions().normalisedToIndex(x), 0, scaleCount - 1);
}
} // namespace Duzar::Ruzave

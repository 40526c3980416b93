/*
 * Turns a chosen option's index into a beat length or a notes-per-beat divisor through three fixed
 * tables, whose entries must stay in step with the option texts in the header.
 */
#include "dsp/effects/delays/DelayDivisions.h"

namespace Duzar::Ruzave::DelayDivisions
{
namespace
{
constexpr float stereoTable[stereoCount] = {
    0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f, 4.0f / 3.0f, 1.5f,
    2.0f,  8.0f / 3.0f, 3.0f,   4.0f, 5.0f,        6.0f,  7.0f, 8.0f,
};

// Three divisors are the six-decimal numbers stored presets were made with, not exact thirds.
constexpr float diffuserTable[diffuserCount] = {
    16.0f,     8.0f, 6.0f,  16.0f / 3.0f, 4.0f, 3.0f,   8.0f / 3.0f, 2.0f,  1.5f,
    1.333333f, 1.0f, 0.75f, 0.666667f,    0.5f, 0.375f, 0.333333f,   0.25f,
};

// Index 9 is one beat in all three lists, whatever its text.
constexpr float twentyTable[twentyCount] = {
    0.125f,      1.0f / 6.0f, 0.1875f, 0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f,
    4.0f / 3.0f, 1.5f,        2.0f,    2.5f,  3.0f,        3.5f,   4.0f, 5.0f,        6.0f,  8.0f,
};

// The array's size is deduced, so the limit follows the table: with 17 entries, -1 reads entry 0
// and 17 reads entry 16.
template <int32_t count> float lookUp(const float (&table)[count], int32_t index)
{
    return table[index < 0 ? 0 : (index >= count ? count - 1 : index)];
}
} // namespace

float stereoBeats(int32_t index)
{
    return lookUp(stereoTable, index);
}

float diffuserNotesPerBeat(int32_t index)
{
    return lookUp(diffuserTable, index);
}

float twentyBeats(int32_t index)
{
    return lookUp(twentyTable, index);
}
} // namespace Duzar::Ruzave::DelayDivisions

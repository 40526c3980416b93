/*
 * Looks up LFO cycles per beat in a table ordered like optionList, slowest first: index 9, the
 * entry "4", gives 1.0.
 */
#include "dsp/effects/modulation/TempoDivisions.h"

namespace Duzar::Ruzave::TempoDivisions
{
namespace
{
constexpr float table[count] = {
    0.125f, 1.0f / 6.0f, 0.2f,        0.25f, 1.0f / 3.0f, 0.375f,      0.5f, 2.0f / 3.0f,
    0.75f,  1.0f,        4.0f / 3.0f, 1.5f,  2.0f,        8.0f / 3.0f, 3.0f, 4.0f,
};
} // namespace

float cyclesPerBeat(int32_t index)
{
    return table[index < 0 ? 0 : (index >= count ? count - 1 : index)];
}
} // namespace Duzar::Ruzave::TempoDivisions

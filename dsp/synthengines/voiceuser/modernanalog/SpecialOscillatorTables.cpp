/*
 * Fills the sine and semitone tables during static initialisation, so other static initialisers
 * must not count on them being ready.
 */
#include "dsp/synthengines/voiceuser/modernanalog/SpecialOscillatorTables.h"

namespace Duzar::Ruzave
{
SpecialOscillatorTables::SpecialOscillatorTables()
{
    for (int32_t i = 0; i <= 1024; ++i)
        sine[i] = float(std::sin(6.283185307179586 * double(i) / 1024.0));
    // Rounding leaves the sine of π and 2π slightly off zero; exact zeros are set instead.
    sine[0] = sine[512] = sine[1024] = 0.0f;
    for (int32_t i = 0; i < 256; ++i)
    {
        coarse[i] = float(std::exp2(double(i - 128) / 12.0));
        fine[i] = float(std::exp2(double(i) / 3072.0));
    }
}

const SpecialOscillatorTables specialOscillatorTables;
} // namespace Duzar::Ruzave

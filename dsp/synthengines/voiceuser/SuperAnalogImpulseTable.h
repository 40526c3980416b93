#pragma once

namespace Duzar::Ruzave
{
constexpr int superAnalogImpulseSize = 2049;
constexpr int superAnalogImpulsePhases = 64;
constexpr int superAnalogImpulseTaps = 32;

/** A band-limited unit impulse 32 samples long at 64 sub-sample phases: entry 64t + k is tap t of
    the impulse delayed by k/64 of a sample; each phase's taps sum to 1; entry 2048 is a closing 0.
    Written by tools/tables/superanalog_impulse.py. */
extern const float superAnalogImpulseTable[superAnalogImpulseSize];
} // namespace Duzar::Ruzave

#pragma once

namespace Duzar::Ruzave
{
constexpr int bandLimitedImpulseSize = 1025;
constexpr int bandLimitedImpulsePhases = 64;
constexpr int bandLimitedImpulseTaps = 16;

/** A band-limited impulse 16 samples long at 64 sub-sample phases: entry 64t + k is tap t of the
    impulse delayed by k/64 of a sample. Each phase's taps sum to 0.97512, entries 0 .. 1023 are
    symmetric with the peak 0.908135 at 511 and 512, entries 0, 1023 and 1024 are 0. Written by
    tools/tables/bandlimited_impulse.py. */
extern const float bandLimitedImpulseTable[bandLimitedImpulseSize];
} // namespace Duzar::Ruzave

#pragma once

namespace Duzar::Ruzave
{
/** The dry and wet gains of a mix position x (0 … 1) for the effects whose wet side peaks at half
    gain (the half-speed and stutter delays, the pitch shifter): dry 1 − x², wet x − x²/2, so the
    wet gain climbs to 1/2 at full mix and the dry one falls to 0. */
inline void halfWetMix(float x, float& dry, float& wet)
{
    dry = 1.0f - x * x;
    wet = x - 0.5f * x * x;
}
} // namespace Duzar::Ruzave

#pragma once

namespace Duzar::Ruzave
{
/** The decimator's band-limited impulse: a leading 0, 16 taps at 64 phases (entry 1 + 64k + j is
    tap k at sub-sample phase j), a trailing 0. Written by tools/tables/decimator_impulse.py. */
extern const float decimatorImpulse[1026];
} // namespace Duzar::Ruzave

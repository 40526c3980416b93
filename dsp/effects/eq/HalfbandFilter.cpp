/*
 * Restores both allpass branches' coefficients and empties their memory for new sound.
 */
#include "dsp/effects/eq/HalfbandFilter.h"

namespace Duzar::Ruzave
{
void HalfbandFilter::reset()
{
    a0 = coefficient0;
    a1 = coefficient1;
    newer0 = older0 = newer1 = older1 = previousInput = 0.0f;
}
} // namespace Duzar::Ruzave

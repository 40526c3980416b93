/*
 * Stores the rate with its half period, 1/96000 at 48 kHz, and zeroes the output slots.
 */
#include "dsp/foundation/TanFilterSlots.h"

#include "dsp/foundation/detail/TangentWarp.h"

#include <algorithm>

namespace Duzar::Ruzave
{
void TanFilterSlots::initSlots(float rate)
{
    sampleRate = rate;
    halfPeriod = TangentWarp::halfPeriodOf(rate);
    std::fill(outputs, outputs + slotCount, 0.0f);
}
} // namespace Duzar::Ruzave

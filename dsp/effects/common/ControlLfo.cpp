/*
 * Turns a normalised rate into the phase increment that each control tick adds, either from the
 * host's tempo through a table of divisions or from the shared hertz law.
 */
#include "dsp/effects/common/ControlLfo.h"

#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeString divisions("8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16", -1);

// Indexed like the names in divisions, so both must keep the same order: "4" at index 9 gives one
// cycle a beat.
constexpr float cyclesPerBeat[16] = {
    1.0f / 8.0f, 1.0f / 6.0f, 1.0f / 5.0f, 1.0f / 4.0f, 1.0f / 3.0f, 3.0f / 8.0f, 1.0f / 2.0f, 2.0f / 3.0f,
    3.0f / 4.0f, 1.0f,        4.0f / 3.0f, 3.0f / 2.0f, 2.0f,        8.0f / 3.0f, 3.0f,        4.0f};
} // namespace

const vqParameterTypeString& ControlLfo::divisionType()
{
    return divisions;
}

void ControlLfo::setRate(bool synced, float rateValue, const vqStreamInfo* info, float inverseSampleRate,
                         int32_t tickPeriod)
{
    syncCyclesPerBeat = cyclesPerBeat[std::clamp(divisions.normalisedToIndex(rateValue), 0, 15)];
    if (synced)
    {
        const double beatsPerSample = info != nullptr ? info->beatsPerSample : 0.0;
        const float bps =
            std::isfinite(beatsPerSample) && beatsPerSample > 0.0 ? float(beatsPerSample) : 0.0f;
        increment = syncCyclesPerBeat * bps * float(tickPeriod);
    }
    else
    {
        increment = sharedParameterTypes().lfoRate.normalisedToValue(rateValue) * inverseSampleRate *
                    float(tickPeriod);
    }
    // Relies on the random shapes standing last in Shape. The doubling happens only here, so
    // setShape alone leaves the increment unchanged.
    if (shape >= randomSquare) increment *= 2.0f;
}
} // namespace Duzar::Ruzave

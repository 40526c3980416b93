#pragma once

#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The base of the effects whose LFO rate runs free or, with Sync on, follows the tempo in the
    sixteen note divisions: the rate's descriptor (the free type, or the division list while
    synced), the Sync switch and the division of a stored rate. */
class SyncedRateEffect : public TarnEffect
{
public:
    /** The rate only: its type follows Sync. */
    bool isParameterDescriptorDynamic(int64_t index) const override { return index == syncedRateIndex; }
    /** The rate answers this instance's own descriptor, with the division list while Sync is on. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    /** The list of the sixteen divisions the rate offers while synced. */
    static const vqParameterType* divisionType();

protected:
    /** rateIndex is the rate's row in the effect's table; freeType its type while free. */
    SyncedRateEffect(vqDSP_Parent* parent, vqStreamInfo* info, const vqParameterDescriptor* table,
                     int64_t rateIndex, const vqParameterType* freeType);

    /** Sync's stored value x (0 … 1) applied: the rate is applied again in its new meaning and
        the observer told that the rate's descriptor changed. */
    void applySync(float x);
    /** LFO cycles per beat of the division a stored rate v (0 … 1) names. */
    static float divisionCyclesPerBeat(float v);

    bool syncOn = false;

private:
    SwappableDescriptor rateDescriptor;
    const int64_t syncedRateIndex;
};
} // namespace Duzar::Ruzave

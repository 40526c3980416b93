/*
 * Lets one rate parameter switch between a free type and a list of tempo divisions. applySync
 * selects the descriptor, re-applies the stored rate and notifies the observer, while
 * getParameterDescriptor answers the rate's index from the swappable descriptor and leaves the
 * rest to the base.
 */
#include "dsp/effects/modulation/SyncedRateEffect.h"

#include "dsp/effects/modulation/TempoDivisions.h"
#include "dsp/foundation/vqParameterType.h"

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeOnOff onOffType;
const vqParameterTypeString divisions(TempoDivisions::optionList, -1);
} // namespace

SyncedRateEffect::SyncedRateEffect(vqDSP_Parent* parentSide, vqStreamInfo* info,
                                   const vqParameterDescriptor* table, int64_t rateIndex,
                                   const vqParameterType* freeType)
    : TarnEffect(parentSide, info), rateDescriptor(table[rateIndex], freeType, &divisions),
      syncedRateIndex(rateIndex)
{
}

const vqParameterType* SyncedRateEffect::divisionType()
{
    return &divisions;
}

const vqParameterDescriptor* SyncedRateEffect::getParameterDescriptor(int64_t index) const
{
    if (index == syncedRateIndex) return rateDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

void SyncedRateEffect::applySync(float x)
{
    // syncOn and the descriptor change before setParameter runs, so an override in a subclass
    // already sees the new mode when it reinterprets the unchanged stored value.
    syncOn = onOffType.normalisedToIndex(x) != 0;
    rateDescriptor.choose(syncOn);
    setParameter(syncedRateIndex, values[syncedRateIndex]);
    if (observer)
        observer->notify(this, vqObserver::kindDescriptor, syncedRateIndex, 0, 0, values[syncedRateIndex]);
}

float SyncedRateEffect::divisionCyclesPerBeat(float v)
{
    return TempoDivisions::cyclesPerBeat(divisions.normalisedToIndex(v));
}
} // namespace Duzar::Ruzave

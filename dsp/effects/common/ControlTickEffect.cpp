#include "dsp/effects/common/ControlTickEffect.h"

#include "dsp/foundation/SharedParameterTypes.h"

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeOnOff onOffType;
} // namespace

ControlTickEffect::ControlTickEffect(vqDSP_Parent* parentSide, vqStreamInfo* info,
                                     const vqParameterDescriptor& rateRow, int64_t rateIndex)
    : TarnEffect(parentSide, info),
      rateDescriptor(rateRow, &sharedParameterTypes().lfoRate, &ControlLfo::divisionType()),
      lfoRateIndex(rateIndex)
{
}

const vqParameterDescriptor* ControlTickEffect::getParameterDescriptor(int64_t index) const
{
    if (index == lfoRateIndex) return rateDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

void ControlTickEffect::tempoChanged(int32_t flags, float unused)
{
    if (lfoSync) updateLfoIncrement();
}

void ControlTickEffect::updateLfoIncrement()
{
    lfo.setRate(lfoSync, values[lfoRateIndex], streamInfo, inverseSampleRate, tickPeriod);
}

void ControlTickEffect::setLfoSync(float v)
{
    lfoSync = onOffType.normalisedToIndex(v) != 0;
    rateDescriptor.choose(lfoSync);
    setParameter(lfoRateIndex, values[lfoRateIndex]);
    if (observer) observer->notify(this, vqObserver::kindDescriptor, lfoRateIndex, 0, 0, 0.0f);
}
} // namespace Duzar::Ruzave

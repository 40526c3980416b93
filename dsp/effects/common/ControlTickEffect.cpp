/*
 * Routes the shared LFO and envelope parameters of an effect to the state its control ticks use.
 * Sync, rate and tempo changes end in a new LFO increment, and the rate's descriptor follows the
 * sync mode.
 */
#include "dsp/effects/common/ControlTickEffect.h"

#include "dsp/foundation/SharedParameterTypes.h"

#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeOnOff onOffType;
} // namespace

ControlTickEffect::ControlTickEffect(vqDSP_Parent* parentSide, vqStreamInfo* info,
                                     const vqParameterDescriptor& rateRow, SharedRows rows)
    : TarnEffect(parentSide, info),
      rateDescriptor(rateRow, &sharedParameterTypes().lfoRate, &ControlLfo::divisionType()), shared(rows),
      lfoRateIndex(rows.lfoRate)
{
}

const vqParameterDescriptor* ControlTickEffect::getParameterDescriptor(int64_t index) const
{
    if (index == lfoRateIndex) return rateDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

void ControlTickEffect::tempoChanged(int32_t flags, float unused)
{
    // A free rate depends on hertz and the sample rate alone, so tempo matters only while synced.
    if (lfoSync) updateLfoIncrement();
}

void ControlTickEffect::updateLfoIncrement()
{
    lfo.setRate(lfoSync, values[lfoRateIndex], streamInfo, inverseSampleRate, tickPeriod);
}

// For an envelope time, v = 0.5 means e^−5.5 s, about 4.1 ms, which at 48 kHz gives a coefficient
// of about 0.0051.
bool ControlTickEffect::setSharedParameter(int64_t index, float v)
{
    if (index == shared.lfoSync)
    {
        lfoSync = onOffType.normalisedToIndex(v) != 0;
        rateDescriptor.choose(lfoSync);
        // lfoSync and the descriptor are switched first, so the stored rate is applied again under
        // its new meaning and the observer, told last, finds the new descriptor in place.
        setParameter(lfoRateIndex, values[lfoRateIndex]);
        if (observer) observer->notify(this, vqObserver::kindDescriptor, lfoRateIndex, 0, 0, 0.0f);
    }
    else if (index == shared.lfoRate)
        updateLfoIncrement();
    else if (index == shared.envAttack)
        envAttack = 1.0f - std::exp(-std::exp(10.0f - 9.0f * v) * inverseSampleRate);
    else if (index == shared.envRelease)
        envRelease = 1.0f - std::exp(-std::exp(10.0f - 9.0f * v) * inverseSampleRate);
    else
        return false;
    return true;
}
} // namespace Duzar::Ruzave

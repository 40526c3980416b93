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

bool ControlTickEffect::beginBlock(const float* const* inputs, float* const* outputs, int64_t frames,
                                   int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if ((flagWord & flagInputSilent) == 0)
    {
        tailCountdown = tailLength;
        flagWord &= ~flagOutputSilent;
    }
    else if (tailCountdown > 0)
    {
        tailCountdown -= frames;
        flagWord &= ~flagOutputSilent;
    }
    else
    {
        flagWord |= flagOutputSilent;
        if (!lfoSync && frames > 0) lfo.skip(frames, tickPeriod);
        peakHold = envelope = 0.0f;
        return false;
    }
    if (frames <= 0 || offset < 0 || inputs == nullptr || outputs == nullptr) return false;
    if (inputs[0] == nullptr || inputs[1] == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)
        return false;
    if (lfoSync && streamInfo != nullptr) lfo.followBeat(*streamInfo);
    return true;
}
} // namespace Duzar::Ruzave

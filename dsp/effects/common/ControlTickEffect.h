#pragma once

#include "dsp/effects/common/ControlLfo.h"
#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The base of the effects that move one control once per control tick with a ControlLfo and an
    envelope of the input (the decimator's rate, the talk box's vowel): the LFO with its sync and
    rate parameters (the rate's descriptor shows tempo divisions while synced), the envelope's
    attack and release times, the tick period, and the start of a block. */
class ControlTickEffect : public TarnEffect
{
public:
    bool isParameterDescriptorDynamic(int64_t index) const override { return index == lfoRateIndex; }
    /** The LFO rate answers this instance's own descriptor: divisions while synced, else Hz. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;
    void tempoChanged(int32_t flags, float unused) override;

protected:
    /** Where the effect's table holds the parameters this base takes. */
    struct SharedRows
    {
        int64_t lfoSync, lfoRate, envAttack, envRelease;
    };

    /** rateRow is the table row of the LFO rate. */
    ControlTickEffect(vqDSP_Parent* parent, vqStreamInfo* info, const vqParameterDescriptor& rateRow,
                      SharedRows rows);

    /** The stored value v (0 … 1) of a parameter of SharedRows applied; false for any other
        index. Sync applies the rate again in its new meaning and tells the observer that the
        rate's descriptor changed; an envelope time t = e^(9v − 10) s gives the coefficient
        1 − e^(−1/(t · rate)). */
    bool setSharedParameter(int64_t index, float v);
    void updateLfoIncrement();
    /** The silence protocol and the argument checks at the start of a block; true when the block
        is to be rendered, with a synced LFO then at the host's beat. A silent block lets a free LFO
        run on by its ticks and drops the envelope. Inline: what the render loops may assume
        (frames above 0, the channels there) stays visible to them. */
    bool beginBlock(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset)
    {
        int64_t noFlags = 0;
        int64_t& flagWord = flags != nullptr ? *flags : noFlags;
        if (!SilenceProtocol::blockRuns(flagWord, false, frames, tailCountdown, tailLength))
        {
            if (!lfoSync && frames > 0) lfo.skip(frames, tickPeriod);
            peakHold = envelope = 0.0f;
            return false;
        }
        if (!SilenceProtocol::stereoUsable(inputs, outputs, frames, offset)) return false;
        if (lfoSync && streamInfo != nullptr) lfo.followBeat(*streamInfo);
        return true;
    }

    SwappableDescriptor rateDescriptor;
    ControlLfo lfo;
    bool lfoSync = false;
    int32_t tickPeriod = 32, tickCountdown = 1;
    float peakHold = 0.0f, envelope = 0.0f;
    float envAttack = 0.0f, envRelease = 0.0f;

private:
    const SharedRows shared;
    const int64_t lfoRateIndex;
};
} // namespace Duzar::Ruzave

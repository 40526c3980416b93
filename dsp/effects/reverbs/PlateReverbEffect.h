#pragma once

#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/effects/reverbs/PlateNetwork.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqDSP.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** What the three plate reverbs share around their PlateNetwork: preparing it at the stream's
    rate, the nine controls that go straight to it, and the block's tail protocol, ramps and
    settings. Each effect numbers its own parameters (the enumerators below are looked up in
    Effect by name) and chooses its width law, wet level and the hooks its render runs. */
class PlateReverbEffect : public TarnEffect
{
public:
    const PlateNetwork& getNetwork() const { return network; }

protected:
    using TarnEffect::TarnEffect;

    /** Prepares the base and sizes the network for the description's rate (44100 Hz without a
        usable one); returns that rate. */
    float preparePlate(vqStreamInfo* info)
    {
        TarnEffect::prepare(info);
        const float rate = info != nullptr && info->sampleRate > 0.0f ? info->sampleRate : 44100.0f;
        network.prepare(rate);
        return rate;
    }

    /** Re-applies the first count parameters, then lands the network's ramps. */
    void settlePlate(int64_t count)
    {
        for (int64_t i = 0; i < count; ++i)
            setParameter(i, values[i]);
        network.settleRamps();
    }

    /** Hands the network one of the controls it takes as they are; false for the others. */
    template <class Effect> bool setPlateControl(int64_t index, float x)
    {
        switch (index)
        {
        case Effect::preDelay:
            network.setPreDelay(x);
            return true;
        case Effect::preLowCut:
            network.setPreLowCut(x);
            return true;
        case Effect::preHighCut:
            network.setPreHighCut(x);
            return true;
        case Effect::diffusion:
            network.setDiffusion(x);
            return true;
        case Effect::dampingLowCut:
            network.setDampingLowCut(x);
            return true;
        case Effect::dampingHighCut:
            network.setDampingHighCut(x);
            return true;
        case Effect::modulationSpeed:
            network.setModulationSpeed(x);
            return true;
        case Effect::modulationAmount:
            network.setModulationAmount(x);
            return true;
        case Effect::mix:
            network.setMix(x);
            return true;
        default:
            return false;
        }
    }

    /** One block: the tail protocol, the ramps' start and the settings from the decay value, the
        width factor and the wet gain; render(inL, inR, outL, outR, frames, ramping, block) runs
        the network with the effect's hooks. */
    template <class Render>
    int64_t processPlate(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                         int64_t offset, float decay, float widthFactor, float wetGain, Render&& render)
    {
        return processPlateAtGain(inputs, outputs, frames, flags, offset, PlateNetwork::decayGain(decay),
                                  widthFactor, wetGain, render);
    }

    /** processPlate() with the decay gain of the decay value given. */
    template <class Render>
    int64_t processPlateAtGain(const float* const* inputs, float* const* outputs, int64_t frames,
                               int64_t* flags, int64_t offset, float decayGain, float widthFactor,
                               float wetGain, Render&& render)
    {
        int64_t noFlags = 0;
        int64_t& flagWord = flags != nullptr ? *flags : noFlags;
        // A pending ramp keeps a silent, spent plate processing.
        if (!SilenceProtocol::blockRuns(flagWord, network.isRampPending(), frames, tailCountdown, tailLength,
                                        SilenceProtocol::OwedBlock::sounding))
            return 0;
        if (frames <= 0 || inputs == nullptr || outputs == nullptr || network.getPreDelayLength() == 0)
            return 0;

        const bool ramping = network.startRamps(rampStep);
        PlateNetwork::BlockSettings block;
        block.decayGain = decayGain;
        block.widthFactor = widthFactor;
        block.wetGain = wetGain;
        render(inputs[0] + offset, inputs[1] + offset, outputs[0] + offset, outputs[1] + offset,
               int32_t(frames), ramping, block);

        if ((flagWord & flagInputSilent) != 0 && !isSilent(outputs, frames, offset, 2))
            tailCountdown = tailLength;
        return 0;
    }

    PlateNetwork network;
};
} // namespace Duzar::Ruzave

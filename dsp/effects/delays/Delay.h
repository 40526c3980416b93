#pragma once

#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/effects/delays/BeatClock.h"
#include "dsp/effects/delays/DelayTimeTypes.h"
#include "dsp/effects/delays/StereoDelayCore.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The library's plain stereo delay: up to four seconds per channel in "Mono", "Stereo" or
    "Cross" (ping-pong) routing, a time in milliseconds or in tempo divisions, a left/right
    time ratio, feedback through a high cut and a low cut, width on the delayed signal and a
    dry/wet mix. Every change crossfades the read positions and glides the gains. */
class Delay : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        mode,
        sync,
        time,
        feedback,
        ratio,
        width,
        lowCut,
        highCut,
        mix,
    };
    static constexpr int64_t parameterCount = 9;

    /** 1 … 4000 ms on a squared law, shown in seconds from 999.5 ms on. */
    using vqParameterTypeDelayTime = DelayMillisecondsType;

    Delay(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Delay() override;

    /** Sizes and clears the line, re-applies every parameter, lands every glide and fades the
        input in from silence. */
    bool prepare(vqStreamInfo* info) override;
    /** With Sync on, the times follow the description's tempo at the next block. */
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;
    /** Time only: its type follows Sync. */
    bool isParameterDescriptorDynamic(int64_t index) const override { return index == time; }
    /** Time answers this instance's own descriptor: divisions while Sync is on, else ms. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    static const vqParameterDescriptor* parameterTable();
    /** The seventeen divisions Time offers while synced. */
    static const vqParameterType* divisionType();
    static const vqParameterType* delayTimeType();

private:
    /** True when a target time changed. */
    bool updateDelayTimes();

    SwappableDescriptor timeDescriptor;
    BeatClock beatClock;
    bool syncOn = true;
    StereoDelayCore core;
    DelayEnvelope noEnvelope;
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/effects/delays/BeatClock.h"
#include "dsp/effects/delays/DelayBlocks.h"
#include "dsp/effects/delays/DelayTimeTypes.h"
#include "dsp/effects/delays/InterleavedLine.h"
#include "dsp/effects/delays/StereoDelayCore.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** What the plain and the ducking stereo delay share: their first eight parameters (routing,
    tempo sync, time, feedback, left/right ratio, width and the two cuts, in this order), the Time
    descriptor that follows Sync, and the StereoDelayCore that runs them. Each effect keeps its own
    table (names and defaults) and the parameters after these. */
class StereoDelayEffect : public TarnEffect
{
public:
    enum SharedParameter : int64_t
    {
        mode,
        sync,
        time,
        feedback,
        ratio,
        width,
        lowCut,
        highCut,
    };

    /** 1 … 4000 ms on a squared law, shown in seconds from 999.5 ms on. */
    using vqParameterTypeDelayTime = DelayMillisecondsType;

    ~StereoDelayEffect() override;

    /** With Sync on, the times follow the description's tempo at the next block. */
    void tempoChanged(int32_t flags, float unused) override;
    /** Time only: its type follows Sync. */
    bool isParameterDescriptorDynamic(int64_t index) const override { return index == time; }
    /** Time answers this instance's own descriptor: divisions while Sync is on, else ms. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    /** The types of the shared parameters, one copy for both delays' tables. */
    static const vqParameterTypeString& modeParameterType();
    static const vqParameterType& onOffParameterType();
    /** The seventeen divisions Time offers while synced. */
    static const vqParameterTypeString& divisionParameterType();
    static const vqParameterTypeDelayTime& delayTimeParameterType();
    static const vqParameterType& percentParameterType();

protected:
    /** timeEntry: the table's Time row, whose type Sync swaps. */
    StereoDelayEffect(vqDSP_Parent* parent, vqStreamInfo* info, const vqParameterDescriptor& timeEntry);

    /** Applies a shared parameter whose value x (held and stored) is in values[]; false for the
        effect's own parameters. */
    bool setSharedParameter(int64_t index, float x);
    /** Sizes and clears the line, re-applies every parameter, lands every glide and fades the
        input in from silence. */
    bool prepareDelay(vqStreamInfo* info);
    /** True when a target time changed. */
    bool updateDelayTimes();

    template <bool enveloped>
    int64_t processDelay(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                         int64_t offset, DelayEnvelope& envelope)
    {
        if (!DelayBlocks::readyToProcess(inputs, outputs, frames, offset, core.hasLine())) return 0;
        int64_t noFlags = 0;
        int64_t& word = flags != nullptr ? *flags : noFlags;
        core.processBlock<enveloped>(inputs, outputs, frames, word, offset, rampStep, tailCountdown,
                                     tailLength, envelope);
        return 0;
    }

    SwappableDescriptor timeDescriptor;
    BeatClock beatClock;
    bool syncOn = true;
    StereoDelayCore core;
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/effects/eq/SaturationDcfCore.h"
#include "dsp/effects/eq/SaturationLadderCore.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A stereo multimode filter with a distortion section: per channel a saturating ladder ("VCF")
    and a cleaner bilinear cascade ("DCF"), 23 responses and six characters. A change of mode,
    response or character fades out over 30 ms and waits, silent, for reset() to apply it; the
    next block fades back in. Drive and output gain glide. Two channels are always processed, so
    the caller passes at least two channel buffers; channels beyond the first two pass untouched. */
class SaturationFilter : public TarnEffect
{
public:
    using Core = SaturationLadderCore;
    using DcfCore = SaturationDcfCore;

    enum Parameter : int64_t
    {
        filterMode,
        filterResponse,
        distortionMode,
        distortionGain,
        cutoffFrequency,
        resonanceFactor,
        outputGain,
    };
    static constexpr int64_t parameterCount = 7;
    static constexpr int32_t maxChannels = 2;
    /** The Filter Mode options. */
    static constexpr int32_t modeDcf = 0;
    static constexpr int32_t modeVcf = 1;

    enum ChangeState : int32_t
    {
        running,
        fadingOut,
        fadedOut,
        waitingForReset,
        readyToFadeIn,
        fadingIn,
    };

    SaturationFilter(vqDSP_Parent* parent, vqStreamInfo* info);
    ~SaturationFilter() override;

    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** Always the ladder cores, whatever the mode, without output gain or fade. */
    void processFrame(const float* const* inputs, float* const* outputs) override;
    /** Applies a change waiting in silence; never called while processing. */
    void reset() override;
    void setParameter(int64_t index, float value) override;

    /** Sends the cutoff (index 4) or the resonance (index 5) to every channel's cores again. */
    void resendToCores(int64_t index);

    int32_t getChangeState() const { return changeState; }
    float getFade() const { return fade; }
    int32_t getModeInUse() const { return modeInUse; }
    int32_t getResponseInUse() const { return responseInUse; }
    int32_t getCharacterInUse() const { return characterInUse; }
    float getDrive() const { return drive; }
    float getOutputGain() const { return gain; }
    int32_t getProcessedChannels() const { return processedChannels; }
    const Core& getLadderCore(int32_t channel) const { return ladder[channel]; }
    const DcfCore& getDcfCore(int32_t channel) const { return dcf[channel]; }

    static const vqParameterDescriptor* parameterTable();

private:
    bool changeRequested() const;
    /** Computes the per-sample glide steps; true when either value still moves. */
    void startRamps();
    /** The frames of a block through the cores of the mode in use, under fade and gains. */
    template <class CoreType>
    void renderFrames(CoreType* cores, const float* const* inputs, float* const* outputs, int64_t frames,
                      int64_t offset);
    /** Gives both cores of a channel the requested settings and the controls. */
    void sendSettingsToCores(int32_t channel);

    bool rampPending = false;
    bool ramping = false;
    float gainTarget = 1.0f, gain = 1.0f, gainStep = 0.0f;
    int32_t modeRequested = modeDcf, modeInUse = modeDcf;
    int32_t responseRequested = 0, responseInUse = 0;
    int32_t characterRequested = 5, characterInUse = 5;
    float driveTarget = 0.0f, drive = 0.0f, driveStep = 0.0f;
    float cutoffValue = 1.0f;
    float resonance = 0.1f;
    int32_t processedChannels = maxChannels;
    int32_t changeState = running;
    float fade = 1.0f, fadeStep = 0.0f;
    Core ladder[maxChannels];
    DcfCore dcf[maxChannels];
};
} // namespace Duzar::Ruzave

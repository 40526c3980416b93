#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/common/FeedbackChain.h"
#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/effects/delays/BeatClock.h"
#include "dsp/effects/delays/DelayTimeTypes.h"
#include "dsp/foundation/SixLineDiffuser.h"
#include "dsp/foundation/SmoothedBiquad.h"
#include "dsp/foundation/SmoothedOnePole.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Duzar::Ruzave
{
class Compressor;
class DoubleVibrato;

/** A studio stereo delay. "Digital" crossfades to a new time every 20 ms; "Analog" lets each read
    position glide toward it through a 1 Hz one-pole, so time changes bend the pitch. Three tap
    layouts: "Single" (one time, the two outputs offset around it by Time 2), "Dual" (two times)
    and "Cross" (ping-pong). The loop runs through a low-pass, a resonant peak swept by a
    triangle LFO, a high-pass, a soft clip and a limiter, and may be muted for one loop after a
    transient (auto clear). A diffuser can replace part of the loop's delay by a smeared copy of
    the same length. An envelope follower of the input modulates time, feedback and mix; the
    wet signal passes an EQ peak, a vibrato, balance, width and two filters before the mix.

    Lines are cleared on a Mode or Tap Mode change, command 43 and MIDI all sound off, at the
    next block. */
class ProDelay : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        mode,
        tapMode,
        sync,
        time,
        time2,
        tapWidth,
        feedback,
        fdbkHP,
        fdbkLP,
        fdbkFilterReso,
        fdbkResoFreq,
        fdbkLFO,
        fdbkLFORate,
        fdbkDist,
        fdbkComp,
        fdbkResetOn,
        fdbkResetThresh,
        diffOn,
        diffSize,
        diffDepth,
        diffStereo,
        vibratoOn,
        vibratoMode,
        vibratoDepth,
        vibratoBalance,
        envRel,
        envMax,
        envTimeOn,
        envTime,
        envFdbkOn,
        envFdbk,
        envMixOn,
        envMix,
        eqOn,
        eqFreq,
        eqQ,
        eqGain,
        hp,
        lp,
        balance,
        width,
        mix,
    };
    static constexpr int64_t parameterCount = 42;
    /** The command that empties the lines at the next block. */
    static constexpr uint32_t clearCommand = 43;

    enum TapMode : int32_t
    {
        tapSingle,
        tapDual,
        tapCross,
    };

    /** 1 … 4000 ms on a squared law, tenths of a millisecond below one second. */
    class ParameterInfo_PD_DelayTime : public DelayMillisecondsType
    {
    public:
        ParameterInfo_PD_DelayTime() : DelayMillisecondsType(4000.0f, "%.1f") {}
    };

    /** 10 … 5000 mHz, shown in hertz ("%.2f") from 1 Hz up, else in whole millihertz. */
    class vqParameterTypeLFORate : public vqParameterTypeExp
    {
    public:
        vqParameterTypeLFORate();
        void valueToText(char* text, size_t size, float x) const override;
        void unitText(char* text, size_t size, float x) const override;
    };

    /** The read offsets of the taps in samples: a feeds the loop, b and c the outputs, d is the
        pre-diffusion line's read. */
    struct TapOffsets
    {
        int32_t a = 0;
        int32_t b = 0;
        int32_t c = 0;
        int32_t d = 0;
    };

    ProDelay(vqDSP_Parent* parent, vqStreamInfo* info);
    ~ProDelay() override;

    /** Command 43 empties the lines at the next block; other codes are not handled. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    /** "envF" the envelope, "omtl"/"omtr" the output meters (the held peak halves at each read),
        "trig" 1 for five reads after an auto clear fired; one float each. */
    const void* getProperty(uint32_t code, size_t* size) override;
    /** Sizes and clears the lines (with a description), prepares the limiters and the vibrato,
        re-applies every parameter, lands every glide and fades the input in. Without a
        description the children restart and the lines empty at the next block. */
    bool prepare(vqStreamInfo* info) override;
    /** With Sync on the times follow the description's tempo. */
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** All sound off (controller 120 on status 0xB0) empties the lines; every message is taken. */
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    void setParameter(int64_t index, float value) override;
    /** Time (divisions with Sync) and Time 2 (by Tap Mode). */
    bool isParameterDescriptorDynamic(int64_t index) const override
    {
        return index == time || index == time2;
    }
    /** Time and Time 2 answer this instance's own rows. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    static const vqParameterDescriptor* parameterTable();

    /** The offsets the last tap computation chose (before any crossfade or glide). */
    TapOffsets getTapOffsets() const { return newest; }
    /** Output tap gain targets g1 … g4 (index 0 … 3). */
    float getTapGain(int32_t index) const { return tapGains[index].target; }
    /** The loop time the auto clear waits for, in samples. */
    int32_t getTapTime() const { return tapTime; }
    int32_t getLineLength() const { return lineLength; }
    int32_t getPreLineLength() const { return preLength; }
    /** The diffuser stage delays in force, left then right (six each). */
    int32_t getDiffuserDelay(int32_t channel, int32_t stage) const;
    bool isDiffusionFading() const { return diffusionFade < 1.0f || diffusionFadeStep != 0.0f; }
    int32_t getAppliedDiffusionSize() const { return int32_t(appliedDiffusionSize); }

private:
    /** A delay time of a normalised Time value, in samples. */
    float delayTimeOf(float v);
    void updateTaps();
    void setAgain(int64_t index) { setParameter(index, values[index]); }
    void chooseTimeTypes();
    void designResonance(bool immediate, float frequency);
    void designEq(bool immediate);
    void clearLines();

    std::unique_ptr<Compressor> limiterLeft;
    std::unique_ptr<Compressor> limiterRight;
    std::unique_ptr<DoubleVibrato> vibrato;
    SixLineDiffuser diffuserLeft;
    SixLineDiffuser diffuserRight;
    std::vector<float> mainLeft, mainRight, preLeft, preRight;
    /** One block of the taps read and of the mix gains, for the output pass. */
    std::vector<float> scratchX, scratchY, scratchWet, scratchDry;
    int32_t lineLength = 1;
    int32_t preLength = 1;
    int32_t writeIndex = 0;
    int32_t preIndex = 0;

    SwappableDescriptor timeDescriptor;
    SwappableDescriptorChoice<4> time2Descriptor;
    BeatClock beatClock;

    bool analog = true;
    int32_t taps = tapSingle;
    bool syncOn = false;
    float timeModulated = 0.0f;
    float time2Modulated = 0.0f;
    float samplesPerBeat = 22050.0f;

    /** From the last updateTaps; Digital moves to them at each 20 ms step, Analog glides. */
    TapOffsets newest;
    int32_t current[4] = {};
    int32_t previous[4] = {};
    double glide[4] = {};
    double glideCoefficient = 0.0;
    /** Digital: 0 … 1 across each 20 ms step from the previous offsets to the current ones. */
    float crossfadePhase = 0.0f;
    int32_t tapTime = 1;
    BlockRamp tapGains[4];
    bool tapsDirty = true;
    std::atomic<bool> clearRequested{false};

    BlockRamp feedbackGain;
    BlockRamp mixGain;
    BlockRamp widthFactor;
    BlockRamp balanceLeft;
    BlockRamp balanceRight;
    float startFade = 0.0f;

    FeedbackLowPass feedbackLowPass;
    SmoothedBiquad resonance;
    SmoothedOnePole feedbackHighPass;
    float resonanceGain = 1.0f;
    float resonanceParameter = 0.5f;
    float resonanceFrequencyUsed = 0.0f;
    float resonanceGainUsed = 0.0f;
    ResonanceSweep resonanceSweep;
    FeedbackSoftClip softClip;
    float limiterScale = 4.0f;
    float inverseLimiterScale = 0.25f;

    bool autoClearOn = false;
    TransientDetector transients;
    int32_t feedbackGateCountdown = 0, outputGateCountdown = 0;
    float feedbackGateTarget = 1.0f, outputGateTarget = 1.0f;
    float feedbackGate = 1.0f, outputGate = 1.0f;
    float feedbackGateCoefficient = 0.0f, outputGateCoefficient = 0.0f;
    float triggerValue = 0.0f;
    int32_t triggerReads = 0;

    float diffusionOn = 1.0f;
    float diffusionSizeTarget = 0.0f;
    float appliedDiffusionSize = 0.0f;
    float diffusionDepth = 0.0f;
    bool diffusionStereoTarget = true;
    bool appliedDiffusionStereo = true;
    float diffusionFade = 1.0f;
    float diffusionFadeStep = 0.0f;
    float diffusionFadeRate = 0.0f;

    float envelopeHold = 0.0f, envelopeSmoothed = 0.0f, envelope = 0.0f;
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;
    float envelopeCeiling = 1.0f;
    float timeAmount = 0.0f, feedbackAmount = 0.0f, mixAmount = 0.0f;

    float modOn = 1.0f;
    float modA = 0.0f, modB = 0.0f, modC = 1.0f;

    float eqOnValue = 1.0f;
    float eqFrequency = 1000.0f;
    float eqQValue = 0.605f;
    float eqPeakFactor = 1.0f;
    bool eqDirty = true;
    SmoothedBiquad eq;

    float outputHighCoefficient = 0.0f, outputLowCoefficient = 1.0f;
    float outputHighLeft = 0.0f, outputHighRight = 0.0f;
    float outputLowLeft = 0.0f, outputLowRight = 0.0f;

    float meterLeft = 0.0f, meterRight = 0.0f;
    float propertyValue = 0.0f;
};
} // namespace Duzar::Ruzave

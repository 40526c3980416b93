#pragma once

#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/effects/delays/BeatClock.h"
#include "dsp/foundation/FastRandom.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** An eight-tap delay fed by the sum of the inputs: one feedback line with a low and a high cut
    in its loop, read by eight taps at fractions of a master delay, each with its own switch,
    level, polarity, pan and state-variable filter. A master cutoff and resonance offset every
    tap filter, a block-rate LFO sweeps all cutoffs together, and the loop can be modulated in
    time by one of four LFO shapes or turned into a two-tap pitch shifter. Delay changes
    crossfade between read positions; a tap's filter-type change fades the tap out, switches and
    fades it back in. */
class FilterTapDelay : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        sync,
        masterDelay,
        feedback,
        feedbackDelay,
        lowCut,
        highCut,
        modMode,
        modRate,
        modDepth,
        masterCutoff,
        cutoffRate,
        cutoffDepth,
        masterReso,
        mix,
        firstTap,
        parameterCount = 78
    };
    /** Entries of one tap, from firstTap + 8·(tap − 1). */
    enum TapEntry : int64_t
    {
        tapOn,
        tapDelay,
        tapLevel,
        tapPhase,
        tapPan,
        tapFilter,
        tapCutoff,
        tapReso,
        tapEntries
    };
    enum ModulationMode : int32_t
    {
        modOff,
        modSine,
        modSquare,
        modSampleHold,
        modSaw,
        modPitch
    };
    enum FilterType : int32_t
    {
        filterOff,
        filterLowpass,
        filterBandpass,
        filterHighpass
    };
    static constexpr int32_t tapCount = 8;

    /** Sync off: "Linked" above 0.99, else seconds of 0.05 · 80^x. */
    class vqParameterTypeFbkDel : public vqParameterTypeExp
    {
    public:
        vqParameterTypeFbkDel();
        void valueToText(char* text, size_t size, float x) const override;
        void unitText(char* text, size_t size, float x) const override;
    };

    /** One tap: a read of the feedback line with its own crossfade, filter, gain and pan. */
    struct Tap
    {
        int32_t targetType = 0;
        int32_t targetDelay = 0;
        float coefficient = 0.0f;
        float damping = 1.0f;
        float targetGain = 0.0f;
        float targetPan = 0.5f;
        int32_t currentType = 0;
        int32_t currentDelay = 0;
        int32_t previousDelay = 0;
        float low = 0.0f;
        float band = 0.0f;
        float previousInput = 0.0f;
        float gain = 0.0f;
        float pan = 0.5f;
        float position = 1.0f;
        bool silent = false;

        /** Adds this block's share into the outputs; the whole block is already on the line,
            its first sample at writeStart. */
        void process(const float* line, int64_t writeStart, int64_t length, float* outL, float* outR,
                     int64_t n, float rampStep, float cutoffFactor);
    };

    static constexpr int64_t tapIndex(int32_t tap, TapEntry entry)
    {
        return firstTap + 8 * (tap - 1) + entry;
    }

    FilterTapDelay(vqDSP_Parent* parent, vqStreamInfo* info);
    ~FilterTapDelay() override;

    /** "Tnzz" caps the loop feedback at 90 % until Feedback is next set. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    bool prepare(vqStreamInfo* info) override;
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;
    bool isParameterDescriptorDynamic(int64_t index) const override
    {
        return index == masterDelay || index == feedbackDelay || index == modDepth;
    }
    /** Delay, Feedback Delay and Mod Depth answer this instance's own descriptor. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    static const vqParameterDescriptor* descriptors();

    float getMasterDelay() const { return master; }
    int64_t getFeedbackDelayTarget() const { return feedbackDelayTarget; }
    float getFeedbackTarget() const { return feedbackTarget; }
    const Tap& getTap(int32_t tap) const { return taps[tap - 1]; }
    float getWetScale() const { return wetScale; }

private:
    void updateDelayTimes();
    float syncedFrames(float beats);
    void feedbackDelayUpdate();

    SwappableDescriptor delayDescriptor;
    SwappableDescriptor feedbackDelayDescriptor;
    SwappableDescriptor depthDescriptor;
    BeatClock beatClock;
    FastRandom random;

    bool syncOn = true;
    float master = 0.0f;
    int64_t feedbackDelayTarget = 1, feedbackDelayCurrent = 1, feedbackDelayPrevious = 1;
    float crossfade = 1.0f;
    float feedbackTarget = 0.0f, feedbackCurrent = 0.0f;
    float fadeIn = 0.0f;
    float mixValue = 0.0f, wetScale = 0.0f, dryCurrent = 1.0f;
    float highCutCoefficient = 1.0f, lowCutCoefficient = 0.0f;
    float lowPass = 0.0f, highPass = 0.0f;
    int32_t mode = modOff;
    float lfoIncrement = 0.0f, lfoPhase = 0.0f, lfoOutput = 0.0f;
    float holdOld = 0.0f, holdNew = 0.0f;
    float depthTarget = 0.0f, depthCurrent = 0.0f;
    float pitchBase = 0.0f, pitchSpan = 0.0f;
    float pitchAccumulator = 0.0f;
    int32_t halfWindow = 1;
    float window = 2.0f, inverseHalfWindow = 1.0f;
    float cutoffIncrement = 0.0f, cutoffPhase = 0.0f, cutoffDepthValue = 0.0f, cutoffFactor = 1.0f;
    float cutoffOffset = 0.0f;
    float dampingBase = 1.0f;
    std::unique_ptr<float[]> modLine;
    int32_t modLength = 0; // ring entries, without the two guards
    int32_t modWrite = 0;
    std::unique_ptr<float[]> line;
    int64_t lineLength = 0;
    int64_t writePosition = 0;
    int64_t blockLimit = 1;
    Tap taps[tapCount];
};
} // namespace Duzar::Ruzave

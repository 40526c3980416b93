#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/common/FadeSwitchedEffect.h"
#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/effects/reverbs/TailAllpassLine.h"
#include "dsp/foundation/EarlyReflections.h"
#include "dsp/foundation/SmoothedBiquad.h"
#include "dsp/foundation/TarnEffect.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace Duzar::Ruzave
{
class Compressor;
class DoubleVibrato;
class FourBandEQ;

/** A deep stereo reverb for a patch, from small rooms to large halls: input width, a
    tempo-syncable pre-delay, one of sixteen early-reflection rooms, and a tail of four nested
    allpass lines in a sum/difference feedback loop with damping in each line, a late damping
    low-pass and an optional pitch wobble in the loop. The wet signal passes a four-band EQ and a
    compressor that each crossfade in and out when switched, then output width and the dry/wet mix.
    Room Size picks a size factor and rewrites the twelve hidden line settings with its preset.

    The loop gain is the decay times a compensation that normalises the peak of the damping's
    response to 1, so Decay 100 % holds the tail for good. */
class AlgorithmicReverb : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        preDelay,
        sync,
        inputWidth,
        erInputDirect,
        erInputPreDelayed,
        erType,
        erScale,
        tailInputDirect,
        tailInputPreDelayed,
        tailInputER,
        size,
        decay,
        tailDistance,
        tailDensity,
        tailLowDamping,
        tailEarlyDamping,
        tailLateDamping,
        modOn,
        modDepth,
        modRate,
        erTailMix,
        width,
        mix,
        eqOn,
        eqFirst, ///< 24 … 35: the EQ's parameters 0 … 11
        compOn = eqFirst + 12,
        compThreshold,
        compGain,
        lineFirst, ///< 39 … 50: per line k (0 … 3) its delay, minimum ratio and level at 39 + 3·k
        visibleParameterCount = lineFirst,
        parameterCount = lineFirst + 12,
    };
    static constexpr int32_t lineCount = 4;
    static constexpr int32_t sizeCount = 9;

    AlgorithmicReverb(vqDSP_Parent* parent, vqStreamInfo* info);
    ~AlgorithmicReverb() override;

    /** "eqcv": whether the EQ curve changed since it was last read; any other code: true. */
    bool isPropertyChanged(uint32_t code) override;
    /** "eqcv" (the EQ's curve), "rmet" (the compressor's meter), "imtl", "imtr", "omtl", "omtr". */
    const void* getProperty(uint32_t code, size_t* size) override;
    bool prepare(vqStreamInfo* info) override;
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** Recomputes the damping compensation after a damping change. */
    void reset() override;
    void setParameter(int64_t index, float value) override;
    bool isParameterDescriptorDynamic(int64_t index) const override { return index == preDelay; }
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    static const vqParameterDescriptor* parameterTable();
    /** The size factor of a Room Size index (0 … 8). */
    static float sizeFactorOf(int32_t sizeIndex);

    // Read-outs for tests.
    const TailAllpassLine& getLine(int32_t k) const { return lines[k]; }
    const EarlyReflections& getEarlyReflections() const { return earlyReflections; }
    const FadeSwitchedEffect& getEQHolder() const { return eqHolder; }
    const FadeSwitchedEffect& getCompressorHolder() const { return compressorHolder; }
    FourBandEQ* getEQ() const { return eq.get(); }
    Compressor* getCompressor() const { return compressor.get(); }
    const SmoothedBiquad& getLateDamping(int32_t k) const { return lateDamping[k]; }
    float getDecayGain() const { return decayGain; }
    float getCompensation() const { return compensation; }
    float getSizeFactor() const { return sizeFactor; }
    float getLineDelay(int32_t k) const { return lineDelay[k]; }
    float getLineMinRatio(int32_t k) const { return lineMinRatio[k]; }
    float getTapLevel(int32_t k) const { return tapLevel[k]; }
    bool areTapsChanged() const { return tapsChanged; }
    bool isDampingChanged() const { return dampingChanged; }
    bool isSyncOn() const { return syncOn; }
    int32_t getTargetPreDelay() const { return preDelayTarget; }
    int32_t getPreDelayLength() const { return preDelayLength; }
    float getTapPosition() const { return tapPosition; }
    float getModulationAmount() const { return modulation.current; }
    float getWetGain() const { return wet.current; }
    float getDryGain() const { return dry.current; }
    float getERLevel() const { return erLevel.current; }
    float getTailLevel() const { return tailLevel.current; }

private:
    void computePreDelayTarget();
    void refreshTaps();
    void computeCompensation();
    void setLateDamping(bool immediate);
    /** Stages 1 … 7 over frames ≤ the prepared block size, from offset. */
    void render(const float* const* inputs, float* const* outputs, int32_t frames, int64_t offset);
    void renderTail(int32_t frames);

    std::unique_ptr<FourBandEQ> eq;
    std::unique_ptr<Compressor> compressor;
    std::unique_ptr<DoubleVibrato> vibrato1, vibrato2;
    FadeSwitchedEffect eqHolder, compressorHolder;

    EarlyReflections earlyReflections;
    TailAllpassLine lines[lineCount];
    SmoothedBiquad lateDamping[2];

    int32_t blockCapacity = 0;
    std::vector<float> widthLeft, widthRight, erLeft, erRight, preDelayedLeft, preDelayedRight;
    std::vector<float> preDelayLeft, preDelayRight, scratchLeft, scratchRight;
    float* scratchChannels[2] = {};

    BlockRamp inputWidthGain, erDirect, erPreDelayed, tailDirect, tailFromER, tailPreDelayed;
    BlockRamp erLevel, tailLevel, wet, dry, outputWidth, modulation;

    int32_t preDelayLength = 0, preDelayWrite = 0, preDelayA = 0, preDelayB = 0, preDelayTarget = 0;
    float preDelayFade = 0.0f, preDelayFadeStep = 0.0f;

    float decayGain = 0.0f, sizeFactor = 1.2f;
    float lineDelay[lineCount] = {}, lineMinRatio[lineCount] = {}, tapLevel[lineCount] = {};
    float feedback[lineCount] = {};
    float lateDampingFrequency = 30000.0f;
    float tapTarget = 5.0f, tapPosition = 5.0f, tapGlide = 0.0f;
    int32_t tapCountdown = 1;
    float compensation = 1.0f;

    bool tapsChanged = false, dampingChanged = false, syncOn = false;
    // Raised by parameter changes on the audio thread, read and cleared by a display.
    std::atomic<bool> eqCurveChanged{true};
    bool prepared = false;

    float inputPeakLeft = 0.0f, inputPeakRight = 0.0f, outputPeakLeft = 0.0f, outputPeakRight = 0.0f;
    float meterValue = 0.0f;

    SwappableDescriptor preDelayDescriptor;
};
} // namespace Duzar::Ruzave

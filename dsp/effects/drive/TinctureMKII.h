/*
 * Holds the interface and state of an effect that owns six child effects and reaches them through
 * an array of fade switches. Parameters share one flat index range: the effect's own come first,
 * and route turns each later index into a child and that child's own index. The unique_ptr members
 * keep the children alive, while child hands out the plain pointer stored in a switch. The global
 * stage keeps most settings as a target beside a current value, so the two can differ while audio
 * runs.
 */
#pragma once

#include "dsp/effects/common/FadeSwitchedEffect.h"
#include "dsp/effects/common/SampleBuffer.h"
#include "dsp/foundation/SmoothedBiquad.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
class DoubleVibrato;
class ProfiledDistortion;
class DigitalDistortion;
class VinylNoise;
class VolumeMods;
class ProfiledEQ;

/** The character multi-effect: pitch modulation, profiled distortion, digital distortion, vinyl
    noise, level modulation and timbre colouring in a fixed chain of switchable slots, one
    intensity over all their depths, then a global gain, high-pass, low-pass and width. */
class TinctureMKII : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        // The six switches take the values 0 to 5 in the chain order given above, which is also
        // the slot order. Adding a value among them would shift the later own indices and the
        // start of the forwarded range.
        vibOn,
        distOn,
        digitalOn,
        noiseOn,
        volOn,
        eqOn,
        globalDepth,
        globalGain,
        globalHighPass,
        globalLowPass,
        globalWidth,
        // Evaluates to 11, the first index that belongs to a child; with 64 parameters in total,
        // 53 are forwarded.
        ownCount,
    };
    static constexpr int64_t parameterCount = 64;
    static constexpr int32_t slotCount = 6;

    class vqParameterTypeHP : public vqParameterTypeExp
    {
    public:
        vqParameterTypeHP();
        void valueToText(char* text, size_t size, float x) const override;
        void unitText(char* text, size_t size, float x) const override;
    };
    class vqParameterTypeLP : public vqParameterTypeExp
    {
    public:
        vqParameterTypeLP();
        void valueToText(char* text, size_t size, float x) const override;
        void unitText(char* text, size_t size, float x) const override;
    };

    TinctureMKII(vqDSP_Parent* parent, vqStreamInfo* info);
    // Must be defined where the six child classes are complete, because unique_ptr cannot delete a
    // type that is only forward declared.
    ~TinctureMKII() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    float getParameter(int64_t index) const override;
    int64_t getParameterCount(int32_t which) const override;
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;
    void resetParametersToDefaults() override;
    const void* getProperty(uint32_t code, size_t* size) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    static const vqParameterDescriptor* ownTable();

    /** The child of slot 0 … 5 in chain order. */
    vqDSP* child(int slot) const { return switches[slot].effect; }
    // The slot number is not checked, so callers must keep it from 0 to slotCount - 1.
    const FadeSwitchedEffect& slot(int s) const { return switches[s]; }
    // Returns the current gain, which may differ from gainTarget.
    float getGain() const { return gain; }
    float getWidth() const { return width; }

private:
    /** The child and its own index for a forwarded index 11 … 63; null otherwise. */
    vqDSP* route(int64_t index, int64_t& childIndex) const;

    std::unique_ptr<ProfiledEQ> profiledEQ;
    std::unique_ptr<DoubleVibrato> doubleVibrato;
    std::unique_ptr<VinylNoise> vinylNoise;
    std::unique_ptr<DigitalDistortion> digitalDistortion;
    std::unique_ptr<ProfiledDistortion> profiledDistortion;
    std::unique_ptr<VolumeMods> volumeMods;
    // Declared after the owning pointers, so it is destroyed before them and the switches do not
    // outlive the children they refer to.
    FadeSwitchedEffect switches[slotCount];

    SampleBuffer scratchLeft, scratchRight;
    int32_t scratchBlockSize = 0;
    float* scratchChannels[2] = {};

    float gainTarget = 0.0f, gain = 0.0f;
    float widthTarget = 1.0f, width = 1.0f;
    float highPassOnTarget = 0.0f, highPassOn = 0.0f;
    float lowPassOnTarget = 0.0f, lowPassOn = 0.0f;
    float highPassFrequency = 20.0f;
    float lowPassTarget = 20000.0f, lowPassFrequency = 20000.0f;
    SmoothedBiquad highPassA, highPassB, lowPass;
    float highPassFade = 0.0f, highPassFadeStep = 0.0f;
    float designedHighPassFrequency = 0.0f;
    int32_t tickPeriod = 30, tickCountdown = 30;
    float lowPassGlide = 0.0f;
    float inputPeakLeft = 0.0f, inputPeakRight = 0.0f, outputPeakLeft = 0.0f, outputPeakRight = 0.0f;
    float meterValue = 0.0f;
};
} // namespace Duzar::Ruzave

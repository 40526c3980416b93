#pragma once

#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** Four classic phaser circuits ("Vibe", "Stone", "Ninety", "Tron"): per channel four or six
    first-order allpass stages swept by an LFO on an exponential frequency scale; the models
    differ in range, LFO shape, stage count, the spread between alternate stages and where the
    feedback enters. The right channel follows the left at a phase offset or runs at its own
    rate. The sweep is computed every 64 samples and interpolated between. */
class VintagePhaser : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        rate,
        depth,
        feedback,
        offsetAmount,
        offsetType,
        model,
        mix,
    };
    static constexpr int64_t parameterCount = 7;

    enum Model : int32_t
    {
        vibe,
        stone,
        ninety,
        tron,
    };

    VintagePhaser(vqDSP_Parent* parent, vqStreamInfo* info);
    ~VintagePhaser() override;

    /** Clears the chains and both LFOs, re-applies every parameter and lands every glide. */
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;
    /** Offset only: its type follows Offset Type. */
    bool isParameterDescriptorDynamic(int64_t index) const override { return index == offsetAmount; }
    /** Offset answers this instance's own descriptor: degrees, or a rate ratio in "Rate" mode. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    static const vqParameterDescriptor* parameterTable();
    /** The 25 … 400 % type Offset shows in "Rate" mode. */
    static const vqParameterType* offsetRateType();

    /** An LFO position in half periods, −1 … 1 (0 left, 1 right); for displays. */
    float getLfoPhase(int channel) const { return channel == 0 ? phase : rightPhase; }
    /** The stage coefficient of a channel (0 left, 1 right): 2π·f / sample rate − 1. */
    float getCoefficient(int channel) const { return channel == 0 ? coefficientLeft : coefficientRight; }

private:
    struct Chain
    {
        float feedbackState = 0.0f;
        float stages[6] = {};
        float lowCutState = 0.0f;
    };

    void landRamps();
    void controlUpdate();
    template <bool Tron>
    void runChains(const float* inL, const float* inR, float* outL, float* outR, int64_t frames,
                   float wetStep, float dryStep, float feedbackStep);

    SwappableDescriptor offsetDescriptor;

    int32_t currentModel = stone;
    float mixTarget = 0.0f;
    float midFeedbackTarget = 0.0f;
    float inputFeedbackTarget = 0.0f;
    float controlPeriodInverse = 0.015625f;
    int32_t controlCountdown = 1;
    int32_t controlPeriod = 64;
    float wetGain = 0.0f;
    float dryGain = 1.0f;
    float phaseIncrement = 0.0f;
    float midFeedback = 0.0f;
    float inputFeedback = 0.0f;
    float logBase = 0.0f;
    float logSpan = 0.0f;
    float span = 0.0f;
    float phase = 0.0f;
    float coefficientLeft = 0.0f, coefficientStepLeft = 0.0f;
    float phaseOffsetTarget = 2.0f;
    float phaseOffset = 2.0f;
    float coefficientRight = 0.0f, coefficientStepRight = 0.0f;
    Chain left;
    Chain right;
    float lowCutCoefficient = 0.0f;
    bool offsetIsRate = false;
    float rightPhase = 0.0f;
    float rightPhaseIncrement = 0.0f;
    float secondCoefficientLeft = 0.0f, secondCoefficientStepLeft = 0.0f;
    float secondCoefficientRight = 0.0f, secondCoefficientStepRight = 0.0f;
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/effects/dynamics/MeterReadout.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A stereo-linked downward expander: under the threshold the gain falls as a power of the level
    ratio down to a Range floor; at and above it the signal passes at unity. Peak meters for
    input and output and a gain-reduction meter. */
class Expander : public TarnEffect
{
public:
    /** The ratio 1/(1 − 0.99·x) shown as "1:2.0", or "1:100" above 0.906; typed text may start
        with "1:". */
    class vqParameterTypeExpanderRatio : public vqParameterTypeFloat
    {
    public:
        vqParameterTypeExpanderRatio();
        void valueToText(char* text, size_t size, float x) const override;
        float textToNormalised(const char* text, float current) const override;
    };

    enum Parameter : int64_t
    {
        threshold,
        ratio,
        range,
        attack,
        release,
        output,
    };
    static constexpr int64_t parameterCount = 6;

    Expander(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Expander() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** "rmet" gain reduction; "imtl", "imtr", "omtl", "omtr" peaks (halved at each read). */
    const void* getProperty(uint32_t code, size_t* size) override;

    static const vqParameterDescriptor* parameterTable();

private:
    float thresholdGain = 1.0f, smoothedThreshold = 1.0f;
    float exponent = 0.0f, smoothedExponent = 0.0f;
    float rangeGain = 1.0f, smoothedRange = 1.0f;
    float attackCoefficient = 1.0f;
    float releaseCoefficient = 1.0f;
    float envelope = 1e-8f;
    float outputGain = 1.0f, smoothedOutputGain = 1.0f;
    float meterHold = 1.0f;
    float inputPeak[2] = {};
    float outputPeak[2] = {};
    Dynamics::MeterReadout meter;
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/effects/dynamics/MeterReadout.h"
#include "dsp/foundation/SmoothedBiquad.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A stereo de-esser with a 5 ms look-ahead. A fourth-order detector (two cascaded high-passes or
    band-passes) measures the sibilance of both channels; a gain computer with an infinite ratio
    pulls it down to the threshold, holds the reduction for 25 ms and releases it linearly over
    25 ms. The reduction applies only to the part of the delayed signal above a suppression
    low-pass, limited by a floor. Audition outputs the detector signal instead. */
class DeEsserPro : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        detectFreqParameter,
        detectModeParameter,
        auditionParameter,
        thresholdParameter,
        suppressionParameter,
        suppressFreqParameter,
        attackParameter,
        releaseParameter,
        levelParameter,
    };
    static constexpr int64_t parameterCount = 9;

    DeEsserPro(vqDSP_Parent* parent, vqStreamInfo* info);
    ~DeEsserPro() override;

    /** "envF": the sibilance level; "omtl"/"omtr": the output peaks (each held since the last
        read, halved at each read, on the meters' dB scale); "rmet": the applied gain. */
    const void* getProperty(uint32_t code, size_t* size) override;
    /** Sizes the look-ahead lines, re-applies the parameters and sets every filter at once; the
        suppression low-pass starts at 1000 Hz, Q 1, until Suppress Freq is set again. */
    bool prepare(vqStreamInfo* info) override;
    /** Two channels. */
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    int32_t getLookAheadLength() const { return bufferLength; }
    int32_t getLookAhead() const { return lookAhead; }
    int32_t getHoldLength() const { return holdLength; }
    float getReleaseStep() const { return releaseStep; }
    float getAppliedGain() const { return appliedGain; }
    float getSibilanceLevel() const { return sibilance; }
    const SmoothedBiquad& getSuppressionLowPass() const { return suppressionLowPass; }

    static const vqParameterDescriptor* parameterTable();

private:
    void designDetector(bool immediate);

    float detectorEnvelope[2] = {};
    float referenceEnvelope[2] = {};
    float sibilance = 0.0f;
    float referenceLevel = 0.0f;
    float attackCoefficient = 1.0f;
    float releaseCoefficient = 1.0f;
    std::unique_ptr<float[]> lookAheadLine[2];
    int32_t bufferCapacity = 0;
    int32_t bufferLength = 0;
    int32_t writePosition = 0;
    SmoothedBiquad detectorA;
    SmoothedBiquad detectorB;
    SmoothedBiquad referenceLowPass;
    SmoothedBiquad suppressionLowPass;
    /** 1 (no reduction) until the first sibilance arrives. */
    float appliedGain = 1.0f;
    float releaseStep = 0.0f;
    int32_t holdLength = 0;
    int32_t holdCounter = 0;
    float detectFrequency = 3400.0f;
    float suppressFrequency = 1000.0f;
    float thresholdLinear = 1.0f;
    float thresholdDb = -30.0f;
    float suppressionFloor = 1.0f;
    float levelTarget = 1.0f;
    float level = 1.0f;
    bool bandPass = false;
    bool audition = false;
    int32_t lookAhead = 0;
    float outputPeak[2] = {};
    float reductionValue = 1.0f;
    float detectorValue = 0.0f;
    Dynamics::MeterReadout meter;
};
} // namespace Duzar::Ruzave

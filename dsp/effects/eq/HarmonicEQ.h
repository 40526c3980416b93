#pragma once

#include "dsp/foundation/Autocorrelator.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <vector>

namespace Duzar::Ruzave
{
/** Tracks the pitch of its input by a decimated autocorrelation and applies a process that
    follows it at a chosen multiple (Harmonic) of the fundamental: a feed-forward comb delayed by
    the period over Harmonic, or a ring modulator at Harmonic times the fundamental. The EQ,
    Lowpass, Bandpass and Highpass modes pass the input unchanged while tracking goes on. */
class HarmonicEQ : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        mode,
        smoothing,
        harmonic,
        gain,
    };
    static constexpr int64_t parameterCount = 4;

    enum Mode : int32_t
    {
        eqMode,
        lowpassMode,
        bandpassMode,
        highpassMode,
        combMode,
        ringModMode,
    };

    HarmonicEQ(vqDSP_Parent* parent, vqStreamInfo* info);
    ~HarmonicEQ() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    /** The smoothed period in samples and its target, the last detection. */
    float getPeriod() const { return period; }
    float getTargetPeriod() const { return targetPeriod; }
    /** The smoothed fundamental as a fraction of the sample rate. */
    float getFrequency() const { return frequency; }
    bool isWaitingForFirstDetection() const { return firstDetection; }

    static const vqParameterDescriptor* parameterTable();

private:
    void analyse();

    std::vector<float> delayLine;
    int32_t delayLength = 0;
    int32_t delayWritePosition = 0;
    std::vector<float> analysisRing;
    int32_t ringPosition = 0;
    int32_t ringLength = 0;
    Autocorrelator analyser;
    int32_t decimationCountdown = 1;
    int32_t decimation = 1;
    int32_t analysisCountdown = 1;
    int32_t minimumAnalysisInterval = 43;
    float targetPeriod = 1.0f;
    float targetFrequency = 1.0f;
    float period = 1.0f;
    float frequency = 1.0f;
    bool firstDetection = true;
    int32_t currentMode = eqMode;
    float smoothingCoefficient = 1.0f;
    float harmonicFactor = 1.0f;
    float amount = 0.5f;
    float ringPhase = 0.0f;
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** An unsteady level: each channel's gain follows a fast and a slow wave of the shared
    VibratoWaveform, with randomly wandering rates and depth, an optional phase offset on the
    right channel, and short random drop-outs. The gain counterpart of DoubleVibrato; it has no
    delay line and allocates nothing. Draws come from the library's shared random generator. */
class VolumeMods : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        depth,
        vary,
        fastRate,
        slowRate,
        fastSlowBalance,
        fastDrift,
        slowDrift,
        stereo,
        dropOuts,
        depthOffset, ///< hidden: scales Depth for owners that set it directly
    };
    static constexpr int64_t visibleParameters = 9;
    static constexpr int64_t totalParameters = 10;

    VolumeMods(vqDSP_Parent* parent, vqStreamInfo* info);
    ~VolumeMods() override;

    /** Restarts both waves at their top and every random cycle; every glide takes its target. */
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* parameterTable();

    /** Samples left in the current drop-out of a channel (0 left, 1 right); 0 when open. */
    int32_t getDropCount(int channel) const { return channel == 0 ? dropCountLeft : dropCountRight; }
    float getDropGain(int channel) const { return channel == 0 ? dropGainLeft : dropGainRight; }
    float getFastRateInUse() const { return fastRateSmoothed; }
    float getSlowRateInUse() const { return slowRateSmoothed; }
    float getVaryLevel() const { return varyLevel; }

private:
    float fastRateHz = 5.0f;
    float slowRateHz = 0.5f;
    float fastRateSmoothed = 0.0f;
    float slowRateSmoothed = 0.0f;
    float fastRateTarget = 0.0f;
    float slowRateTarget = 0.0f;
    float stereoFastTarget = 0.0f;
    float stereoSlowTarget = 0.0f;
    float stereoSetting = 0.0f;
    float stereoFast = 0.0f;
    float stereoSlow = 0.0f;
    float dropGainLeft = 0.0f;
    float dropGainRight = 0.0f;
    int32_t dropCountLeft = 0;
    int32_t dropCountRight = 0;
    float dropLengthBase = 0.0f;
    float dropLengthRange = 0.0f;
    float gapBase = 0.0f;
    float gapRange = 0.0f;
    float fastDriftOctaves = 0.0f;
    float slowDriftOctaves = 0.0f;
    float balanceTarget = 0.5f;
    float balance = 0.0f;
    float depthTarget = 0.0f;
    float depthCurrent = 0.0f;
    float depthScale = 1.0f;
    float varyLevel = 0.0f;
    float varyStep = 0.0f;
    float amountTarget = 0.0f;
    float amount = 1.0f;
    float rateSmoothing = 0.0f;
    float dropSmoothing = 0.0f;
    float fastPhase = 0.0f;
    float slowPhase = 0.0f;
    float varyAmount = 0.0f;
    int32_t fastCountdown = 0;
    int32_t slowCountdown = 0;
    int32_t varyCountdown = 0;
    int32_t gapCountdown = 0;
};
} // namespace Duzar::Ruzave

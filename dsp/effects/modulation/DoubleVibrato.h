#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
class Compressor;

/** A tape-style pitch wobble. Each channel runs through its own modulated delay whose length is
    the sum of a fast modulation (flutter) and a slow one (wow), both reading the shared
    VibratoWaveform. The rates wander randomly around their settings, the depth wanders too, the
    right channel may run its modulations at a phase offset, and a cross term adds either a
    compressed, high-passed product of the dry and the wobbled signal ("Mult") or their
    difference ("Diff"). Draws come from the library's shared random generator.

    Owners that embed the vibrato inside their own per-sample loop use the two single-sample
    operations instead of process(). */
class DoubleVibrato : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        depth,
        vary,
        fastRate,
        drift,
        stereo,
        slowRate,
        crossModulation,
        crossModulationType,
        mix,
        fastSlowBalance,
        depthOffset, ///< hidden: scales Depth for owners that set it directly
    };
    static constexpr int64_t visibleParameters = 10;
    static constexpr int64_t totalParameters = 11;

    DoubleVibrato(vqDSP_Parent* parent, vqStreamInfo* info);
    ~DoubleVibrato() override;

    /** "exfr": the fast rate maps to 0.2 … 20.2 Hz from its next write on. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    /** Sizes the one-second lines (only with a description; without one they are only
        cleared), clears every state, restarts every random cycle and puts every glide at its
        target. */
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    /** One frame in place, fast modulation only: no random draws, no cross term, no mix, no
        stereo offset. */
    void processStereoSampleFast(float& left, float& right);
    /** As processStereoSampleFast with both modulations. */
    void processStereoSampleFastSlow(float& left, float& right);

    static const vqParameterDescriptor* parameterTable();

    int32_t getLineLength() const { return lineLength; }
    /** The largest sweep of one modulation in samples (20 ms less 0.1 %). */
    float getMaxDepthSamples() const { return maxDepthSamples; }
    float getFastRateInUse() const { return fastRateSmoothed; }
    float getSlowRateInUse() const { return slowRateSmoothed; }
    float getDepth() const { return depthCurrent; }
    float getVaryLevel() const { return varyLevel; }
    float getBypass() const { return bypass; }
    float getBypassTarget() const { return bypassTarget; }

private:
    template <bool WithSlow> void processStereoSample(float& left, float& right);
    void computeAmplitudes();

    std::unique_ptr<Compressor> compressor;
    std::unique_ptr<float[]> lineLeft;
    std::unique_ptr<float[]> lineRight;
    int32_t allocatedLength = 0;
    int32_t lineLength = 0;
    int32_t writeIndex = 0;
    float crossLowLeft = 0.0f;
    float crossLowRight = 0.0f;
    float crossLowCoefficient = 0.0f;
    float fastRateHz = 5.0f;
    float slowRateHz = 0.5f;
    float fastRateSmoothed = 5.0f;
    float slowRateSmoothed = 0.5f;
    float fastRateTarget = 5.0f;
    float slowRateTarget = 0.5f;
    float stereoFastTarget = 0.0f;
    float stereoSlowTarget = 0.0f;
    float stereoFast = 0.0f;
    float stereoSlow = 0.0f;
    float fastDrift = 0.0f;
    float slowDrift = 0.0f;
    float balanceTarget = 0.5f;
    float balance = 0.5f;
    float depthTarget = 0.0f;
    float depthScale = 1.0f;
    float depthCurrent = 0.0f;
    float depthStep = 0.0f;
    float varyLevel = 1.0f;
    float varyStep = 0.0f;
    float bypassTarget = 0.0f;
    float bypass = 0.0f;
    float rateSmoothing = 0.0f;
    float fastAmplitude = 0.0f;
    float slowAmplitude = 0.0f;
    float fastPhase = 0.0f;
    float slowPhase = 0.0f;
    float crossDirectTarget = 0.0f;
    float crossProductTarget = 0.0f;
    float crossDirect = 0.0f;
    float crossProduct = 0.0f;
    bool crossDifference = false;
    float mixTarget = 0.0f;
    float mixCurrent = 0.0f;
    float varyAmount = 0.0f;
    float maxDepthSamples = 0.0f;
    int32_t fastCountdown = 1;
    int32_t slowCountdown = 1;
    int32_t varyCountdown = 1;
    int32_t varyLength = 1;
    int32_t depthCountdown = 1;
    int32_t depthLength = 1;
    float maxDelaySeconds = 0.02f;
    bool extendedFastRate = false;
};
} // namespace Duzar::Ruzave

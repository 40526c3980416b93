#pragma once

#include "dsp/effects/dynamics/MeterReadout.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A noise gate that opens at the threshold and closes 6 dB under it, with a linear attack, a
    hold, a release of 20 dB per release time and a Depth floor; then an optional denoise
    filter: a first-order low-pass whose cutoff steps down from 22 kHz to 362 Hz as the bands of
    the input above 250 Hz fall under the denoise threshold, so hiss is filtered away in quiet
    passages. */
class NoiseGate : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        threshold,
        attack,
        hold,
        release,
        depth,
        denoiseFilter,
        denoiseThreshold,
    };
    static constexpr int64_t parameterCount = 7;
    static constexpr int32_t bandCount = 6;

    NoiseGate(vqDSP_Parent* parent, vqStreamInfo* info);
    ~NoiseGate() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** "gmet" gain reduction; "imtl", "imtr", "omtl", "omtr" peaks (halved at each read). */
    const void* getProperty(uint32_t code, size_t* size) override;

    float getGain() const { return gain; }
    /** The denoise filter's cutoff in Hz as it glides. */
    float getSmoothedCutoff() const { return smoothedCutoff; }

    static const vqParameterDescriptor* parameterTable();

protected:
    /** Frames of hold left; −1 once released (it never counts further down). */
    int32_t holdCounter = 0;

private:
    struct Band
    {
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float w1 = 0.0f, w2 = 0.0f;
        float attackFactor = 0.0f, releaseFactor = 0.0f, envelope = 0.0f;
    };

    void clearDenoiseState();
    /** The cutoff the detector bands ask for this frame, in Hz. */
    static float detectCutoff(Band* detector, float mid, float threshold);

    float openThreshold = 1.0f, closeThreshold = 1.0f, activeThreshold = 1.0f;
    float depthGain = 0.0f;
    float attackStep = 1.0f;
    float releaseFactor = 0.0f;
    int32_t holdSamples = 0;
    float gain = 1.0f;
    Band bands[bandCount];
    float outputState[2] = {};
    /** The output low-pass coefficients and the cutoff they were made for. */
    float outputK = 0.0f, outputG = 0.0f, designedCutoff = -1.0f;
    bool denoiseRequested = false;
    bool denoiseApplied = false;
    float activeDenoiseThreshold = 0.0f;
    float lastCutoff = 22000.0f, smoothedCutoff = 22000.0f;
    float cutoffSmoothing = 0.0f;
    float denoiseThresholdLevel = 0.0f;
    float cutoffClosing = 0.0f, cutoffOpening = 0.0f;
    float inputPeak[2] = {};
    float outputPeak[2] = {};
    float meterHold = 1.0f;
    Dynamics::MeterReadout meter;
};
} // namespace Duzar::Ruzave

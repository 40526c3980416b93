#pragma once

#include "dsp/effects/dynamics/MeterReadout.h"
#include "dsp/foundation/SmoothedBiquad.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A stereo waveshaping clipper working on gains: for each driven sample d it computes
    g = f(d)/d with one of three curves (tanh, sine, parabolic), optionally through first-order
    antiderivative anti-aliasing behind a treble pre-emphasis, so that stereo linking, release
    smoothing and the reduction meter act on gains. A peak limiter with a ceiling of 1 (on the
    sample peak or an estimate of the inter-sample peak) follows the curve, ahead of the post
    and output levels and the dry/wet mix. */
class SoftClipper : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        driveParameter,
        curveParameter,
        postGainParameter,
        mixParameter,
        outLevelParameter,
        adaaParameter,
        stereoLinkParameter,
        releaseModeParameter,
        releaseTimeParameter,
        truePeakParameter,
    };
    static constexpr int64_t parameterCount = 10;

    enum Curve : int32_t
    {
        tanhCurve,
        sineCurve,
        parabolicCurve,
    };

    SoftClipper(vqDSP_Parent* parent, vqStreamInfo* info);
    ~SoftClipper() override;

    /** "imtl"/"imtr"/"omtl"/"omtr": the input and output peaks held since the last read, on the
        meters' dB scale (the held peak halves at each read); "rmet": the gain reduction. */
    const void* getProperty(uint32_t code, size_t* size) override;
    bool prepare(vqStreamInfo* info) override;
    /** Two channels. */
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    /** g(d) = f(d)/d of a curve without anti-aliasing; 1/scale at d = 0. */
    static float gainOf(int32_t curve, float d);
    /** The curve's scale: 1 over its gain at d = 0; it also normalises the output. */
    static float scaleOf(int32_t curve);

    float getLimiterGain() const { return limiterGain; }
    float getLimiterReleaseCoefficient() const { return limiterRelease; }
    float getReleaseCoefficient() const { return releaseCoefficient; }
    float getChannelGain(int32_t channel) const { return channel == 0 ? gain0 : gain1; }

    static const vqParameterDescriptor* parameterTable();

private:
    /** Empties the shaper's memory of the last samples and lets the limiter go. */
    void clearShaperState();

    SmoothedBiquad preEmphasis;
    bool releaseMode = false;
    float driveTarget = 1.0f;
    float outLevelTarget = 1.0f;
    float postGainTarget = 1.0f;
    float drive = 1.0f;
    float outLevel = 1.0f;
    float postGain = 1.0f;
    float releaseCoefficient = 1.0f;
    int32_t curve = tanhCurve;
    bool adaa = false;
    bool stereoLink = false;
    float curveScale = 0.5f;
    float wetTarget = 1.0f;
    float dryTarget = 0.0f;
    float wet = 1.0f;
    float dry = 0.0f;
    float limiterRelease = 0.0f;
    bool truePeak = false;
    float truePeakFactor = 0.00104976f;
    float gain0 = 1.0f;
    float gain1 = 1.0f;
    float envelope0 = 0.0f;
    float envelope1 = 0.0f;
    bool resetRequest = false;
    float previousDriven[2] = {};
    /** ln cosh of previousDriven (tanh curve), kept so that each value's is computed once. */
    float previousLnCosh[2] = {};
    float lnCoshArgument[2] = {};
    float previousInput[2] = {};
    float limiterGain = 1.0f;
    float history[2][2] = {};
    float outputPeak[2] = {};
    float inputPeak[2] = {};
    float reduction = 1.0f;
    Dynamics::MeterReadout meter;
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/effects/dynamics/MeterReadout.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A compressor working on base-2 logarithms of a stereo-linked peak envelope: a quadratic soft
    knee, make-up gain, a dry/wet Mix for parallel compression, and input and output meters
    (peak per channel, 0.7 s running mean square of the mid signal). Curve changes glide every
    8 samples. */
class Dyn3Compressor : public TarnEffect
{
public:
    /** The ratio 1/(1 − 0.99·x) always shown with one decimal ("3.9:1", "100.0:1"). */
    class vqParameterTypeRatioDyn3 : public vqParameterTypeFloat
    {
    public:
        vqParameterTypeRatioDyn3();
        void valueToText(char* text, size_t size, float x) const override;
        float textToNormalised(const char* text, float current) const override;
    };

    enum Parameter : int64_t
    {
        threshold,
        ratio,
        knee,
        attack,
        release,
        output,
        mix,
    };
    static constexpr int64_t parameterCount = 7;
    static constexpr int32_t log2TableSize = 4097;

    Dyn3Compressor(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Dyn3Compressor() override;

    /** Sizes the 0.7 s meter windows, re-applies every parameter with the glides settled, and
        makes the tail 0.7 s. */
    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** "rmet" gain reduction; "imtl", "imtr", "omtl", "omtr" peaks; "iRMt", "RMmt" mean-square
        levels. Each read resets or halves what it read. */
    const void* getProperty(uint32_t code, size_t* size) override;

    /** Threshold at −60·u dB; recomputes make-up gain and curve. */
    void setThreshold(float u);
    void setRatio(float x);
    void setKnee(float x);
    void setAttackTime(float seconds);
    void setReleaseTime(float seconds);
    void setOutput(float x);
    void updateOutputGain();
    /** Recomputes the knee and the three gain polynomials from ratio, threshold and knee width. */
    void updateCurve();
    /** log2 of a linear level by table; the last segment continues above 1. Levels above
        +96 dBFS are read there, so the gain polynomials stay within the float range. */
    float log2Lookup(float level) const
    {
        const float t = (level < 65536.0f ? level : 65536.0f) * 4095.999f;
        const int32_t index = int32_t(t) < 4095 ? int32_t(t) : 4095;
        return log2Table[index] + (log2Table[index + 1] - log2Table[index]) * (t - float(index));
    }

    static const vqParameterDescriptor* parameterTable();

private:
    /** One gain polynomial (a·D + b)·D + c in D = level − knee end. */
    struct Curve
    {
        float a = 0.0f, b = 0.0f, c = 0.0f;
    };
    /** The values the audio loop reads, gliding towards their targets. */
    struct Glided
    {
        float makeupGain = 1.0f;
        /** Below, inside and above the knee. */
        Curve curve[3];
        float kneeStart = 0.0f;
        float kneeSpan = 0.0f;
    };

    void glideTowards(Glided& values) const;

    float levelOffset = 1e-10f;
    float ln2 = 0.6931472f;
    float outputValue = 0.5f;
    int64_t smoothCounter = 1;
    float ratioValue = 1.0f;
    float thresholdLog2 = 0.0f;
    float kneeStart = 0.0f, kneeEnd = 0.0f, kneeSpan = 0.0f;
    float kneeWidth = 0.0f;
    Curve curveBelow, curveKnee, curveAbove;
    float attackCoefficient = 1.0f;
    float releaseCoefficient = 1.0f;
    float glideRate = 0.0f;
    float makeupGain = 1.0f;
    float envelope = 0.1f;
    Glided glided;
    float log2Table[log2TableSize] = {};
    float meterHold = 1.0f;
    Dynamics::MeterReadout meter;
    float outputPeak[2] = {};
    float inputPeak[2] = {};
    float outputMeanSquareMax = 0.0f;
    float inputMeanSquareMax = 0.0f;
    std::unique_ptr<float[]> outputWindow;
    std::unique_ptr<float[]> inputWindow;
    int32_t windowLength = 0;
    int32_t windowPosition = 0;
    /** Running sums in double: a float sum drifts over hours of adding and removing squares. */
    double outputSum = 0.0;
    double inputSum = 0.0;
    float mixValue = 1.0f;
    float smoothedMix = 1.0f;
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/effects/eq/ResonantFilter.h"
#include "dsp/effects/reverbs/ReverbBlend.h"
#include "dsp/foundation/EarlyReflections.h"
#include "dsp/foundation/StereoReverbCore.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** The room reverb: a resonant low cut and a width matrix on the input, early reflections from
    fifteen room patterns with their own pre-delay and reverb delay, a four-chain tail, a
    first-order high cut and a width matrix on the wet signal, and a dry/wet mix. */
class StereoReverb : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        lowCutParameter,
        preDelay,
        erGain,
        roomSize,
        timeMain,
        timeHigh,
        freqHigh,
        highCutParameter,
        mix,
        inWidth,
        erType,
        erSpread,
        reverbDelay,
        density,
        ambience,
        timeLow,
        freqLow,
        outWidth,
        parameterCount
    };

    /** Command that empties reflections, tail and high cut at the start of the next block. */
    static constexpr uint32_t clearCommand = 19;

    /** Reverb time shown as (0.45 + x) / (1 − x) seconds, "+inf" above 0.99. */
    class vqParameterTypeW2RevT : public vqParameterTypeFloat
    {
    public:
        vqParameterTypeW2RevT();
        void valueToText(char* text, size_t size, float x) const override;
        float textToNormalised(const char* text, float current) const override;
    };

    /** A 2 × 2 width matrix: (diagonal, off-diagonal). */
    struct WidthMatrix
    {
        float diagonal = 1.0f;
        float offDiagonal = 0.0f;
    };

    StereoReverb(vqDSP_Parent* parent, vqStreamInfo* info);
    ~StereoReverb() override;

    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;

    /** The mixing curve 0.35a³ + 1 − 1.35a² shared by the gain laws. */
    static float mixCurve(float a);
    /** The width matrix of a control value (0 = −100 %, 0.5 = 0 %, 1 = +100 %). */
    static WidthMatrix widthLaw(float x);
    static const vqParameterDescriptor* descriptors();

    const EarlyReflections& getEarlyReflections() const { return earlyReflections; }
    const StereoReverbCore& getCore() const { return core; }
    WidthMatrix getInputWidth() const { return inputWidth; }
    WidthMatrix getOutputWidth() const { return outputWidth; }
    float getDryTarget() const { return blend.dry.target; }
    float getWetTarget() const { return blend.wet.target; }
    float getHighCutCoefficient() const { return highCutCoefficient; }
    int64_t getAllocatedBlockSize() const { return allocatedBlockSize; }

private:
    void clearState();

    std::unique_ptr<float[]> tailLeft, tailRight, reflectionsLeft, reflectionsRight;
    int64_t allocatedBlockSize = 0;
    EarlyReflections earlyReflections;
    StereoReverbCore core;
    ResonantFilter lowCut;
    float lowCutTarget = 0.0f;
    float lowCutCurrent = 0.0f;
    int32_t lowCutInterval = 1;
    int32_t lowCutCountdown = 1;
    float highCutCoefficient = 0.0f;
    float highCutGain = 0.0f;
    float highCutInput[2] = {};
    float highCutOutput[2] = {};
    WidthMatrix inputWidth;
    WidthMatrix outputWidth;
    ReverbBlend blend;
    bool clearRequested = false;
};
} // namespace Duzar::Ruzave

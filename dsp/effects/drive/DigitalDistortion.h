#pragma once

#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A digital degradation of one band of the input: the band (between an input high-pass and
    low-pass) runs through a glitch stage that replays short segments of the recent past, is
    sampled and held at a reduced rate, quantised by an asymmetric quantiser, smoothed, and put
    back in place of the band. Bits, rate and glitch length wander at random about their
    settings ("Digital Vary"); the wet amount can follow the input level. The multi-effect owns
    one and sets the hidden depth offset for its overall intensity. */
class DigitalDistortion : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        depthParameter,
        vary,
        bitsParameter,
        rateParameter,
        glitch,
        glitchLength,
        inputHighPass,
        inputLowPass,
        wetLowPass,
        env,
        stereo,
        depthOffsetParameter,
        visibleCount = 11,
        parameterCount = 12
    };

    /** Bit depth falling piecewise linearly from 16 to 2 as x rises. */
    class vqParameterTypeBits : public vqParameterTypeFloat
    {
    public:
        vqParameterTypeBits();
        float normalisedToValue(float x) const override;
        float textToNormalised(const char* text, float current) const override;
    };
    /** Hold rate falling exponentially from 20 kHz to 1 kHz; 50 kHz (no reduction) below 1 %. */
    class vqParameterTypeRate : public vqParameterTypeExp
    {
    public:
        vqParameterTypeRate();
        float normalisedToValue(float x) const override;
    };

    DigitalDistortion(vqDSP_Parent* parent, vqStreamInfo* info);
    ~DigitalDistortion() override;

    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* descriptors();

    float getBits() const { return bits; }
    float getRate() const { return rate; }
    float getLength() const { return length; }
    float getRatio() const { return ratio; }
    /** The wet gain of the last processed sample. */
    float getLastWetGain() const { return lastWetGain; }

private:
    void controlTick();
    void glitchStep(float aL, float aR, float& gL, float& gR);

    float depthOffset = 1.0f;
    float depthTarget = 0.0f, depth = 0.0f, drive = 1.0f;
    float varyBits = 0.0f, varyRate = 0.0f, varyLength = 0.0f;
    float bitsSetting = 6.0f, rateSetting = 4470.0f, lengthSetting = 0.5f;
    float bitsTarget = 6.0f, bits = 6.0f;
    float rateTarget = 4470.0f, rate = 4470.0f;
    float lengthTarget = 0.5f, length = 0.5f;
    float quantScale = 1.0f, quantInverse = 1.0f, bitsGain = 1.0f;
    float ratio = 1.0f, maxRatio = 100.0f;
    float holdPhase[2] = {0.5f, 0.5f};
    float held[2] = {};
    float dcState[2] = {};
    float dcCoefficient = 0.0f;
    float envAmount = 1.0f, envCoefficient = 0.0f, envFast = 0.0f, envSlow = 0.0f;
    float stereoAmount = 1.0f;
    float lowPassTarget = 20000.0f, lowPass = 20000.0f, highPassTarget = 0.0f, highPass = 0.0f;
    float lowPassCoefficient = 1.0f, highPassCoefficient = 0.0f;
    float inputLow[2] = {}, inputLower[2] = {};
    float smoothTarget = 14800.0f, smooth = 14800.0f, smoothCoefficient = 1.0f;
    float smoothState[2] = {};
    float frequencyCoefficient = 0.0f, controlCoefficient = 0.0f;
    int32_t tickPeriod = 32, tickCountdown = 1;
    int32_t bitsTimer = 1, rateTimer = 1, lengthTimer = 1;
    int32_t bitsPeriod = 1, ratePeriod = 1, lengthPeriod = 1;
    float glitchAmount = 0.3f;
    float lastWetGain = 0.0f;

    struct Voice
    {
        int32_t offset = 0, previousOffset = 0, count = 0, repeats = 0, segment = 1, maxRepeats = 2;
        float fade = 1.0f;
    };
    std::unique_ptr<float[]> ringL, ringR;
    int32_t ringLength = 0;
    int32_t ringWrite = 0;
    Voice voiceA, voiceB;
    float fadeStep = 1.0f;
    bool resync = false;
};
} // namespace Duzar::Ruzave

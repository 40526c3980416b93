#pragma once

#include "dsp/effects/common/ControlTickEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A bit crusher and sample-rate reducer. Each channel is sampled and held at a reduced rate,
    optionally clipped and modulated by noise, quantised and rectified, then mixed with the dry
    input. The reduced rate moves with a seven-wave LFO (free or synced) and with an envelope of
    the input. The anti-alias mode low-passes the input before the hold, builds the stepped wave
    from band-limited steps and low-passes the result again. */
class Decimator : public ControlTickEffect
{
public:
    enum Parameter : int64_t
    {
        bitDepth,
        clip,
        rectifyParameter,
        noise,
        sampleRateParameter,
        antiAliasParameter,
        preFilter,
        postFilter,
        lfoSyncParameter,
        lfoRate,
        lfoWave,
        lfoDepthParameter,
        envAttackParameter,
        envReleaseParameter,
        envDepthParameter,
        mixParameter,
        dcBias,
        visibleCount = 16,
        parameterCount = 17
    };

    Decimator(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Decimator() override;

    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* descriptors();

    float getRatio() const { return ratio; }
    float getMaxRatio() const { return maxRatio; }
    float getLevels() const { return levels; }

private:
    void controlTick();
    void clipAndNoise(float& xL, float& xR) const;
    float quantise(float x, float scale) const;
    float rectifyValue(float q) const;

    float envDepth = 0.0f;
    float lfoDepth = 0.0f;
    float mixTarget = 1.0f, mix = 1.0f;
    float biasOffset = 100.125f;
    float levelsTarget = 1.0f, levels = 1.0f, levelsInverse = 0.25f;
    float rectifyTarget = 0.0f, rectify = 0.0f;
    float clipGainTarget = 1.0f, clipGain = 1.0f, clipMakeup = 0.5f;
    float noiseAmount = 0.0f;
    float holdPhase = 0.5f;
    float logRatio = 0.0f, ratio = 1.0f, maxRatio = 100.0f;
    float held[2] = {};
    float previousInput[2] = {};
    float lastQuantised[2] = {};
    float dcState[2] = {};
    float leak = 0.0f;
    float preFactor = 3.2f, postFactor = 3.2f;
    bool antiAlias = false;
    struct Stages
    {
        float band1 = 0.0f, low1 = 0.0f, previousLow1 = 0.0f, band2 = 0.0f, low2 = 0.0f;
    };
    Stages pre[2], post[2];
    struct Ring
    {
        int32_t index = 0;
        float slots[16] = {};
    };
    Ring rings[2];
};
} // namespace Duzar::Ruzave

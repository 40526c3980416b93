#pragma once

#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A guitar-pedal pair in either order: a mono fuzz (pre-emphasis, level normalisation, a hard
    clipper with first-order anti-aliasing, a tone low-pass and a cubic soft clipper) and a
    stereo wah (a state-variable filter swept between two frequency and resonance settings by a
    pedal position plus a tempo-synced LFO or an envelope follower). Each section crossfades in
    and out when switched; Mix blends the result with the dry input. */
class FuzzWah : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        mixParameter,
        order,
        fuzz,
        fuzzMixParameter,
        driveParameter,
        toneParameter,
        outputParameter,
        wah,
        wahMixParameter,
        pedalParameter,
        minFreq,
        maxFreq,
        minReso,
        maxReso,
        filterMode,
        modMode,
        modRate,
        modDepthParameter,
        parameterCount
    };

    FuzzWah(vqDSP_Parent* parent, vqStreamInfo* info);
    ~FuzzWah() override;

    /** "PTCC" switches to Env mode, as setting Mod Mode would. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    bool prepare(vqStreamInfo* info) override;
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;
    bool isParameterDescriptorDynamic(int64_t index) const override { return index == modRate; }
    /** Rate answers this instance's own descriptor: percent in Env mode, else divisions. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    static const vqParameterDescriptor* descriptors();

    /** Where the last modulation tick put the sweep (0 … 1). */
    float getSweepPosition() const { return sweepPosition; }
    float getDriveTarget() const { return driveTarget; }
    bool isEnvMode() const { return envMode; }
    float getCoefficient() const { return coefficient; }
    float getDamping() const { return damping; }

private:
    void updateRate();
    void settleFromPedal();
    /** Clears the level detectors and puts every glided value on its setting and the wah on
        the pedal: the fresh start after prepare and after a spent tail. */
    void settleToSettings();
    float fuzzSample(float x0);
    void modulationTick();

    SwappableDescriptor rateDescriptor;
    bool fuzzOn = false, fuzzActive = false, fuzzFirst = true, wahOn = true, wahActive = true,
         highPassMode = false;
    float mixTarget = 1.0f, mix = 1.0f, outputTarget = 1.0f, output = 1.0f;
    float driveTarget = 0.0f, drive = 0.0f, biasTarget = 0.0f, bias = 0.0f, toneTarget = 0.0f, tone = 0.0f;
    float fuzzMixSetting = 1.0f, fuzzMix = 0.0f;
    float emphasisState = 0.0f, emphasisCoefficient = 0.0f;
    float levelState = 0.0f, levelCoefficient = 0.0f;
    float polarity = 1.0f, previousClipInput = 0.0f;
    static constexpr float clipLevel = 0.375f;
    float toneBand = 0.0f, toneLow = 0.0f;
    float cubic = 2.37037f;
    float fuzzDcState = 0.0f;
    float wahMixSetting = 1.0f, wahMix = 1.0f;
    float pedal = 0.5f;
    float minCoefficient = 0.0f, logRange = 0.0f, minDamping = 0.0f, maxDamping = 0.0f;
    float coefficientTarget = 0.0f, coefficient = 0.0f, damping = 0.0f;
    float modeGain = 0.178f, dcCoefficient = 0.0f, bypassGain = 0.0f;
    float bandGainTarget = 0.0f, bandGain = 0.0f, bandGainStep = 0.0f;
    struct WahState
    {
        float band = 0.0f, low = 0.0f, previous = 0.0f, average = 0.0f;
    };
    WahState wahStates[2];
    int32_t tickCount = 0;
    float tickSmoothing = 0.0f, sampleSmoothing = 0.0f;
    bool envMode = false;
    float lfoPhase = 0.0f, lfoIncrement = 0.0f, cyclesPerBeat = 1.5f, beatsPerCycle = 1.0f / 1.5f;
    float detectorBand = 0.0f, detectorLow = 0.0f, detectorCoefficient = 0.0f;
    float peak = 0.0f, env = 0.0f, slowEnv = 0.0f, envDecay = 0.0f, slowWeight = 0.0f;
    float modDepth = 0.0f;
    float sweepPosition = 0.5f;
    float driveStep = 0.0f, biasStep = 0.0f, toneStep = 0.0f, outputStep = 0.0f, fuzzMixStep = 0.0f;
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/effects/modulation/SyncedRateEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A stereo phaser: per channel a chain of 2 to 8 first-order allpass stages whose common
    coefficient an LFO sweeps on an exponential frequency scale, with feedback through a low
    cut and a dry/wet law. The sweep is computed every control period (16 samples at 44.1 kHz)
    and interpolated between. The LFO runs free or follows the tempo in sixteen divisions locked
    to the song position; the right channel's LFO runs at an adjustable phase offset. */
class Phaser : public SyncedRateEffect
{
public:
    enum Parameter : int64_t
    {
        sync,
        rate,
        depth,
        feedback,
        lowCut,
        centre,
        poles,
        lfoWave,
        offsetAngle,
        mix,
    };
    static constexpr int64_t parameterCount = 10;

    Phaser(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Phaser() override;

    /** Clears the chains and the LFO, re-applies every parameter and lands every glide. */
    bool prepare(vqStreamInfo* info) override;
    /** Recomputes the LFO rate: from the tempo while synced, else from Rate in Hz. */
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* parameterTable();

    /** Samples between two sweep updates. */
    int32_t getControlPeriod() const { return controlPeriod; }
    /** The left LFO position in half periods, −1 … 1; for displays. */
    float getLfoPhase() const { return phase; }
    /** The allpass coefficient of a channel (0 left, 1 right): 1 − 2π·f / sample rate. */
    float getCoefficient(int channel) const { return channel == 0 ? coefficientLeft : coefficientRight; }

private:
    struct Chain
    {
        float feedbackState = 0.0f;
        float allpassStates[10] = {};
        float lowCutState = 0.0f;
    };

    void updateSweepLaw();
    void landRamps();
    /** One sweep update: advances the LFO by increment and sets both coefficient glides. */
    void controlUpdate(float increment);
    /** The synced lock target in half periods, −1 … 1. */
    double songPhase() const;
    float sweepTarget(float p) const;
    template <int Mode>
    void runChains(const float* inL, const float* inR, float* outL, float* outR, int64_t frames,
                   float increment, float wetStep, float dryStep, float feedbackStep, float mixStep);

    int32_t poleMode = 2;
    float syncFactor = 0.0f;
    float syncPhaseOffset = 0.0f;
    float controlPeriodInverse = 1.0f;
    int32_t controlCountdown = 1;
    int32_t controlPeriod = 1;

    float wetGainTarget = 0.0f, dryGainTarget = 1.0f, mixTarget = 0.0f, feedbackGainTarget = 0.0f;
    float wetGain = 0.0f, dryGain = 1.0f, mixCurrent = 0.0f, feedbackGain = 0.0f;

    float phaseIncrement = 0.0f;
    float logBase = 0.0f;
    float logSpan = 0.0f;
    float phase = 0.0f;
    float waveShape = 0.0f;
    float phaseOffsetTarget = 2.0f;
    float phaseOffset = 2.0f;

    float coefficientLeft = 0.0f, coefficientStepLeft = 0.0f;
    float coefficientRight = 0.0f, coefficientStepRight = 0.0f;

    Chain left;
    float lowCutCoefficient = 0.0f;
    Chain right;
};
} // namespace Duzar::Ruzave

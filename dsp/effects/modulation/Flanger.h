#pragma once

#include "dsp/effects/modulation/SyncedRateEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A stereo flanger: each channel through its own swept delay (0 … 24 ms) in one interleaved
    40 ms line, with soft-saturated feedback through a low cut, a half-sample double read and a
    treble-restoring output filter. The LFO blends from triangle to smooth, runs free or follows
    the tempo in sixteen divisions locked to the song position. A held Trigger restarts the sweep
    and forces an even dry/wet mix; released, the mix glides back over two beats. */
class Flanger : public SyncedRateEffect
{
public:
    enum Parameter : int64_t
    {
        trigger,
        sync,
        rate,
        depth,
        preDelay,
        feedback,
        invert,
        lowCut,
        lfoWave,
        lfoPhase,
        mix,
    };
    static constexpr int64_t parameterCount = 11;

    Flanger(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Flanger() override;

    /** "Tnzz" holds the feedback drive within ±3; any other code is not handled. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    /** Sizes and clears the line, re-applies every parameter and lands every glide. */
    bool prepare(vqStreamInfo* info) override;
    /** A synced LFO follows the description's new tempo. */
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* parameterTable();

    /** The LFO position in half periods, −1 … 1 (0 is the shortest delay); for displays. */
    float getLfoPhase() const { return phase; }

private:
    struct Ramp
    {
        float current = 0.0f;
        float target = 0.0f;
        float step = 0.0f;
    };

    void updateRate();
    void applyMixLaw(float m);
    void landRamps();
    /** Computes this block's ramp steps; true when the values glide during the block. */
    bool startBlockRamp();
    /** The synced lock target: the song phase in half periods. */
    double songPhase(bool magnitude) const;
    void passThrough(const float* const* inputs, float* const* outputs, int64_t frames, int64_t offset) const;

    float syncFactor = 0.0f;
    bool parametersChanged = false;

    std::unique_ptr<float[]> delayBuffer;
    int32_t delayLength = 0;
    int32_t guardLength = 0;
    int32_t wrapIndex = 0;
    int32_t writeIndex = 0;

    Ramp wetGain, dryGain, preDelaySamples, depthSamples, feedbackDrive, phaseOffset, waveShape;

    float phaseIncrement = 0.0f;
    float phase = 0.0f;
    float outputStateLeft = 0.0f, outputStateRight = 0.0f;
    float lowCutStateLeft = 0.0f, lowCutStateRight = 0.0f;
    float lowCutCoefficient = 0.0f;
    bool triggerHeld = false;
    bool triggered = false;
    float triggerEnvelope = 0.0f;
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/effects/eq/HalfbandFilter.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A ladder-style multimode filter (LP24, LP18, LP12, BP, HP) run at twice the rate: each
    sample passes a four-stage cascade with shaped resonance feedback twice, the second time
    with a zero, and a half-band filter takes the result back down. The cutoff follows an
    envelope of the input and an LFO (free in Hz or following the song position), both worked
    out at a 0.5 ms control tick. A Mode change crossfades through the responses in between;
    "Fat" feeds part of the input into the resonance path to hold the low end up. */
class VintageFilter : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        mode,
        cutoff,
        resonance,
        fat,
        envDepth,
        attack,
        release,
        lfoDepth,
        lfoRate,
        lfoSync,
        output,
    };
    static constexpr int64_t parameterCount = 11;
    static constexpr int32_t modeCount = 5;
    /** The cascade's coefficient never rises above this. */
    static constexpr float highestCutoff = 0.4535f;

    VintageFilter(vqDSP_Parent* parent, vqStreamInfo* info);
    ~VintageFilter() override;

    bool prepare(vqStreamInfo* info) override;
    void tempoChanged(int32_t flags, float value) override;
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** LFO Rate shows the division list while LFO Sync is on; this instance's copy only. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;
    bool isParameterDescriptorDynamic(int64_t index) const override { return index == lfoRate; }

    /** The small offset added to the input: 1e-8, plus 1e-4 · resonance above a resonance of 0.9. */
    static float inputOffset(float resonanceValue)
    {
        return resonanceValue > 0.9f ? 1e-8f + 1e-4f * resonanceValue : 1e-8f;
    }

    float getCutoffState() const { return cutoffState; }
    float getCutoffTarget() const { return cutoffTarget; }
    float getResonance() const { return resonanceValue; }
    int32_t getCurrentMode() const { return currentMode; }
    float getModeFade() const { return modeFade; }
    float getSyncPhaseRate() const { return syncPhaseRate; }
    float getLfoIncrement() const { return lfoIncrement; }
    float getLfoPhase() const { return lfoPhase; }
    int32_t getTickPeriod() const { return tickPeriod; }

    static const vqParameterDescriptor* parameterTable();

private:
    struct Channel
    {
        float stage[4] = {};
        float previousInput = 0.0f;
        float bandPass = 0.0f;
        float highPass = 0.0f;
        float dcState = 0.0f;
        HalfbandFilter halfband;
    };

    /** The transport's LFO phase in -1 … 1. */
    float transportPhase() const;
    /** One cascade evaluation with the input u; updates the derived responses. */
    static void cascade(Channel& c, float u, float a);
    float response(const Channel& c, float fade) const;
    void clearChannels();

    int32_t requestedMode = 0;
    int32_t currentMode = 0;
    float modeFade = 0.0f;
    float cutoffTarget = 0.0f;
    float cutoffSmoothed = 0.0f;
    float cutoffState = 0.45f;
    float cutoffStep = 0.0f;
    float resonanceValue = 0.5f;
    float fatAmount = 1.0f;
    float envelopeDepth = 0.0f;
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float lfoDepthValue = 0.0f;
    bool lfoSynced = false;
    float syncPhaseRate = 1.5f;
    float lfoIncrement = 0.0f;
    float lfoPhase = 0.0f;
    float outputTarget = 1.0f;
    float outputGain = 1.0f;
    float detectorState = 0.0f;
    float detectorRate = 0.0f;
    float energy = 1e-4f;
    float envelope = 1e-4f;
    int32_t tickPeriod = 1;
    float tickInverse = 1.0f;
    int32_t tickCountdown = 1;
    float dcRate = 0.0f;
    Channel channels[2];
    SwappableDescriptor rateDescriptor;
};
} // namespace Duzar::Ruzave

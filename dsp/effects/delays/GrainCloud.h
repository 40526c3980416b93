#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A granular delay: the stereo input is recorded into a 16-second ring and played back by a
    pool of eight grains that a clock starts at a set rate. Each grain reads from a delayed point,
    forwards or in reverse, up to an octave up or down (optionally held to a scale), under a smooth
    attack and release, optionally panned at random. The grains' sum passes a one-pole high cut and
    low cut, returns phase-inverted into the ring after its own delay, and is mixed with the dry
    input. The two Sync switches are stored and re-applied, but every time stays in hertz and
    milliseconds. */
class GrainCloud : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        paramRateSync,
        paramRate,
        paramLength,
        paramAttack,
        paramDirection,
        paramProbability,
        paramRandomPan,
        paramPitch,
        paramRandomPitch,
        paramPitchQuantize,
        paramDelaySync,
        paramDelay,
        paramRandomDelay,
        paramAltDelay,
        paramFeedback,
        paramFeedbackDelay,
        paramLowCut,
        paramHighCut,
        paramMix,
        parameterCount
    };

    enum Direction : int32_t
    {
        forwards,
        reverse,
        alternating,
        random
    };

    static constexpr int32_t grainCount = 8;

    /** One voice of the pool; active while its envelope is above 0. */
    struct Grain
    {
        float envelope = 0.0f;
        float envelopeStep = 0.0f;
        float releaseStep = 0.0f;
        /** 0 … 1 between the frame at readIndex and the next older frame. */
        float fraction = 0.0f;
        /** Signed half-step in frames: negative plays forwards (towards the write head). */
        float increment = 0.0f;
        float gainL = 1.0f;
        float gainR = 1.0f;
        /** Even float index into the interleaved ring. */
        int32_t readIndex = 0;
    };

    GrainCloud(vqDSP_Parent* parent, vqStreamInfo* info);
    ~GrainCloud() override;

    /** Sizes the ring for 16 seconds (reallocated only when the rate changes, zeroed always),
        silences every grain and filter and re-applies every parameter. */
    bool prepare(vqStreamInfo* info) override;
    /** With bit 0x20 recomputes the delays; their values do not depend on the tempo. */
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* parameterTable();

    // Read-only views for displays and tests.
    const Grain& getGrain(int32_t slot) const { return grains[slot]; }
    int32_t getNextGrain() const { return nextGrain; }
    int32_t getWriteIndex() const { return writeIndex; }
    int32_t getRingLength() const { return ringLength; }
    const float* getRing() const { return ring.get(); }
    float getLowCutCoefficient() const { return lowCutCoef; }
    float getHighCutCoefficient() const { return highCutCoef; }
    float getFeedbackGain() const { return feedbackGain; }
    float getWetGain() const { return wetGain; }
    float getDryGain() const { return dryGain; }

private:
    void updateClockAndFeedback();
    void startGrain(Grain& grain);
    void renderGrain(Grain& grain, float& accumulatorL, float& accumulatorR);
    void refreshGuard();
    /** After an overflow reached the filters: silence instead of a stuck infinity. */
    void recover();

    bool rateSync = false;
    bool delaySync = false;
    float grainRate = 0.0f;
    float grainLength = 0.0f;
    float attackShape = 0.0f;
    float probability = 0.0f;
    float randomPan = 0.0f;
    int32_t direction = forwards;
    float pitch = 0.0f;
    float randomPitch = 0.0f;
    int32_t pitchQuantize = 0;
    int32_t feedbackOffset = 2;
    float delayFrames = 1.0f;
    float randomDelayFrames = 0.0f;
    float altDelayFrames = 0.0f;
    float feedbackGain = 0.0f;
    float lowCutCoef = 0.0f;
    float highCutCoef = 1.0f;
    float wetGain = 1.0f;
    float dryGain = 0.0f;

    std::unique_ptr<float[]> ring;
    int32_t ringCapacity = 0;
    int32_t ringGuard = 0;
    int32_t writeIndex = 0;
    int32_t ringLength = 0;

    float lowCutL = 0.0f, lowCutR = 0.0f;
    float highCutL = 0.0f, highCutR = 0.0f;
    float grainClock = 0.0f;
    int32_t nextGrain = 0;
    bool alternate = false;
    Grain grains[grainCount];
};
} // namespace Duzar::Ruzave

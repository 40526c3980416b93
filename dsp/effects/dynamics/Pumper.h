#pragma once

#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A tempo-synced volume pump, side-chain ducking without a side-chain: on every beat division
    of the host's transport a gain envelope falls quickly towards the Depth floor, holds and
    rises back to unity along a shaped release. Triggers follow the song position, bar start
    and tempo of the stream description, shifted by the trigger offset. It has no tail. */
class Pumper : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        depth,
        attackTime,
        holdTime,
        releaseTime,
        releaseShape,
        triggerShift,
        speed,
    };
    static constexpr int64_t parameterCount = 7;

    enum Stage : int64_t
    {
        stageAttack,
        stageHold,
        stageRelease,
        stageIdle,
    };

    /** Transport bits of tempoChanged's flags: the host started, stopped or jumped. */
    static constexpr int32_t transportChanged = 0x2 | 0x4;

    Pumper(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Pumper() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** Takes the new tempo; a transport change (or a value beyond ±0.01) resynchronises the
        next trigger to the stream's position. */
    void tempoChanged(int32_t flags, float value) override;
    /** Code 8: the change counter's low 32 bits; code 9 or "cPos": seconds since the trigger. */
    const void* getProperty(uint32_t code, size_t* size) override;

    /** Frames from the given frame of the block to the next beat division (at least 1). */
    int64_t framesToNextTrigger(int64_t frame) const;
    /** Starts the envelope from the current gain. */
    void trigger();
    /** The envelope value at a stage and position; the release advances its segments. */
    float envelopeValue(int64_t stage, float position);

    float getGain() const { return gain; }
    int64_t getStage() const { return stage; }
    float getSamplesPerBeat() const { return samplesPerBeat; }

    static const vqParameterDescriptor* parameterTable();

private:
    /** Takes the stream's tempo when it is a tempo: finite and above 0. */
    void updateBeatTiming();

    /** The sample rate this effect was prepared with (44100 before that). */
    float pumpSampleRate = 44100.0f;
    float floorInForce = 0.0f;
    float depthFloor = 0.0f;
    float stageRate[4] = {};
    int64_t stage = stageIdle;
    float stagePosition = 1.0f;
    float gain = 1.0f;
    float gainRange = 1.0f;
    float releaseShapePower = 1.0f;
    float curveScale = 43.7086906f; // ln 0.01 / ln 0.9
    float holdValue = 0.01f;
    int64_t framesToTrigger = 22050;
    float samplesPerBeat = 22050.0f;
    float beatsPerSecond = 2.0f;
    float divisionRate = 1.0f;
    int64_t changeCounter = 0;
    float cyclePosition = 0.0f;
    float releasePrevious = 0.0099999886f;
    float releaseStart = 0.0099999886f;
    float releaseNext = 0.0099999886f;
    float releaseFraction = 1.0f;
    float lastEnvelope = 1.0f;
    float lnPointNine = -0.1053605f;
    float triggerOffset = 0.0f;
    int32_t framesSinceTrigger = 10000000;
};
} // namespace Duzar::Ruzave

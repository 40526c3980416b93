#pragma once

#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A tempo-synced stutter: time is cut into intervals (1/64 to 1/4 note, or 10 to 1000 ms), each
    divided into 2 to 64 steps; the first step passes live and every later step replays it, each
    repeat a little higher or lower in pitch, on the other side of the stereo field and gated
    shorter. With Freeze on, the interval that just ended is held and replayed step after step,
    decaying over a set time. Repeats crossfade within 4 ms; the wet signal is high-passed at about
    100 Hz and mixed with the dry input. */
class Stutter : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        paramInterval,
        paramSync,
        paramSteps,
        paramPanMod,
        paramStepLength,
        paramPitchMod,
        paramFreeze,
        paramFreezeDecay,
        paramFreezeVol,
        paramMix,
        parameterCount
    };

    /** What one of the two sounding voices plays: for displays and tests. */
    struct Voice
    {
        float age;
        float gate;
        float panL, panR;
        float pitchOffset;
        float decay;
        float volume;
        float rampLevel;
        bool rampDone;
        bool frozen;
    };

    Stutter(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Stutter() override;

    /** Sizes and clears the four 1.1-second rings, re-applies every parameter and computes the
        timing, so that the first interval plays whatever Freeze says. */
    bool prepare(vqStreamInfo* info) override;
    /** Takes the stream's beat length for the next interval; one that is not finite and above 0
        is ignored. */
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** Nothing to do between blocks. */
    void reset() override {}
    void setParameter(int64_t index, float value) override;
    /** Interval only: its type follows Sync. */
    bool isParameterDescriptorDynamic(int64_t index) const override { return index == paramInterval; }
    /** Interval answers this instance's own descriptor, with the note values while Sync is on. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    static const vqParameterDescriptor* parameterTable();

    // Read-only views for displays and tests.
    Voice getCurrentVoice() const;
    Voice getPreviousVoice() const;
    float getVoiceMix() const { return voiceMix; }
    float getSamplesPerBeat() const { return samplesPerBeat; }
    float getIntervalFrames() const { return intervalFrames; }
    float getStepFrames() const { return stepFrames; }
    float getIntervalCountdown() const { return intervalCountdown; }
    float getFadeRate() const { return fadeRate; }
    int32_t getStepIndex() const { return stepIndex; }

private:
    struct Ring
    {
        std::unique_ptr<float[]> left, right;
    };

    void computeTiming(int64_t frame);
    float beatAt(int64_t frame) const;
    void startVoice();
    void checkCollision();
    void swapPans();
    void readVoice(bool fromFreeze, float a, float o, float& left, float& right) const;
    static void record(float* left, float* right, int32_t& index, int32_t capacity, float l, float r);

    SwappableDescriptor intervalDescriptor;
    float wetTarget = 1.0f, dryTarget = 0.0f;
    float wetLevel = 1.0f, dryLevel = 0.0f;
    std::unique_ptr<float[]> liveL, liveR;
    int32_t capacity = 0;
    int32_t ringFloats = 0;
    int32_t liveWriteIndex = 0;
    std::unique_ptr<float[]> freezeL, freezeR;
    int32_t freezeWriteIndex = 0;
    float interval = 0.25f;
    int32_t steps = 5;
    float voiceMix = 1.0f, voiceMixStep = 0.0f;
    float fadeRate = 0.0f, gateRate = 0.0f, fadeFrames = 0.0f;
    float panMod = 0.0f;
    float gate = 1.0f, previousGate = 1.0f;
    float decay = 1.0f, decayFactor = 1.0f, previousDecay = 1.0f;
    float gapFactor = 0.0f;
    bool frozen = false;
    bool freeze = false;
    float samplesPerBeat = 24000.0f;
    float panL = 1.0f, panR = 1.0f, previousPanL = 1.0f, previousPanR = 1.0f;
    float age = 0.0f, previousAge = 0.0f;
    bool previousFrozen = false;
    float intervalCountdown = 0.0f, stepCountdown = 0.0f;
    int32_t stepIndex = 0;
    float intervalFrames = 1000.0f, stepFrames = 250.0f, gapStart = 0.0f;
    float pitchOffset = 0.0f, previousPitchOffset = 0.0f, pitchStep = 0.0f;
    float decaySeconds = 7.0f;
    float freezeGain = 1.0f;
    float volume = 1.0f, previousVolume = 1.0f;
    // The early fade-out of a voice whose read point would overtake the present (the base's
    // rampStep is the parameter glide).
    bool rampDone = false, previousRampDone = false;
    float voiceRampStep = 0.0f, previousRampStep = 0.0f, rampLevel = 1.0f, previousRampLevel = 1.0f;
    bool timingDirty = true;
    bool sync = true;
    float highPassL1 = 0.0f, highPassL2 = 0.0f, highPassR1 = 0.0f, highPassR2 = 0.0f;
    float highPassCoef = 0.0f;
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/effects/eq/RampedBiquad.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A tempo-locked slow-down: the input is recorded continuously and, at every loop boundary of
    the song's beat grid (1/16 note to 4 bars), a read head restarts at the live point and falls
    behind at a fixed rate, so each loop plays at 3/4, 1/2 or 1/4 of its recorded speed. Restarts
    crossfade; a high-pass and a low-pass keep the slowed signal within a band, outside of which
    the live input can take its place; switching on and off fades over tempo-related times. */
class HalfSpeed : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        paramOn,
        paramLoopLength,
        paramMode,
        paramFadeIn,
        paramFadeOut,
        paramSmooth,
        paramHPF,
        paramLPF,
        paramBand,
        paramMix,
        parameterCount
    };

    /** The high-pass frequency, 20 Hz … 20 kHz, showing "Off" at its lowest setting. */
    class vqParameterTypeFilterHP_withOff : public vqParameterTypeExp
    {
    public:
        vqParameterTypeFilterHP_withOff();
        void valueToText(char* text, size_t size, float x) const override;
        void unitText(char* text, size_t size, float x) const override;
    };

    /** The low-pass frequency, 20 Hz … 20 kHz, showing "Off" at its highest setting. */
    class vqParameterTypeFilterLP_withOff : public vqParameterTypeExp
    {
    public:
        vqParameterTypeFilterLP_withOff();
        void valueToText(char* text, size_t size, float x) const override;
        void unitText(char* text, size_t size, float x) const override;
    };

    /** The most frames one process call handles at a time; longer calls run in pieces. */
    static constexpr int32_t maxBlock = 4096;

    HalfSpeed(vqDSP_Parent* parent, vqStreamInfo* info);
    ~HalfSpeed() override;

    /** Sizes the rings for 14.9 seconds; at an unchanged rate they keep what they recorded and
        only the write index restarts. Re-applies every parameter with the filters in force at
        once. */
    bool prepare(vqStreamInfo* info) override;
    /** Takes the stream's tempo, counting beats at a doubled tempo while it is below 50 beats per
        minute; a tempo that is not finite and above 0 is ignored. Flags 0x4 or 0x8 realign the
        loop on the next block that starts on a bar. */
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* parameterTable();

    // Read-only views for displays and tests.
    float getReadAge() const { return readAge; }
    float getSamplesPerBeat() const { return samplesPerBeat; }
    float getTempoFactor() const { return tempoFactor; }
    float getFadeLevel() const { return fadeLevel; }
    int32_t getCapacity() const { return capacity; }
    int32_t getCountdown() const { return countdown; }
    const float* getLoopLeft() const { return loopL.get(); }

private:
    void processPiece(const float* inL, const float* inR, float* outL, float* outR, int32_t frames,
                      int64_t firstFrame);
    /** The beat position at frame i of the call, scaled to the counting tempo. */
    float beatAt(int64_t frame) const;
    int32_t nextBoundary(int64_t frame);
    float readRing(const float* ring, float age) const;
    float fadeFrames(int32_t option) const;
    void designLowBand();
    void designHighBand();

    float wetTarget = 1.0f, dryTarget = 0.0f;
    float wetLevel = 1.0f, dryLevel = 0.0f;
    std::unique_ptr<float[]> loopL, loopR;
    int32_t ringFloats = 0;
    int32_t capacity = 0;
    int32_t writeIndex = 0;
    float fadeLevel = 1.0f;
    float fadeVelocity = 0.0f;
    float samplesPerBeat = 22050.0f;
    float loopBeats = 4.0f;
    bool isOn = false;
    float readAge = 0.0f;
    float fadingReadAge = 0.0f;
    float slowdown = 0.5f;
    float minimumTempo = 50.0f;
    float effectiveTempo = 120.0f;
    float tempoFactor = 1.0f;
    float fadeInStep = 0.0f;
    float fadeOutStep = 0.0f;
    std::unique_ptr<float[]> loopOutL, loopOutR, inputHighL, inputHighR, inputLowL, inputLowR;
    RampedBiquad loopHighPass, loopLowPass, inputHighPass, inputLowPass;
    float lowBandOn = 0.0f, highBandOn = 0.0f;
    float lowBandLevel = 0.0f, highBandLevel = 0.0f;
    float crossfade = 1.0f;
    float crossfadeStep = 0.0f;
    float smoothStep = 0.0f;
    float halfLoopStep = 0.0f;
    bool skipShortLoop = false;
    bool restartPending = false;
    int32_t countdown = 0;
    bool resync = false;
};
} // namespace Duzar::Ruzave

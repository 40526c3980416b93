#pragma once

#include "dsp/effects/delays/BeatClock.h"
#include "dsp/effects/delays/GrooveOffset.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A tempo-synced step gate for stereo signals. A pattern of up to 32 steps gives each step a gate
    length, a filter cutoff, a resonance, a level and a pan position; the steps run with the
    transport at a note rate, with swing and the groove the parent answers to "grve". Each step
    opens with an attack ramp, holds for its gate length and then releases; at every step change the
    previous step fades out while the new one starts, each through its own filter (low-, band- or
    high-pass, a six-stage phaser, or none). 32 factory patterns are built in; commands replace any
    of them. */
class TranceGate : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        patternParameter,
        rateParameter,
        swingParameter,
        attackParameter,
        gateParameter,
        releaseParameter,
        filterModeParameter,
        cutoffParameter,
        resoParameter,
        envModParameter,
        lfoModParameter,
        lfoStepsParameter,
        mixParameter,
        visibleParameterCount,
        /** Hidden values 13 … 44 name the pattern slots; their values play no role. */
        firstPatternSlot = visibleParameterCount,
        parameterCount = firstPatternSlot + 32
    };
    enum FilterMode : int32_t
    {
        filterOff,
        filterLowPass,
        filterBandPass,
        filterHighPass,
        filterPhaser
    };

    static constexpr int32_t patternCount = 32;
    static constexpr int32_t maxSteps = 32;
    /** Step count, then five bytes per step slot: gate length, cutoff, resonance, level, pan. */
    static constexpr int32_t recordSize = 1 + 5 * maxSteps;
    /** Command and property codes. */
    static constexpr uint32_t firstPatternCode = 13;     ///< 13 … 44: a pattern record, set or read
    static constexpr uint32_t currentStepCode = 46;      ///< property: the step playing
    static constexpr uint32_t changeCounterCode = 47;    ///< property: raised by every pattern change
    static constexpr uint32_t stepCountCode = 48;        ///< the current pattern's step count
    static constexpr uint32_t markModifiedCode = 49;     ///< command: mark the current pattern edited
    static constexpr uint32_t firstFactoryReadCode = 50; ///< property 50 … 81: any pattern's record

    TranceGate(vqDSP_Parent* parent, vqStreamInfo* info);
    ~TranceGate() override;

    /** Pattern records (13 … 44; fewer than 2 bytes restore the default), the current pattern's
        step count (48, one byte 1 … 32), its edited mark (49) and "PTCC" (reload the factory
        patterns). False, changing nothing, for anything else. */
    bool handleCommand(uint32_t code, int64_t length, void* data) override;
    /** 46, 47 and 48 as 32-bit integers; 13 … 44 an edited pattern's record (null when unedited);
        50 … 81 any pattern's record. */
    const void* getProperty(uint32_t code, size_t* size) override;
    /** Clears every filter and starts a step at the first sample. */
    bool prepare(vqStreamInfo* info) override;
    /** 0x40: the groove cycle follows the bar length. */
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** Takes the parent's groove on the first call and on every tenth after it. */
    void reset() override;
    void setParameter(int64_t index, float value) override;
    /** Pattern shows the pattern names once the factory patterns are loaded. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    /** Decodes the 32 factory records into the bank and clears every edited mark. */
    void loadFactoryPatterns();
    /** Decodes one record of 2 × recordSize hexadecimal digits; false for anything else. */
    static bool decodeRecord(const char* text, uint8_t* record);
    /** The text of factory record i (0 … 31). */
    static const char* factoryRecord(int32_t index);

    static const vqParameterDescriptor* parameterTable();
    /** The parameter scale of a release time constant: the per-sample multiplier's constant, in
        seconds, for a normalised value. */
    static float releaseTimeConstant(float x);

    // Read-outs for tests.
    const uint8_t* getPattern(int32_t index) const { return bank[index & 31]; }
    int32_t getCurrentPattern() const { return currentPattern; }
    int32_t getCurrentStep() const { return currentStep; }
    int32_t getChangeCounter() const { return changeCounter; }
    double getPhase() const { return phase; }
    double getIncrement() const { return increment; }
    float getStepsPerBeat() const { return stepsPerBeat; }
    float getSwing() const { return swing; }
    float getAttackFactor() const { return attackFactor; }
    float getReleaseMultiplier() const { return release; }
    int32_t getFilterMode() const { return filterMode; }
    float getMix() const { return mix; }
    const GrooveOffset& getGroove() const { return groove; }

private:
    /** One step's sound: its filter design, level and pan, and its filters' state per channel. */
    struct Step
    {
        float f = 0.0f, damping = 0.0f, level = 0.0f, pan = 0.0f, gate = 0.0f;
        float band[2] = {}, low[2] = {};
        float phaserA = 0.0f, phaserK = 0.0f, phaserM = 0.0f;
        float phaserInput[2] = {};
        float stage[2][6] = {};
        void clearFilters();
        void clearPhaser();
        float svf(int32_t channel, float x, float previousX, int32_t mode);
        float phaser(int32_t channel, float x);
    };

    void applyAllParameters();
    void stepChange(int64_t sampleIndex);
    /** Moves the step clock on by one sample; the gains of the two steps come back. */
    void clockSample(int64_t sampleIndex, float& previousGain, float& currentGain);
    void setPatternDefault(int32_t index);

    GrooveOffset groove;
    BeatClock beatClock;
    uint8_t bank[patternCount][recordSize] = {};
    bool modified[patternCount] = {};
    bool patternsLoaded = false;
    int32_t currentPattern = 0;
    int32_t currentStep = 0;
    int32_t changeCounter = 1;
    int32_t grooveCountdown = 1;
    int32_t stepCountAnswer = 0;

    double phase = 1.0, increment = 1.0, attackRamp = 1.0;
    Step current, previous;
    float previousInput[2] = {};
    float energy = 1e-8f;
    float logBaseCutoff = 0.0f;

    float stepsPerBeat = 4.0f, swing = 0.0f, attackFactor = 1.0f, hold = 0.0f, release = 0.0f;
    int32_t filterMode = filterLowPass;
    float cutoffOffset = 0.0f, resonanceModifier = 0.0f, envelopeModulation = 0.0f, lfoModulation = 0.0f;
    int32_t lfoStepCount = 0;
    float mixTarget = 1.0f, mix = 1.0f;
};
} // namespace Duzar::Ruzave

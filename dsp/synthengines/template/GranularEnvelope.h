#pragma once

#include <cstdint>

namespace Duzar::Ruzave::Granular
{
/** The times, levels and curves of one envelope, built per control tick from the engine's
    parameters and the voice's modulation. Times in seconds. */
struct EnvelopeSettings
{
    static constexpr int32_t modeSustained = 0;
    static constexpr int32_t modeLoop = 1;
    static constexpr int32_t modeOneShot = 2;

    int32_t mode = modeSustained;
    float delay = 0.0f;
    float attack = 0.0f;
    float sustain = 0.0f;
    float decay = 0.0f;
    float release = 0.0f;
    float attackCurve = 0.5f;
    float decayCurve = 0.5f;
    float releaseCurve = 0.5f;
    /** Factor on every time: a tempo-synced cycle stretches all four to one note value. */
    float timeScale = 1.0f;
    /** 0 free, else 1 + the sync division. */
    int32_t syncIndex = 0;
};

/** A delay, attack, decay, sustain and release envelope on linear segments, each shaped on
    output by curveShape. Counts are samples for the amplitude envelope and control ticks for the
    others. A segment of length L takes L + 1 counts and ends exactly on its target. LOOP cycles
    while the gate is set; ONE-SHOT runs once and ignores note-off. */
class VoiceEnvelope
{
public:
    static constexpr int32_t stageDelay = 0;
    static constexpr int32_t stageAttack = 1;
    static constexpr int32_t stageDecay = 2;
    static constexpr int32_t stageSustain = 3;
    static constexpr int32_t stageRelease = 4;

    /** New lengths at countsPerSecond; the running segment is re-timed to its new length. */
    void applySettings(const EnvelopeSettings& s, float countsPerSecond);
    /** From 0: the delay, or the attack when there is none. */
    void restart(const EnvelopeSettings& s, float countsPerSecond);
    /** The release from full level; ignored in ONE-SHOT mode. */
    void noteOff();
    /** A release of count counts from the current value with curve 1.0. */
    void fastRelease(int64_t count);
    /** One count, then the shaped output. */
    float tick()
    {
        step();
        return shape();
    }
    /** count shaped outputs into gains; zeros once finished. */
    void render(float* gains, int64_t count);
    /** The shaped output of the current value and stage. */
    float shape();

    float value = 0.0f;
    float target = 0.0f;
    float increment = 0.0f;
    int64_t remaining = 0;
    int32_t stage = stageRelease;
    int32_t mode = EnvelopeSettings::modeSustained;
    int64_t delayLength = 0;
    int64_t attackLength = 0;
    int64_t decayLength = 0;
    int64_t releaseLength = 0;
    float sustain = 0.0f;
    float attackCurve = 0.5f;
    float decayCurve = 0.5f;
    float releaseCurve = 0.5f;
    /** The last shaped output before the release: the level the release starts from. */
    float output = 0.0f;
    bool gate = false;
    bool finished = true;

private:
    void step()
    {
        if (remaining < 0) nextStage();
        value = target - float(remaining) * increment;
        --remaining;
    }
    void nextStage();
    /** Starts a segment of length counts towards to; length 0 jumps there. */
    void segment(float to, int64_t length);
    /** The first stage of a cycle, from value 0. */
    void startCycle();
};
} // namespace Duzar::Ruzave::Granular

#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** The OB synth's segment envelope: delay, attack, decay, sustain and release segments on one of
    two curves ("OB8" x(2 − x), "OBX" 3x² − 2x³), sustaining, looping while held or running once
    through. A segment of N samples gives N + 1 values at phases 0, 1/N, …, 1. A plain value: no
    heap, no lock. */
class OBEnvelope
{
public:
    static constexpr int32_t stateDelay = 0;
    static constexpr int32_t stateAttack = 1;
    static constexpr int32_t stateDecay = 2;
    static constexpr int32_t stateSustain = 3;
    static constexpr int32_t stateRelease = 4;
    static constexpr int32_t modeSustain = 0;
    static constexpr int32_t modeLoop = 1;
    static constexpr int32_t modeOneShot = 2;

    /** The curve of a model (0 "OB8", 1 "OBX") at phase x, 0 at 0 and 1 at 1. */
    static float curve(int32_t model, float x)
    {
        if (model == 1)
        {
            const float d = 1.3333333f * x;
            return 1.125f * x * (2.0f - d) * d;
        }
        return x * (2.0f - x);
    }

    /** Gate on, from level 0: from the delay, or the attack when there is none. */
    void start();
    /** Gate off and a release from the current level; a one-shot envelope ignores it. */
    void noteOff();
    /** A release over length samples (the release length when 0), in every mode; it ends the
        envelope even while looping. */
    void steal(int64_t length);
    /** New lengths in samples and sustain level. A running segment whose length changes keeps its
        place: what it has left grows or shrinks by the change (at least one sample), so the
        output stays continuous; a new sustain level applies at once. */
    void setLengths(int64_t delay, int64_t attack, int64_t decay, float sustain, int64_t release);

    /** One sample. */
    float next()
    {
        if (finished) return 0.0f;
        phase = phaseEnd - float(remaining) * phaseStep;
        const float value = curve(model, phase) * scale + offset;
        level = value;
        if (--remaining < 0) advance();
        return value;
    }
    /** count samples into out; the last one is kept as level. Zeros once finished. */
    void render(float* out, int64_t count);

    int32_t model = 0;
    float phase = 0.0f;
    float phaseEnd = 1.0f;
    float phaseStep = 0.0f;
    int64_t remaining = 0;
    int32_t state = stateRelease;
    int32_t mode = modeSustain;
    int64_t delayLength = 0;
    int64_t attackLength = 0;
    int64_t decayLength = 0;
    float sustainLevel = 1.0f;
    int64_t releaseLength = 0;
    bool gate = false;
    bool finished = true;
    float scale = 0.0f;
    float offset = 0.0f;
    float level = 0.0f;

private:
    void enter(int32_t newState);
    void startRelease(int64_t length);
    void advance();
    int64_t lengthOf(int32_t s) const;
};
} // namespace Duzar::Ruzave

#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** An attack-decay-sustain-release envelope of straight-timed segments: each stage moves from the
    current value to its target in exactly its length in samples, along a curve that shrinks the
    step every sample so that it approaches the target like a saturating exponential whatever the
    length. Stage lengths and the sustain level may change at any time; the output stays
    continuous. */
struct SegmentEnvelope
{
    enum Stage : int32_t
    {
        attack = 0,
        decay = 1,
        sustain = 2,
        release = 3,
    };

    /** Times in seconds and the sustain level 0 … 1, in the order the voices keep them. */
    struct Settings
    {
        float attackTime = 0.0f;
        float sustainLevel = 0.0f;
        float decayTime = 0.0f;
        float releaseTime = 0.0f;
    };

    /** The per-sample curve factor of a segment of n samples in a stage: the base factor for up
        to 100 samples, then one that keeps the stage's shape for any length. */
    static float curveFactor(int64_t n, int32_t stage);

    /** A segment from the current value to target over n samples (n = 0 jumps there). */
    void setSegment(float target, int64_t n, float curve);
    /** Takes the stage times (truncated to whole samples; anything not a positive time is 0), the
        sustain level and the decay rate of a carried level. */
    void configure(const Settings& settings, float sampleRate, float samplePeriod);
    /** Attack, decay or release length in samples (below 0 is 0). A running stage moves the rest
        of its segment by the difference, keeping at least one sample. */
    void setStageLength(int32_t stage, int64_t n);
    /** A decay on its way re-aims at the level; a sustain glides to it in 64 samples. */
    void setSustainLevel(float level);
    /** Starts a note from 0; keepLevel carries the last value along on top, dying away. */
    void trigger(bool keepLevel);
    /** Restarts the attack from the current value, in the part of the attack time still to go. */
    void retriggerFromLevel();
    /** Starts the release; keepHeld leaves the note held, so the envelope never finishes. */
    void enterRelease(bool keepHeld);
    /** A release of n samples on a curve of its own (a stolen voice). */
    void quickRelease(int32_t n);
    /** Enters the next stage once a segment has run out. */
    void advanceStage();
    /** Writes frames values; after the release has run out (finished) the rest are zeros. */
    void render(float* out, int64_t frames);

    float current = 0.0f;
    float target = 0.0f;
    float increment = 0.0f;
    float curve = 0.0f;
    int64_t remaining = 0;
    int32_t stage = attack;
    float carriedLevel = 0.0f;
    float carryDecay = 0.0f;
    int64_t stageLength[4] = {};
    float stageCurve[4] = {};
    float sustainLevel = 0.0f;
    bool held = false;
    bool finished = false;
};
} // namespace Duzar::Ruzave

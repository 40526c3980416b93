#pragma once

#include <cstdint>

namespace Duzar::Ruzave::FM6
{
/** A six-stage envelope advanced once per control tick: delay, attack to full level, a first
    decay to a break level, a second decay to the sustain level, sustain, and release to zero.
    Lengths are whole ticks; the owner writes the fields directly and keeps levels in 0..1, curve
    factors in (0, 1] and lengths at 0 or more. No allocation, no knowledge of rate or tempo.

    A segment of L ticks yields L + 1 values, from its start level to its target; the next
    stage's first value repeats that end value. */
struct StageEnvelope
{
    enum Stage : std::int32_t
    {
        delayStage = 0,
        attackStage = 1,
        decay1Stage = 2,
        decay2Stage = 3,
        sustainStage = 4,
        releaseStage = 5
    };

    enum Mode : std::int32_t
    {
        sustainMode = 0,
        loopMode = 1,
        oneShotMode = 2
    };

    // A voice at rest: level 0, every length 0, until the owner writes its settings.
    float level = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    float curve = 1.0f;
    std::int64_t remaining = 0;
    std::int32_t stage = releaseStage;
    std::int64_t delayLength = 0;
    std::int64_t attackLength = 0;
    std::int64_t decay1Length = 0;
    std::int64_t decay2Length = 0;
    std::int64_t spareLength = 0;
    std::int64_t releaseLength = 0;
    float sustainLevel = 0.0f;
    float decay1Level = 0.0f;
    float attackCurve = 1.0f;
    float decay1Curve = 1.0f;
    float decay2Curve = 1.0f;
    float releaseCurve = 1.0f;
    std::int32_t mode = sustainMode;
    bool gate = false;

    /** Note-on: restarts from level 0, also in the middle of a sounding envelope. */
    void trigger();
    /** Note-off: starts the release unless the mode is one-shot; always clears the gate. */
    void release();
    /** Advances by one control tick and yields the output level. In line: every voice of an
        envelope takes it at every tick. */
    float nextValue()
    {
        if (stage == sustainStage) return sustainLevel;
        if (remaining < 0)
        {
            advanceStage();
            if (stage == sustainStage) return sustainLevel;
        }
        level = target - static_cast<float>(remaining) * step;
        step *= curve;
        --remaining;
        return level;
    }
    /** Moves to the next stage; called by nextValue when the current segment is done. */
    void advanceStage();
    /** As trigger, but the gate stays as it is. */
    void restart();
    /** A forced straight release over the given number of ticks, in every mode. */
    void releaseOver(std::int32_t ticks);
    /** Starts a segment from the current level without changing the stage. */
    void setSegment(std::int64_t length, float segmentTarget, float curveFactor);
};
} // namespace Duzar::Ruzave::FM6

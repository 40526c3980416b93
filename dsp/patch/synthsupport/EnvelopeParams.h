#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** One stage of an envelope: time as a position on the envelope time curve, a signed velocity
    amount on it, a curve (0.5 linear) and a level (a squared gain; for the sustain fade, its
    target: -1 none, 0 down, 1 up). */
struct EnvelopeStage
{
    float time = 0.0f;
    float vel = 0.0f;
    float curve = 0.0f;
    float level = 0.0f;
};

/** The settings one envelope of a synth engine shares between its voices. Every parameter set
    raises the version, and each voice's Envelope re-times its running stage when it sees a new one. */
class EnvelopeParams
{
public:
    enum StageCode : int32_t
    {
        attack = 0,
        hold = 1,
        decay = 2,
        sustain = 3,
        release = 4,
        fadeOut = 5,
        finished = 6,
    };
    static constexpr int32_t parameterCount = 29;

    EnvelopeParams();
    virtual ~EnvelopeParams() = default;

    /** Sets the field of index (0 ... 28) from a normalised value and returns what the owner may
        show or reuse: x, or the squared or signed value stored. Other indexes change nothing. */
    float setParameter(int32_t index, float x);
    /** Ticks per second (the owner's sample or control rate); no version change. */
    void setTimeScale(float ticksPerSecond) { timeScale = ticksPerSecond; }
    /** The factor on stage times while sync is on (the owner's tempo); no version change. */
    void setBeatTime(float factor) { beatTime = factor; }
    /** A lower bound for the next stage time read, then cleared. */
    void setMinimumTime(float x) { minTimeOverride = x; }
    /** Ticks of the envelope time x (with the pending lower bound, which it clears). */
    float timeFor(float x);

    int32_t version = 1;
    float timeScale = 44100.0f;
    bool sync = false;
    float beatTime = 1.0f;
    EnvelopeStage stages[6];
    float initLevel = 0.0f;
    float sustainLevel = 0.0f;
    float sustainVel = 0.0f;
    float keytrack = 0.0f;
    float releaseKey = 0.0f;
    float delayTicks = 0.0f;
    float velSensExponent = -2.7631f;
    float velSensMin = 0.0630959f;
    int32_t velCurve = 2;
    float minTimeOverride = 0.0f;
};
} // namespace Duzar::Ruzave

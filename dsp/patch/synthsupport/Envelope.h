#pragma once

#include "dsp/patch/synthsupport/EnvelopeParams.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** One voice's run through an EnvelopeParams: attack, hold, decay, sustain (held or fading),
    release or fade-out, each stage a one-multiply recurrence of a position from 1 to 0 that the
    owner advances once per tick. */
class Envelope
{
public:
    /** Note start at velocity 0 ... 1 and a key value for key tracking; returns the first output. */
    float start(EnvelopeParams* params, float velocity, float key);
    /** Computes the stage's target, span and recurrence and makes it the running one. */
    void enterStage(int32_t stage);
    /** Note end: the release stage, or with forced (a stolen or muted voice) the fade-out. A one-shot
        envelope ignores an unforced release. */
    void release(bool forced);
    /** Makes the note a one-shot: from decay straight to release, deaf to an unforced release. */
    void suppressRelease() { oneShot = true; }
    /** Re-times the running stage when the parameters' version changed since this voice saw them. */
    void updateFromParams();
    /** Re-times the running stage whatever the version. */
    void forceUpdate();

    /** One tick; returns the output level. */
    float tick()
    {
        position = position * multiplier + increment;
        if (position < 0.0f)
        {
            if (stage == EnvelopeParams::sustain)
                position = 0.0f;
            else
                enterStage(stage + 1);
        }
        return position * span + target;
    }

    float output() const { return position * span + target; }
    bool isFinished() const { return stage == EnvelopeParams::finished; }

    /** The recurrence of a stage of ticks T and curve c (0.5 linear): position * multiplier +
        increment reaches 0 from 1 after T ticks. */
    static void recurrence(float ticks, float curve, float& multiplier, float& increment);

    float timeOffset[6] = {};
    float gate = 0.0f;
    float position = 1.0f;
    float multiplier = 1.0f;
    float increment = 0.0f;
    float target = 0.0f;
    float span = 0.0f;
    float spare = 0.0f;
    float peak = 0.0f;
    float keyFactor = 1.0f;
    float velocity = 0.0f;
    float key = 0.0f;
    bool oneShot = false;
    float delayTicks = 0.0f;
    int32_t stage = EnvelopeParams::finished;
    EnvelopeParams* params = nullptr;
    int32_t seenVersion = 0;

private:
    /** Ticks of a stage from its record and the voice's velocity, time offset and key factor. */
    float stageTicks(int32_t record, float offset, bool withBeatTime);
    /** The decay's target: the sustain level by velocity, squared, times the peak. */
    float sustainTarget() const;
    /** Makes the envelope finished and silent. */
    void finish();
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/effects/delays/BeatClock.h"
#include "dsp/effects/delays/DelayBlocks.h"
#include "dsp/effects/delays/DiffusionLine.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** What the two diffused delays share: their first five parameters (mix, time, feedback, high
    damping and diffusion, in this order), the tempo they follow, the DiffusionLine and the damped
    loop that feeds it. Each effect keeps its own table, time law and output stage. */
class DiffusingDelay : public TarnEffect
{
public:
    enum SharedParameter : int64_t
    {
        mix,
        delay,
        fdbk,
        hiDamp,
        diffusion,
    };

    /** The lengths follow the description's tempo through the fade cycle. */
    void tempoChanged(int32_t flags, float unused) override;

protected:
    using TarnEffect::TarnEffect;

    /** Gives the line the lengths of values[delay] (and the effect's own settings). */
    virtual void updateDelayLengths() = 0;
    /** Applies a shared parameter whose value x is held and stored; false for the effect's own
        parameters. */
    bool setSharedParameter(int64_t index, float x);

    float wetGain() const { return 2.0f * mixValue - mixValue * mixValue; }
    float dryGain() const { return 1.0f - mixValue * mixValue; }
    /** The loop's next input: the longer tap fed back with the mono input through the damping
        low-pass (state s), faded out with the wet signal while the line changes. */
    static float loopInput(float& s, float longerTap, float fb, float damp, float xL, float xR, bool fading,
                           float f)
    {
        const float v = longerTap * fb + (xL + xR) * 0.5f + 1e-8f;
        s += (v - s) * damp;
        return fading ? s * (1.0f - f) : s;
    }

    BeatClock beatClock;
    DiffusionLine loop;
    float samplesPerBeat = 0.0f;
    float mixValue = 0.0f;
    float feedbackGain = 0.0f;
    float dampingCoefficient = 1.0f;
    float dampingState = 0.0f;
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/synthengines/voicemanaged/fm6/LaneRampSet.h"
#include "dsp/synthengines/voiceuser/SampleReader.h"

#include <cstdint>

namespace Duzar::Ruzave::FM6
{
class FM6;
struct ModulationBuffers;

/** A voice's attack sample: the player over the engine's sample (holding its own reference), an
    amplitude ramp for the decay, release and fade, a one-pole low-pass that closes with falling
    velocity, and the sends to the three buses. Plain fields: it lives in the voice's pool slot. */
struct AttackVoice
{
    SamplePlayer player;
    float level;
    float target;
    float step;
    int64_t countdown;
    /** Velocity filter: y = (F·y + x)·g. */
    float filterGain;
    float filterFactor;
    float filterState;
    /** Semitones of the note against the sample's root, from the note start. */
    float semitones;
    /** The voice's pitch factor without glide, as its last control tick computed it. */
    float pitch;
    /** Sample level × "Sample Mix1" … "Sample Mix3", and the level² on the spare lane. */
    Lanes sendGains;

    /** Starts the engine's sample, if it has one, for key at velocity (0 … 127) with the voice's
        current modulation and glide factor; otherwise the layer stays silent. */
    void start(FM6& engine, const ModulationBuffers& modulation, int32_t key, int32_t velocity, float glide);
    /** Control tick: sends and pitch (pitchFactor = the voice's pitch factor, glide apart). */
    void update(const FM6& engine, const ModulationBuffers& modulation, float pitchFactor, float glide);
    /** Writes frames sends into out; false (out untouched) when nothing plays. */
    bool render(Lanes* out, int64_t frames);
    /** Note off: a looping sample ramps down over the release time. */
    void release(const FM6& engine, const ModulationBuffers& modulation);
    /** The voice's fast fade over length samples: the loop ends, the level falls to 0. */
    void fadeOut(int64_t length);
    /** Stops the player, which releases its reference. */
    void stop() { player.stop(); }
    /** How loud the layer may still get: the part of the sample left × the amplitude. */
    float levelEstimate() const
    {
        if (player.effectiveIncrement == 0.0f) return 0.0f;
        return (1.0f - float(player.index) * player.inverseEnd) * level;
    }
};
} // namespace Duzar::Ruzave::FM6

#pragma once

#include "dsp/foundation/StageEnvelope.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/synthengines/voicemanaged/fm6/AttackVoice.h"
#include "dsp/synthengines/voicemanaged/fm6/LaneRampSet.h"
#include "dsp/synthengines/voicemanaged/fm6/Modulation.h"
#include "dsp/synthengines/voicemanaged/fm6/VoiceFilter.h"

#include <cstdint>

namespace Duzar::Ruzave
{
class TarnVoice;
}

namespace Duzar::Ruzave::FM6
{
class FM6;

/** Four values per lane that glide one-pole towards their targets while moving. */
struct SmoothedGains
{
    Lanes current;
    Lanes target;
    bool moving = false;
};

/** One sounding note of the FM engine, laid out in a pooled voice after the pool's own fields:
    four operators (lane n = operator n + 1) that phase-modulate each other through a four-by-four
    matrix, six envelopes, the voice's own LFOs and ramps, its modulation buffers, two filters
    and the pan into the engine's three buses. Plain fields only: the engine sets every field up
    when it takes the slot (setUp). The operations take the pool voice whose slot holds it. */
struct FM6Voice
{
    /** 4 key held, 2 held by the sustain pedal, 1 released, 0 fading out. */
    static constexpr int32_t stateHeld = 4;
    static constexpr int32_t statePedal = 2;
    static constexpr int32_t stateReleased = 1;
    static constexpr int32_t stateFading = 0;

    /** The voice of a pool slot. */
    static FM6Voice& of(TarnVoice* voice);
    /** A slot just taken: every field at rest, owned by engine, so that a voice whose start is
        cancelled before it runs ends cleanly. */
    static void setUp(TarnVoice* voice, FM6* engine);
    /** Starts or restarts the note of message after startDelay samples. */
    static void noteOn(TarnVoice* voice, const TarnMidiEvent& message, FM6* engine, int32_t startDelay);
    /** A legato change of key: new pitch and note sources, glide, envelopes keep running. */
    static void retarget(TarnVoice* voice, int32_t key, int32_t velocity);
    static void release(TarnVoice* voice);
    /** A 10 ms fade of the operator envelopes. */
    static void fadeOut(TarnVoice* voice);
    /** Adds frames samples into the engine's bus buffers from the chunk start; false once ended. */
    static bool render(TarnVoice* voice, int64_t frames);
    /** The voice's 64-sample control work: sources, modulation, gains, pitch, operator targets,
        envelope settings and filter coefficients. The render runs it; public for measuring. */
    void controlTick(TarnVoice* voice);

    bool legatoPending;
    int32_t startDelay;
    int32_t legatoCountdown;
    TarnMidiEvent deferredMessage;
    bool deferredRetrigger;
    /** The key of the pending legato change went up before the change landed. */
    bool deferredKeyUp;
    ModulationBuffers modulation;
    LaneRampSet operators;
    Lanes fmColumns[4];
    Lanes fmShaping;
    Lanes fmFilter;
    Lanes operatorEnable;
    Lanes operatorOutputs;
    Lanes modulationInputs;
    StageEnvelope envelopes[6];
    SmoothedGains leftGains;
    SmoothedGains rightGains;
    Lfo lfos[2];
    Ramp ramps[2];
    AttackVoice attack;
    VoiceFilter filter;
    bool filter1On;
    bool filter2On;
    float glideFactor;
    float glideTarget;
    float glideStep;
    int64_t glideCountdown;
    float fmScaling;
    float fmScalingTarget;
    bool fmScalingMoving;
    int64_t controlCountdown;
    float channelPressure;
    float polyPressure;
    FM6* engine;

private:
    void updatePitch();
    void updateEnvelopes(bool trigger);
    void setUpGlide(bool legato, bool forced, float frequency, float start);
    void setVelocitySources(int32_t velocity);
    bool renderSpan(TarnVoice* voice, int64_t position, int64_t frames);
    /** sampleSends: the attack sample's sends of the frames, or null when it is silent. */
    void renderOperators(int64_t frames, const Lanes* sampleSends);
    template <bool filtered> void renderOperatorsWith(int64_t frames, const Lanes* sampleSends);
    void mixIntoBuses(TarnVoice* voice, int64_t position, int64_t frames);
};
} // namespace Duzar::Ruzave::FM6

#pragma once

#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthComponents.h"

#include <cstdint>
#include <type_traits>

namespace Duzar::Ruzave
{
/** One drum hit: up to ten components, each a model under a level that holds for the component's
    hold time and then falls by its decay factor every sample. A voice either plays the models
    (modes 0 and 1), records them at unit amplitude into the engine's render cache (modes 0 and 2)
    or replays that cache (mode 3).

    Pool slots never hold a constructed Voice: their state after the pool's head is a plain State,
    set up in the slot when the engine takes it, and every operation takes the head and the State.
    The engine's pre-render voice is a real Voice whose State is its member fields. */
class DrumSynth::Voice : public TarnVoice
{
public:
    enum Mode : int32_t
    {
        playAndRecord = 0,
        play = 1,
        recordOnly = 2,
        playBack = 3
    };

    /** Everything a hit keeps after the head. Plain data: a hand-off to the pre-render voice copies
        it whole. Arrays are indexed by DrumSynth::Component. */
    struct State
    {
        int32_t startDelay;
        /** Samples until a pending Kick 9 glide takes effect (0: none). */
        int32_t glideDelay;
        /** Null: the voice renders nothing and ends. */
        DrumSynth* engine;
        float amplitude;
        /** The floor decay has replaced the component's decay. */
        bool floorApplied[componentCount];
        bool on[componentCount];
        /** The resonator's is multiplied by its envelope. */
        float level[componentCount];
        float decay[componentCount];
        /** Seconds. */
        float hold[componentCount];
        float layerHoldDecay[3];
        float resonatorEnvelope;
        float resonatorStep;
        /** Seconds since the hit started. */
        float time;
        int32_t mode;
        int32_t playbackPosition;
        float playbackGain;
        float playbackDecay;
        /** Note of an applied glide, −1 none. */
        int32_t glideNote;
        bool held;
        ModalModel modal[2];
        GrainNoiseModel grain[2];
        KickModel kick;
        Kick9Model kick9;
        SampleLayerModel layer[3];
        ResonatorModel resonator;
        /** The engine's note counter when the voice was queued. */
        uint8_t noteCounter;
        float pendingGlideRatio;
        int32_t pendingGlideNote;
    };

    /** The state in a pool slot after its head. */
    static State& of(TarnVoice& head) { return *head.engineState<State>(); }

    /** Prepares a hit. head.key receives the note. */
    static void start(TarnVoice& head, State& s, const TarnMidiEvent& message, DrumSynth* engine,
                      int32_t mode, int32_t startDelay, float pitchRatio);
    /** Adds n samples in the voice's mode (outputs may be null in mode 2). False once the voice has
        ended. */
    static bool render(TarnVoice& head, State& s, float* left, float* right, int32_t n);
    /** The quick fade of stealing and all-notes-off; a voice not started yet ends without a sound. */
    static void kill(TarnVoice& head, State& s);
    /** A note-off (hard false) or a later hit (hard true). */
    static void release(TarnVoice& head, State& s, bool hard);
    /** Moves the Kick 9 pitch to ratio after delay samples (at once for 0). */
    static void glideTo(TarnVoice& head, State& s, DrumSynth* engine, int32_t note, int32_t delay,
                        float ratio);
    /** The note the voice sounds: its glide note after a glide, else its own. */
    static int32_t soundingNote(const TarnVoice& head, const State& s)
    {
        return s.glideNote >= 0 ? s.glideNote : head.key;
    }

    /** The real voice's own fields (a pool slot keeps them after its head instead). */
    State fields{};

private:
    /** A release or kill of a recording voice cuts its recording short. */
    static void leaveRecording(State& s);
};

static_assert(std::is_trivially_copyable_v<DrumSynth::Voice::State>,
              "a pool slot holds the state as plain bytes and a hand-off copies it");
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/foundation/vqDSP.h"
#include "dsp/patch/synthsupport/NotePriorityStack.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/patch/voices/TarnVoiceUser.h"

#include <cstddef>
#include <cstdint>

namespace Duzar::Ruzave
{
class VocalCords;

/** A vocal note in its pool slot, after the pool's own voice fields (whose key is the MIDI note
    and whose state is 4 while playing, 2 held by the pedal, 1 released). */
struct VocalCordsVoice
{
    static constexpr int32_t ringSize = 16;

    VocalCords* synth;
    int32_t versionSeen;
    /** Semitones from middle C. */
    float pitch;
    /** (velocity / 127)². */
    float velocitySquared;
    int32_t tickCountdown;
    /** The pitch glide's velocity. */
    float frequencySpeed;
    /** Cycles per sample. */
    float frequency;
    float jitter, vibratoRate, vibratoDepth;
    /** Radians, −π … π. */
    float vibratoPhase;
    /** Cycles, counting down to the next pulse. */
    float pulsePhase;
    float targetFrequency;
    int32_t writeIndex;
    float ring[ringSize];
    float glottal, body, bodyCoefficient;
    float brightness, brightnessTarget, brightnessCoefficient;
    float buzz, breath, noise, noiseCoefficient, nose;
    float resonatorCoefficient, resonatorA, resonatorB, resonatorInput;
    float amplitude, amplitudeCoefficient, targetAmplitude;
};

/** A voice-like physical model: per note a band-limited glottal pulse train whose pitch scoops
    into the note with vibrato and jitter, through a key- and velocity-dependent brightness
    low-pass, with breath and buzz noise, a nasal resonator and a body stage. Poly, or mono with
    legato retuning over a held-note stack; sustain pedal, channel pressure (vibrato depth) and
    pitch bend. Voices come from the patch's pool. */
class VocalCords : public vqDSP, public TarnVoiceUser
{
public:
    static constexpr int32_t parameterCount = 15;
    static constexpr size_t voiceSize = TarnVoice::engineStateOffset + sizeof(VocalCordsVoice);
    static constexpr int32_t controlPeriod = 32;
    static constexpr int32_t statePlaying = 4;
    static constexpr int32_t statePedal = 2;
    static constexpr int32_t stateReleased = 1;
    /** Voices whose amplitude and target together fall to this have ended. */
    static constexpr float endLevel = 1e-6f;
    /** The brightness coefficient where the low-pass would sit at or above half the rate. */
    static constexpr float brightnessCap = 0.929f;
    /** The pitch glide's frequency, in cycles per sample, is held to this range: the glide
        overshoots by about a third of a large jump (a bend of several octaves released at once),
        and at or below 0 the glottal leak (1 − frequency) exceeds 1 and the voice grows without
        end; above half the rate a pulse would be due more than once a sample. */
    static constexpr float minFrequency = 1e-6f;
    static constexpr float maxFrequency = 0.5f;

    enum Parameter : int32_t
    {
        pMono,
        pOctave,
        pScoop,
        pJitter,
        pVibRate,
        pVibDepth,
        pVibAT,
        pBright,
        pKeyBright,
        pVelBright,
        pVelLevel,
        pBreath,
        pBuzz,
        pNose,
        pBody,
    };

    VocalCords(vqDSP_Parent* parent, vqStreamInfo* info);
    ~VocalCords() override;

    void setParameter(int64_t index, float value) override;
    bool prepare(vqStreamInfo* info) override;
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    bool isMono() const { return mono; }
    bool isSustained() const { return sustain; }
    float getScoop() const { return scoop; }
    float getVelLevel() const { return velLevel; }
    float getBendRatio() const { return bendRatio; }
    float getInvSampleRate() const { return invSampleRate; }
    const NotePriorityStack& getHeldNotes() const { return heldNotes; }
    static VocalCordsVoice* vocalVoice(TarnVoice* voice) { return voice->engineState<VocalCordsVoice>(); }

private:
    void noteOn(int32_t note, int32_t velocity);
    void noteOff(int32_t note, bool fast);
    /** Moves a voice to another note without a new attack. */
    void retune(TarnVoice* voice, int32_t note, int32_t velocity);
    void releaseFast(TarnVoice* voice);
    void setSustain(bool down);
    void refresh(VocalCordsVoice* v) const;
    float targetFrequencyOf(float pitch) const;
    float targetAmplitudeOf(float velocitySquared) const;
    bool renderVoice(TarnVoice* voice, float* left, float* right, int32_t frames);

    float invSampleRate = 1.0f / 44100.0f;
    int32_t version = 0;
    bool mono = false;
    NotePriorityStack heldNotes;
    bool sustain = false;
    int32_t octave = 0;
    float bodyCoefficient = 0.0f, nose = 0.0f, breath = 0.0f, noiseCoefficient = 0.0f, buzz = 0.0f;
    float bright = 0.0f, keyBright = 0.0f, velBright = 0.0f, velLevel = 0.0f;
    float scoop = 1.0f, jitter = 0.0f, vibRate = 0.0f, vibDepth = 0.0f, atVib = 0.0f;
    float aftertouch = 0.0f;
    float bendRatio = 1.0f;
};
} // namespace Duzar::Ruzave

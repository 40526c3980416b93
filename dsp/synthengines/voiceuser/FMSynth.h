#pragma once

#include "dsp/foundation/vqDSP.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/patch/voices/TarnVoiceUser.h"

#include <cstddef>
#include <cstdint>

namespace Duzar::Ruzave
{
class FMSynth;

/** An FM note in its pool slot, after the pool's own voice fields. */
struct FMSynthVoice
{
    /** Carrier phase, −1 … 1 per period. */
    float carrierPhase;
    float carrierIncrement;
    float phase1, increment1, amount1;
    float phase2, increment2, amountBase2;
    FMSynth* synth;
    int32_t versionSeen;
    float keyScale1, keyScale2;
    /** Modulator 2's depth envelope and its decay per sample. */
    float envelope2, decay2;
    float amplitude, amplitudeDecay;
    int32_t note;
};

/** A small phase-modulation instrument part: per note one carrier pushed by two modulators at
    fixed frequency ratios; the second modulator's depth fades with the note, the amplitude follows
    the velocity and fades after note-off. Voices come from the patch's pool. */
class FMSynth : public vqDSP, public TarnVoiceUser
{
public:
    static constexpr int32_t parameterCount = 8;
    static constexpr size_t voiceSize = TarnVoice::engineStateOffset + sizeof(FMSynthVoice);
    static constexpr float releaseDecay = 0.99f;
    static constexpr float modulatorDecay = 0.999f;
    /** Voices at or below this amplitude have ended. */
    static constexpr float endLevel = 1e-6f;

    enum Parameter : int32_t
    {
        mod1Ratio,
        mod1Fine,
        mod1Depth,
        mod1VelSens,
        mod2Ratio,
        mod2Fine,
        mod2Depth,
        mod2VelSens,
    };

    FMSynth(vqDSP_Parent* parent, vqStreamInfo* info);
    ~FMSynth() override;

    void setParameter(int64_t index, float value) override;
    bool prepare(vqStreamInfo* info) override;
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    int32_t getVersion() const { return version; }
    float getRatio1() const { return ratio1; }
    float getRatio2() const { return ratio2; }
    float getDepth1() const { return depth1; }
    float getDepth2() const { return depth2; }
    static FMSynthVoice* fmVoice(TarnVoice* voice) { return voice->engineState<FMSynthVoice>(); }

private:
    void startNote(int32_t note, int32_t velocity);
    bool renderVoice(TarnVoice* voice, float* left, float* right, int32_t frames);
    float ratioOf(int32_t coarse, int32_t fine) const;

    int32_t version = 0;
    float ratio1 = 0.0f, depth1 = 0.0f, ratio2 = 0.0f, depth2 = 0.0f;
    float sampleRate = 44100.0f;
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/synthengines/template/TarnGrovoSynth.h"

namespace Duzar::Ruzave
{
/** The smallest template engine: 64 voices of one smooth sawtooth-like wave with a linear
    envelope, volume, polyphony and repeated-note policy, and a pitch bend of ±2 semitones.
    Registered as "GrovoSynthDemo". A fresh engine plays mono until "Polyphony" is written. */
class TarnGrovoSynthDemo : public TarnGrovoSynth<64, 0>
{
public:
    static constexpr int32_t paramVolume = 0;
    static constexpr int32_t paramPolyphony = 1;
    static constexpr int32_t paramRepeatedNotes = 2;
    static constexpr int32_t parameterCount = 3;
    static constexpr int32_t cost = 100;

    class Voice final : public TarnGrovoSynthVoiceBase
    {
    public:
        void start(const TarnNoteOn& n) override;
        void retrigger(const TarnNoteOn& n) override;
        void moveTo(const TarnNoteOn& n) override { retrigger(n); }
        void returnTo(const TarnNoteOn& n) override;
        void release(const TarnNoteOn& off) override;
        void fastRelease() override;
        bool render(float* left, float* right, int64_t frames) override;
        float level() const override { return envelope; }

        TarnGrovoSynthDemo* engine = nullptr;
        /** 0 … 1. */
        float phase = 0.0f;
        /** Cycles per sample. */
        float phaseStep = 0.0f;
        float envelope = 1.0f;
        /** Added to the envelope every sample. */
        float envelopeStep = 0.0f;

    private:
        float cyclesPerSample(const TarnNoteOn& n) const;
    };

    TarnGrovoSynthDemo(vqDSP_Parent* parent, vqStreamInfo* info);

    /** The engine's own entry; null outside the table. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;
    bool prepare(vqStreamInfo* info) override;

    /** Frequency factor of the pitch bend. */
    float getBendRatio() const { return bendRatio; }
    const Voice& getVoice(size_t i) const { return voices[i]; }

protected:
    void parameterChanged(int64_t index, float value) override;
    void controlChange(const TarnMIDICC& cc) override {}
    void pitchBend(const TarnPitch& p) override;

private:
    float bendRatio = 1.0f;
    Voice voices[64];
    vqParameterDescriptor table[parameterCount];
};
} // namespace Duzar::Ruzave

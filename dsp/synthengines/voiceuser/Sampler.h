#pragma once

#include "dsp/patch/content/ContentQueue.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/synthengines/voiceuser/SampleReader.h"
#include "dsp/synthengines/voiceuser/TarnSynth.h"

#include <cmath>
#include <memory>

namespace Duzar::Ruzave
{
class content;

/** What a Sampler voice keeps after the generic voice state. */
struct SamplerVoice
{
    TarnSynthVoice common;
    float detuneBase;
    /** Destination of every custom route code; nothing in the sound reads it. */
    float detuneCell;
    SampleMap* content;
    SamplePlayer player;
    struct Filter
    {
        float d, k, previousInput, y1, y2, y3, y4, feedback;
    } filters[2];
};

/** A sample-playback part: the generic part's notes, envelopes, LFOs and routes over a sample or
    sample map chosen by key and velocity, played at the key's pitch through a four-stage resonant
    low-pass per channel. Replaced content is retired until no voice plays it. */
class Sampler : public TarnSynth
{
public:
    static constexpr int32_t visible = 3;
    static constexpr int32_t total = 196;
    static constexpr int32_t contentIndex = 195;
    static constexpr size_t voiceSize = TarnVoice::engineStateOffset + sizeof(SamplerVoice);

    Sampler(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Sampler() override;

    void setParameter(int64_t index, float value) override;
    bool handleCommand(uint32_t code, int64_t size, void* data) override;
    const void* getProperty(uint32_t code, size_t* size) override;
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    const vqParameterType* getModParameterType(int32_t a) const override;
    float* getCustomModDestination(TarnSynthVoice* voice, int32_t code) override;
    void startNote(const TarnMidiEvent& event, bool glide) override;

    SampleMap* getContent() const { return contentItem; }
    const char* getContentPath() const { return contentPath.get(); }
    float getDetune() const { return detune; }
    static SamplerVoice* samplerVoice(TarnVoice* v) { return v->engineState<SamplerVoice>(); }
    /** The filter coefficients of cutoff value c and resonance r. */
    static void filterCoefficients(float c, float r, float& d, float& k);
    /** One sample of a filter. Inline: a call in the per-sample loop would send the voice's
        whole running state through memory around it. */
    static float filterSample(SamplerVoice::Filter& f, float s);

private:
    /** Renders one voice; false when it has ended. */
    bool renderVoice(TarnVoice* voice, float* left, float* right, int32_t frames);
    bool voicesPlay(const TarnContentItem* item) const;

    float detune = 0.5f, shape = 0.0f, sub = 0.0f;
    SampleMap* contentItem = nullptr;
    content* contentManager = nullptr;
    ContentQueue retired;
    std::unique_ptr<char[]> contentPath;
};

inline float Sampler::filterSample(SamplerVoice::Filter& f, float s)
{
    float x = s + 1e-8f;
    // Without resonance the feedback term is an exact zero and x (never −0 after the offset)
    // comes out as it went in: skipping it changes no bit, and takes the feedback off the chain
    // that ties each sample to the one before.
    if (f.k != 0.0f)
    {
        float fb = f.y4 - x;
        if (std::abs(fb) >= 2.0f) fb = std::copysign(2.0f, fb);
        x = x - (fb - 0.083333f * fb * fb * fb) * f.k;
    }
    const float o1 = f.y1, o2 = f.y2, o3 = f.y3;
    f.y1 += f.d * (x + f.previousInput - 2.0f * f.y1);
    f.y2 += f.d * (f.y1 + o1 - 2.0f * f.y2);
    f.y3 += f.d * (f.y2 + o2 - 2.0f * f.y3);
    f.y4 += f.d * (f.y3 + o3 - 2.0f * f.y4);
    f.previousInput = x;
    return f.y4;
}

/** Registers the voice-user engines with the class registry under their names, as instruments.
    Safe to call more than once. */
void registerVoiceUserSynthEngines();
} // namespace Duzar::Ruzave

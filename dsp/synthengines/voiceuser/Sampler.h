#pragma once

#include "dsp/patch/content/ContentQueue.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/synthengines/voiceuser/DetuneShapeSubSynth.h"
#include "dsp/synthengines/voiceuser/FourStageLadder.h"
#include "dsp/synthengines/voiceuser/SampleReader.h"

#include <cmath>
#include <memory>

namespace Duzar::Ruzave
{
class content;

/** What a Sampler voice keeps after the generic voice state. */
struct SamplerVoice : DetuneVoiceHead
{
    // Nothing in the sound reads the detune cell.
    SampleMap* content;
    SamplePlayer player;
    using Filter = FourStageLadder;
    Filter filters[2];
};

/** A sample-playback part: the generic part's notes, envelopes, LFOs and routes over a sample or
    sample map chosen by key and velocity, played at the key's pitch through a four-stage resonant
    low-pass per channel. Replaced content is retired until no voice plays it. */
class Sampler : public DetuneShapeSubSynth
{
public:
    static constexpr int32_t contentIndex = hiddenIndex;
    static constexpr size_t voiceSize = TarnVoice::engineStateOffset + sizeof(SamplerVoice);

    Sampler(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Sampler() override;

    bool handleCommand(uint32_t code, int64_t size, void* data) override;
    const void* getProperty(uint32_t code, size_t* size) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void startNote(const TarnMidiEvent& event, bool glide) override;

    SampleMap* getContent() const { return contentItem; }
    const char* getContentPath() const { return contentPath.get(); }
    static SamplerVoice* samplerVoice(TarnVoice* v) { return v->engineState<SamplerVoice>(); }
    /** The filter coefficients of cutoff value c and resonance r. */
    static void filterCoefficients(float c, float r, float& d, float& k)
    {
        FourStageLadder::coefficients(c, r, d, k);
    }
    /** One sample of a filter. */
    static float filterSample(SamplerVoice::Filter& f, float s);

private:
    /** Renders one voice; false when it has ended. */
    bool renderVoice(TarnVoice* voice, float* left, float* right, int32_t frames);
    bool voicesPlay(const TarnContentItem* item) const;

    SampleMap* contentItem = nullptr;
    content* contentManager = nullptr;
    ContentQueue retired;
    std::unique_ptr<char[]> contentPath;
};

inline float Sampler::filterSample(SamplerVoice::Filter& f, float s)
{
    // The offset keeps a silent input from ever being −0.
    return f.process(s + 1e-8f);
}

} // namespace Duzar::Ruzave

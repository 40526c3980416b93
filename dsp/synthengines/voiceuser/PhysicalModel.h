#pragma once

#include "dsp/foundation/RealtimeBufferCache.h"
#include "dsp/foundation/vqDSP.h"
#include "dsp/patch/content/ContentQueue.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/patch/voices/TarnVoiceUser.h"
#include "dsp/synthengines/voiceuser/SampleReader.h"

#include <cstddef>
#include <cstdint>

namespace Duzar::Ruzave
{
class PhysicalModel;
class SampleMap;
class TarnContentItem;
class content;

/** A plucked note in its pool slot, after the pool's own voice fields. */
struct PhysicalModelVoice
{
    /** Plays the exciter at its own rate; holds no reference on its sample. */
    SamplePlayer exciter;
    /** 0 once released (key 0 counts as released from the start). */
    int32_t note;
    float amplitude;
    /** Per sample. */
    float decay;
    /** Null until the first render finds a free one. */
    RealtimeBufferCache::BufferNode* buffer;
    int32_t writePosition, readPosition;
    /** 0 until the read position has passed over what this note wrote, then 1. */
    float feedback;
    float allpassOutput, allpassCoefficient, allpassInput;
    float lowPass, lowPassCoefficient;
    PhysicalModel* engine;
    uint32_t versionSeen;
    /** Cycles per sample. */
    float frequency;
    /** The content the note started with: its zones hold the exciter's sample. */
    const TarnContentItem* content;
};

/** A plucked-string instrument part: every note excites a delay loop tuned to the note with a
    short recorded exciter chosen by key and velocity from the part's content (a sample or a
    sample map). The loop holds a fractional-delay allpass ("Inharmonic" stretches the partials)
    and a one-pole low-pass ("Damping"); the exciter's pitch ("Formant") colours the body. Voices
    come from the patch's pool and their delay lines from a buffer cache, so the audio path never
    allocates. Replaced content is retired until no voice that started with it still sounds. */
class PhysicalModel : public vqDSP, public TarnVoiceUser
{
public:
    static constexpr int32_t parameterCount = 4;
    static constexpr int32_t visibleParameters = 3;
    /** The hidden text parameter whose command sets the content path. */
    static constexpr int32_t contentIndex = 3;
    static constexpr size_t voiceSize = TarnVoice::engineStateOffset + sizeof(PhysicalModelVoice);
    static constexpr float heldDecay = 0.99999f;
    static constexpr float releaseDecay = 0.999f;
    static constexpr float fastDecay = 0.99f;
    /** Released voices at or below this amplitude have ended. */
    static constexpr float endLevel = 1e-6f;
    /** Buffers the cache starts with. */
    static constexpr int32_t cacheTarget = 8;

    enum Parameter : int32_t
    {
        pFormant,
        pDamping,
        pInharmonic,
    };

    PhysicalModel(vqDSP_Parent* parent, vqStreamInfo* info);
    ~PhysicalModel() override;

    void setParameter(int64_t index, float value) override;
    /** Code 3 loads the content at the text path (null content when the load fails) and answers
        true; every other code false. */
    bool handleCommand(uint32_t code, int64_t size, void* data) override;
    const void* getProperty(uint32_t code, size_t* size) override;
    bool prepare(vqStreamInfo* info) override;
    /** Allocates the buffers the cache has learnt it needs. Never while processing. */
    void reset() override;
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    /** The pool gives the voice to another user: its delay line goes back to the cache first. */
    void freeVoice(TarnVoice* voice, float* declick) override;
    /** The part's own polyphony asks for a voice: it dies away fast instead of being cut. */
    void stealVoice(TarnVoice* voice, float* declick) override;
    void stealQueuedVoice(TarnVoice* voice, float* declick) override;

    TarnContentItem* getContent() const { return contentItem; }
    const RealtimeBufferCache& getBufferCache() const { return cache; }
    uint32_t getVersion() const { return version; }
    float getExciterTranspose() const { return exciterTranspose; }
    float getDamping() const { return damping; }
    float getInharmonicity() const { return inharmonicity; }
    float getSamplePeriod() const { return samplePeriod; }
    static PhysicalModelVoice* modelVoice(TarnVoice* voice)
    {
        return voice->engineState<PhysicalModelVoice>();
    }

    /** The loop of a note of f cycles per sample with damping c and inharmonicity g: the whole
        samples N of the delay line and the allpass coefficient k that supplies the rest. */
    static void loopDelay(float f, float c, float g, int32_t& wholeSamples, float& allpass);

private:
    void startNote(int32_t note, int32_t velocity);
    void releaseKey(int32_t note, float decay);
    bool holds(const TarnVoice* voice) const;
    bool voicesPlay(const TarnContentItem* item) const;
    bool renderVoice(TarnVoice* voice, float* left, float* right, int32_t frames);

    float samplePeriod = 1.0f / 44100.0f;
    uint32_t version = 0;
    float exciterTranspose = 0.0f;
    float damping = 1.0f;
    float inharmonicity = 0.0f;
    RealtimeBufferCache cache;
    TarnContentItem* contentItem = nullptr;
    /** contentItem when it is a sample map, else null. */
    SampleMap* contentMap = nullptr;
    content* contentManager = nullptr;
    /** Items replaced while voices may still read them, oldest first. */
    ContentQueue retired;
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqDSP.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/patch/voices/TarnVoiceUser.h"

#include <cstddef>
#include <cstdint>

namespace Duzar::Ruzave
{
class TestSynth;

/** A TestSynth note in its pool slot, after the pool's own voice fields. */
struct TestSynthVoice
{
    TestSynth* synth;
    /** −1 … 1 per period. */
    float phase;
    float increment;
    float amplitude;
    /** 1 while held, 0.99 once released. */
    float multiplier;
};

/** The smallest engine that borrows the patch's voices: a cubic-shaped saw per note that fades out
    from its release, and a count of its process calls that it publishes after every block. Notes
    start only from the library's note events; a plain note-on or note-off releases its key. */
class TestSynth : public vqDSP, public TarnVoiceUser
{
public:
    /** The render count, as a property and as the code of the per-block notice. */
    static constexpr uint32_t propertyRenderCount = fourCharCode("nRen");
    static constexpr size_t voiceSize = TarnVoice::engineStateOffset + sizeof(TestSynthVoice);
    static constexpr float releaseFactor = 0.99f;
    /** Voices at or below this amplitude have ended. */
    static constexpr float endLevel = 1e-6f;

    TestSynth(vqDSP_Parent* parent, vqStreamInfo* info);
    ~TestSynth() override;

    const void* getProperty(uint32_t code, size_t* size) override;
    void setParameter(int64_t index, float value) override;
    bool prepare(vqStreamInfo* info) override;
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    /** The voice fades from now on; it stays listed until it has faded out. */
    virtual void releaseVoice(TarnVoice* voice);
    /** The part's own polyphony asks for a voice: it is released, not cut. */
    void stealVoice(TarnVoice* voice, float* declick) override;

    float getGain() const { return gain; }
    int32_t getRenderCount() const { return renderCount; }
    static TestSynthVoice* testVoice(TarnVoice* voice) { return voice->engineState<TestSynthVoice>(); }

private:
    void releaseKey(int32_t key, bool fast);
    bool renderVoice(TarnVoice* voice, float* left, float* right, int32_t frames);

    float gain = 1.0f;
    float sampleRate = 44100.0f;
    int32_t renderCount = 0;
};
} // namespace Duzar::Ruzave

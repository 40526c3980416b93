#pragma once

#include "dsp/foundation/Autocorrelator.h"
#include "dsp/foundation/SetupRecords.h"
#include "dsp/foundation/vqDSP.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/patch/voices/TarnVoiceUser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Duzar::Ruzave
{
class Harmonizer;

/** A harmony note in its pool slot, after the pool's own voice fields (whose key is the MIDI note
    and whose state is 4 while playing, 1 once released). Tap indexes are even float indexes into
    the recording. */
struct HarmonizerVoice
{
    Harmonizer* engine;
    float pitchRatio;
    /** 0 … 1 across one grain: the crossfade from tap A to tap B. */
    float grainPhase;
    int32_t tapA, tapB, savedB;
    float fractionA, fractionB, savedFraction;
    float targetGain, gain, gainCoefficient;
    float outputLeft, outputRight;
};

/** A MIDI-played harmoniser: the stereo input is recorded into a one-second ring and its pitch
    period tracked on a decimated low band; every held note replays the recording through two
    crossfading taps restarted pitch-synchronously, so that the note sounds the input's pitch
    moved by (note − 60) semitones, with a read speed that shifts the formants. The dry input
    passes with its own gain. Voices come from the patch's pool. */
class Harmonizer : public vqDSP, public TarnVoiceUser
{
public:
    static constexpr int32_t parameterCount = 6;
    static constexpr size_t voiceSize = TarnVoice::engineStateOffset + sizeof(HarmonizerVoice);
    static constexpr int32_t stateReleased = 1;
    /** Values of one pitch analysis frame. */
    static constexpr int32_t analysisFrame = 85;
    static constexpr int32_t minAnalysisInterval = 43;
    /** Voices whose gain falls to this have ended. */
    static constexpr float endGain = 1e-4f;

    enum Parameter : int32_t
    {
        pThru,
        pMode,
        pPolyphonic,
        pFormant,
        pKeyFormant,
        pTest,
    };

    Harmonizer(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Harmonizer() override;

    void setParameter(int64_t index, float value) override;
    bool prepare(vqStreamInfo* info) override;
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    /** The voice fades out from now on. */
    virtual void releaseVoice(TarnVoice* voice);
    /** The part's own polyphony asks for a voice: it is released, not cut. */
    void stealVoice(TarnVoice* voice, float* declick) override;
    void stealQueuedVoice(TarnVoice* voice, float* declick) override;

    float getInputPeriod() const { return inputPeriod; }
    int32_t getDecimation() const { return decimation; }
    int32_t getAnalysisLength() const { return analysisLength; }
    int32_t getRecordLength() const { return recordLength; }
    int32_t getWriteIndex() const { return writeIndex; }
    const float* getRecord() const { return record.data(); }
    float getThruGain() const { return thruGain; }
    float getThruTarget() const { return thruTarget; }
    float getFormantShift() const { return formantShift; }
    float getKeyFormant() const { return keyFormant; }
    float getBendRatio() const { return bendRatio; }
    float getTestIncrement() const { return testIncrement; }
    float getSampleRate() const { return sampleRate; }
    static HarmonizerVoice* harmonyVoice(TarnVoice* voice) { return voice->engineState<HarmonizerVoice>(); }

private:
    void startVoice(const uint8_t* message);
    void releaseKey(int32_t key);
    /** Records, passes the dry signal into the outputs and runs the pitch analysis. */
    void recordInput(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                     int32_t frames, bool testTone);
    bool renderVoice(TarnVoice* voice, float* left, float* right, int32_t frames);

    float thruTarget = 0.0f;
    float thruGain = 0.0f;
    float formantShift = 0.0f;
    float keyFormant = 1.0f;
    float bendRatio = 1.0f;
    float thruCoefficient = 1.0f;
    /** Interleaved left/right, newest frame at writeIndex, older frames above it; two guard
        floats past the end repeat the first frame. */
    std::vector<float> record;
    int32_t recordGuard = 2;
    int32_t writeIndex = 0;
    int32_t recordLength = 0;
    /** Each value twice, analysisLength apart, so that a frame and its lags read without wrapping. */
    std::vector<float> analysis;
    int32_t analysisWrite = 0;
    int32_t analysisLength = 0;
    Autocorrelator tracker;
    int32_t decimationCountdown = 1;
    int32_t decimation = 1;
    int32_t analysisCountdown = 1;
    AllpassCrossover analysisFilter;
    float inputPeriod = 0.0f;
    float testIncrement = 0.0f;
    float testPhase = 0.0f;
    float sampleRate = 44100.0f;
    int32_t blockSize = 512;
};
} // namespace Duzar::Ruzave

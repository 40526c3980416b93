#pragma once

#include "dsp/effects/common/SampleBuffer.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
class VocalDoubler;

/** One copy of the doubler: reads the owner's history at its own slowly varying speed and delay
    and keeps both in range by jumping whole pitch periods with a smooth crossfade. */
struct DoublerVoice
{
    float upAmount = 0.0f, downAmount = 0.0f;
    float pitchTarget = 0.0f;
    float timingVariation = 0.0f;
    float timingTarget = 0.0f;
    float panL = 0.0f, panR = 0.0f;
    float gainL = 1.0f, gainR = 1.0f;
    bool restart = false;
    float fadeIncrement = 0.0f;
    bool sharp = false;
    float deviation = 0.0f;
    float delay = 0.0f;
    float nextDelay = 0.0f;
    float crossfadeIncrement = 0.0f;
    float crossfadePosition = 1.0f;
    VocalDoubler* owner = nullptr;
    int32_t timingPeriod = 0, timingCounter = 0;
    int32_t pitchPeriod = 0, pitchCounter = 0;
    float minimumDelay = 0.0f;
    float blockDeviation = 0.0f;
    float fadeLevel = 1.0f;

    void reset();
    void updateBlock(int64_t frames);
    void render(float& sumL, float& sumR);

private:
    float read(float delay) const;
    void jumpForward(float d, float length, float period);
};

/** Thickens a voice with up to eight slightly detuned, slightly late copies of itself, panned two
    by two, next to the untouched lead. The copies jump by whole pitch periods found by a
    zero-crossing tracker so that their drift never audibly breaks the sound. */
class VocalDoubler : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        paramVoiceNum,
        paramPitch,
        paramPitchSpeed,
        paramDelay,
        paramSpread,
        paramLeadVol,
        paramDoubVol,
        parameterCount
    };
    static constexpr int32_t voiceCapacity = 32;

    VocalDoubler(vqDSP_Parent* parent, vqStreamInfo* info);
    ~VocalDoubler() override;

    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;
    void assignVoicePans(int32_t count, int32_t option);

    static const vqParameterDescriptor* parameterTable();

    // Read-only views for tests.
    const DoublerVoice& getVoice(int32_t i) const { return *voices[size_t(i)]; }
    int32_t getActiveCount() const { return activeCount; }
    int32_t getPendingCount() const { return pendingCount; }
    float getLeadGainTargetLeft() const { return leadGainTargetL; }
    float getLeadGainTargetRight() const { return leadGainTargetR; }
    float getPitchUpAmount() const { return pitchUpAmount; }
    float getPitchDownAmount() const { return pitchDownAmount; }
    float getPeriod() const { return period; }
    const float* getHistoryData() const { return history.get(); }

private:
    friend struct DoublerVoice;

    float doublerVolumeTarget = 2.0f, leadVolumeTarget = 2.0f;
    float crossfadeLength = 0.0f;
    float doublerVolume = 0.0f, leadVolume = 0.0f;
    float trackerBand = 0.0f, trackerLow = 0.0f, trackerSignal = 0.0f;
    float trackerCoefficient = 0.0f;
    float period = 500.0f;
    float samplesSinceCrossing = 500.0f;
    float minimumPeriod = 0.0f;
    float pitchUpAmount = 0.0f, pitchDownAmount = 0.0f;
    int32_t bufferLength = 0;
    float deviationSmoothingLength = 1.0f;
    SampleBuffer history;
    int32_t writeIndex = 0;
    float timingVariation = 0.0f;
    float leadGainTargetL = 1.0f, leadGainTargetR = 1.0f;
    float leadGainL = 1.0f, leadGainR = 1.0f;
    float spread = 0.0f;
    float spreadGain = 1.0f;
    float pitchStep = 1.0f, pitchJitter = 0.0f;
    float fadeStep = 0.0f;
    int32_t pendingCount = -1;
    bool fadingOut = false;
    float preparedSampleRate = -1.0f;
    std::unique_ptr<DoublerVoice> voices[voiceCapacity];
    int32_t activeCount = 1;
    int32_t voiceOption = 0;
};
} // namespace Duzar::Ruzave

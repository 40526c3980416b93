#pragma once

#include "dsp/effects/pitch/AutoTuneVoice.h"
#include "dsp/effects/pitch/PitchCorrectionScale.h"
#include "dsp/effects/pitch/VoiceInputHistory.h"
#include "dsp/foundation/SmoothedBiquad.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** Automatic pitch correction: tracks the pitch of a monophonic voice, snaps it to the nearest note
    of a key and scale with a retune glide and re-synthesises the corrected mono signal on both
    outputs (no dry path). */
class AutoTune : public TarnEffect, public AutoTuneVoiceUser
{
public:
    enum Parameter : int64_t
    {
        paramRetuneTime,
        paramDetection,
        paramRange,
        paramKey,
        paramScale,
        paramReference,
        parameterCount
    };

    AutoTune(vqDSP_Parent* parent, vqStreamInfo* info);
    ~AutoTune() override;

    /** "note": the displayed note text; "tune": the displayed correction, −1 … 1 semitone. */
    const void* getProperty(uint32_t code, size_t* size) override;
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void reset() override {}
    void setParameter(int64_t index, float value) override;
    float getTargetFrequency(int voiceIndex, bool voiced, float frequency, float periodMs) override;

    static const vqParameterDescriptor* parameterTable();
    /** The retune time the glide blends to, from the time as set (ms). */
    static float mapRetuneTime(float ms);

    // Read-only views for tests.
    const AutoTuneVoice& getVoice() const { return voice; }
    float getRetuneTime() const { return retuneTime; }
    float getMappedRetuneTime() const { return mappedRetuneTime; }
    float getCurrentCorrection() const { return currentCorrection; }
    float getLastTarget() const { return lastTarget; }
    int32_t getDisplayedNote() const { return displayedNote; }

private:
    SmoothedBiquad outputFilter;
    AutoTuneVoice voice;
    VoiceInputHistory voiceInput;
    PitchCorrectionScale::Choice choice;
    float reference = 440.0f;
    float retuneTime = 31.6f, mappedRetuneTime = 80.0f;
    float maximumStep = 2.0f;
    float currentCorrection = 0.0f;
    float timeSinceOnset = 0.0f;
    float lastTarget = -100.0f;
    float displayedCorrection = 0.0f;
    int32_t displayedNote = -1;
    float tuneScratch = 0.0f;
    char noteScratch[4] = {};
};
} // namespace Duzar::Ruzave

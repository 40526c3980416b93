#pragma once

#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/effects/pitch/AutoTuneVoice.h"
#include "dsp/effects/pitch/PitchCorrectionScale.h"
#include "dsp/effects/pitch/VoiceInputHistory.h"
#include "dsp/foundation/CrossfadeDelayLine.h"
#include "dsp/foundation/CurrentOrLastTriad.h"
#include "dsp/foundation/SmoothedBiquad.h"
#include "dsp/foundation/TarnEffect.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** Four harmony voices over a monophonic vocal: each tracks the sung pitch and re-sings the input at
    a scale step, a fixed interval or a fixed note, with its own level, pan, formant and delay (free
    or synced); shared humanisation, glide and a three-band EQ on the harmonies. The input is the
    lead and is never corrected. */
class VocalHarmonizer : public TarnEffect, public AutoTuneVoiceUser
{
public:
    enum Parameter : int64_t
    {
        paramRange,
        paramKey,
        paramScale,
        paramTimeHumanize,
        paramTuneHumanize,
        paramSmooth,
        paramReference,
        paramSync,
        paramRootOctSplit,
        paramLeadVol,
        paramHarmVol,
        paramOn1,
        paramMode1 = paramOn1 + 4,
        paramNote1 = paramMode1 + 4,
        paramVol1 = paramNote1 + 4,
        paramPan1 = paramVol1 + 4,
        paramFormant1 = paramPan1 + 4,
        paramDelay1 = paramFormant1 + 4,
        paramEQOn = paramDelay1 + 4,
        paramEQHigh,
        paramEQHighF,
        paramEQMid,
        paramEQMidF,
        paramEQLow,
        paramEQLowF,
        parameterCount
    };
    static constexpr int32_t voiceCount = 4;
    enum Mode : int32_t
    {
        modeScale,
        modeChroma,
        modeFixed
    };

    VocalHarmonizer(vqDSP_Parent* parent, vqStreamInfo* info);
    ~VocalHarmonizer() override;

    /** "tune": twice the tune display, −1 … 1; "gTxt": the chord text (16 bytes). */
    const void* getProperty(uint32_t code, size_t* size) override;
    bool prepare(vqStreamInfo* info) override;
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    void reset() override {}
    void setParameter(int64_t index, float value) override;
    /** Note 1 to 4 follow their Mode, Delay 1 to 4 follow Sync. */
    bool isParameterDescriptorDynamic(int64_t index) const override;
    /** Note and Delay answer this instance's own descriptors; the shared table is never written. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;
    float getTargetFrequency(int voiceIndex, bool voiced, float frequency, float periodMs) override;

    static const vqParameterDescriptor* parameterTable();

    // Read-only views for tests.
    int32_t getNoteValue(int32_t v) const { return noteValue[v]; }
    int32_t getMode(int32_t v) const { return mode[v]; }
    float getDelay(int32_t v) const { return delay[v]; }
    float getLeftGain(int32_t v) const { return leftGain[v]; }
    float getRightGain(int32_t v) const { return rightGain[v]; }
    float getCurrentOffset(int32_t v) const { return currentOffset[v]; }
    float getHarmonyGainTarget() const { return harmonyGainTarget; }
    float getLeadGainTarget() const { return leadGainTarget; }
    int32_t getKey() const { return choice.key; }
    int32_t getScale() const { return choice.scale; }
    const float* getEQCurrent() const { return eqCurrent; }
    const float* getEQTarget() const { return eqTarget; }
    const char* getChordText() const { return chordText; }
    const AutoTuneVoice& getVoice(int32_t v) const { return voices[v]; }

private:
    /** One instance's Note descriptor, one row per mode, chosen atomically. */
    struct NoteDescriptor
    {
        vqParameterDescriptor rows[3];
        std::atomic<int32_t> chosen{0};
    };

    void updateGains(int32_t v);
    void applyDelay(int32_t v);
    void refreshChord();

    NoteDescriptor noteDescriptors[voiceCount];
    std::unique_ptr<SwappableDescriptor> delayDescriptors[voiceCount];
    AutoTuneVoice voices[voiceCount];
    CurrentOrLastTriad chords;
    VoiceInputHistory voiceInput;
    float harmonyGainTarget = 0.49f, harmonyGain = 0.49f;
    float leadGainTarget = 1.0f, leadGain = 1.0f;
    float eqOnTarget = 0.0f, eqOn = 0.0f;
    bool sync = true;
    float tuneScratch = 0.0f;
    float tuneDisplay = 0.0f;
    float reference = 440.0f;
    PitchCorrectionScale::Choice choice{.key = 7};
    float smoothTime = 31.6f, mappedSmoothTime = 80.0f;
    float maximumStep = 2.0f;
    int32_t chordIndex = 0;
    char chordText[16] = {};
    CrossfadeDelayLine delayLines[voiceCount];
    float maximumDelaySeconds = 3.0f;
    float delay[voiceCount] = {};
    int32_t mode[voiceCount] = {};
    int32_t noteValue[voiceCount] = {};
    float currentOffset[voiceCount] = {};
    float onsetTime[voiceCount] = {};
    float leftGain[voiceCount] = {}, rightGain[voiceCount] = {};
    int32_t rootSplit = 7;
    float samplesPerBeat = 24000.0f;
    SmoothedBiquad eqBands[3];
    float eqTarget[6] = {1.0f, 10500.0f, 1.0f, 2100.0f, 1.0f, 410.0f};
    float eqCurrent[6] = {1.0f, 10500.0f, 1.0f, 2100.0f, 1.0f, 410.0f};
    int32_t eqCountdown = 1, eqPeriod = 48;
    float eqSmoothing = 0.2f;
};
} // namespace Duzar::Ruzave

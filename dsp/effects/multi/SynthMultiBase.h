#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/common/FadeSwitchedEffect.h"
#include "dsp/effects/common/FeedbackChain.h"
#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/foundation/SmoothedBiquad.h"
#include "dsp/foundation/SmoothedOnePole.h"
#include "dsp/foundation/StereoReverbCore.h"
#include "dsp/foundation/TarnEffect.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Duzar::Ruzave
{
class Compressor;
class PitchShifter;
class ProfiledDistortion;
class DoubleVibrato;
class VintageTremolo;
class Chorus;
class MultiChorus;
class Phaser;
class Flanger;
class ProfiledEQ;

/** What both multi-effects are: a whole send chain in one stereo effect. Drive, two modulation
    sections and a pitch shifter feed a delay with a coloured feedback loop and a reverb; the wet
    signal meets the driven and modulated signal in a mix, followed by a compressor, output width
    and gain, a tone EQ and a limiter. Drive, modulation and tone EQ are the library's own effects,
    each in a slot that crossfades over 20 ms when it is switched, so a mode change never clicks.

    Each version has a table of its own; every section here is written once over the controls
    below and finds a control's row through the version's layout, so a control that a version
    lacks is simply never set. The versions differ in their manual tone EQ, a user make-up, their
    meters, properties and clear command, and in how the silence bits reach the tone EQ.

    A block longer than the prepared block size renders as several prepared-size blocks. */
class SynthMultiBase : public TarnEffect
{
public:
    /** Every control either version has, numbered as the second version's rows (which hold all
        of the first version's and more). */
    enum Control : int64_t
    {
        driveOn,
        distModel,
        distMasterDrive,
        distMix,
        distSplitHP,
        distSplitLP,
        distSmooth,
        mod1On,
        mod1Mode,
        mod1Rate,
        mod1Drift,
        mod1Stereo,
        mod1Depth,
        mod2On,
        mod2Mode,
        mod2Rate,
        mod2Mix,
        mod2Stereo,
        mod2Fdbk,
        mod2Depth,
        pitchOn,
        pitchInterval,
        pitchMode,
        pitchDepth,
        pitchPosition,
        delOn,
        tapMode,
        sync,
        time,
        time2,
        tapWidth,
        feedback,
        fdbkSetup,
        fdbkResetOn,
        fdbkResetThresh,
        revOn,
        spaceMode,
        spaceTime,
        spaceDamp,
        spacePreDel,
        envFdbkOn,
        envFdbk,
        envMixOn,
        envMix,
        wetEQOn,
        low,
        high,
        hp,
        lp,
        balance,
        width,
        compOn,
        compAttack,
        compRelease,
        compDepth,
        compMakeUp,
        compRouting,
        delOutMix,
        revOutMix,
        combinedMix,
        eqOn,
        eqMode,
        eqDepth,
        eqLowGain,
        eqLowFreq,
        eqMidGain,
        eqMidFreq,
        eqMidQ,
        eqHiMidGain,
        eqHiMidFreq,
        eqHiMidQ,
        eqHighGain,
        eqHighFreq,
        eqLowCut,
        eqHighCut,
        outWidth,
        outGain,
        outLimit,
        ott01,
        ott02,
        ott03,
        ott04,
        ott05,
        ott06,
        ott07,
        ott08,
        ott09,
        ott10,
        fdbkHP,
        fdbkLP,
        fdbkFilterReso,
        fdbkResoFreq,
        fdbkLFO,
        fdbkLFORate,
        fdbkDist,
        fdbkComp,
    };
    static constexpr int64_t controlCount = 96;
    /** The manual tone-EQ controls, eqLowGain … eqHighCut. */
    static constexpr int32_t manualBandCount = 12;

    /** The switch slots, in the order they process. */
    enum Holder : int32_t
    {
        holderDistortion,
        holderVibrato,
        holderTremolo,
        holderChorus,
        holderMultiChorus,
        holderPhaser,
        holderFlanger,
        holderProfiledEQ,
        holderManualEQ,
        holderCount,
    };

    /** What one version is made of: its table, the control of each row, its manual tone EQ and
        the behaviours that set the versions apart. Static data of the version. */
    struct Layout
    {
        const vqParameterDescriptor* table;
        int64_t parameterCount;
        int64_t visibleParameterCount;
        /** parameterCount entries: the control each row drives. */
        const int8_t* controlOfRow;
        /** controlCount entries: the row of each control, −1 where the version has none. */
        const int8_t* rowOfControl;
        vqDSP* (*createManualEQ)(vqDSP_Parent* parent, vqStreamInfo* info);
        /** manualBandCount entries: the manual EQ's parameter for eqLowGain … eqHighCut, −1 for
            a band it lacks. */
        const int64_t* manualEQParameters;
        /** Input and output peaks are held for meter reads. */
        bool meters;
        /** The silence bits are settled before the tone EQ, which then always runs live, and the
            caller gets both back clear; otherwise the tone EQ sees the caller's input bit and the
            bits are settled after the limiter. */
        bool settlesSilenceBeforeToneEQ;
    };

    ~SynthMultiBase() override;

    bool prepare(vqStreamInfo* info) override;
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** All sound off (controller 120 on the first channel) empties the lines; every message is
        taken. */
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    /** Housekeeping between blocks: the pitch shifter's and the distortion's, then the base's. */
    void reset() override;
    void setParameter(int64_t index, float value) override;
    /** The rows whose type follows a mode: Mod 1 Rate, Drift and Stereo, Mod 2 Fdbk, the two
        delay times and the manual tone-EQ bands. */
    bool isParameterDescriptorDynamic(int64_t index) const override;
    /** Those rows answer this instance's own copy, typed by this instance's modes. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    const FadeSwitchedEffect& getHolder(int32_t holder) const { return holders[holder]; }
    /** The child of a switch slot. */
    vqDSP* getHolderChild(int32_t holder) const { return holders[holder].effect; }
    PitchShifter* getPitchShifter() const { return pitchShifter.get(); }
    /** The pitched share of the delay and reverb input (Pitch Depth while Pitch is on). */
    float getPitchDepth() const { return pitchAmount; }
    bool isPitchIntoDelay() const { return pitchIntoDelay; }
    int32_t getDelayLineLength() const { return int32_t(delayLeft.size()); }

    /** The read offsets of the delay taps in samples: a feeds the loop, b and c the outputs. */
    struct TapOffsets
    {
        int32_t a = 0;
        int32_t b = 0;
        int32_t c = 0;
    };
    /** The offsets the last tap computation chose; they reach the reads at the next 80 ms wrap. */
    TapOffsets getNewestTaps() const { return newestTaps; }
    /** The offsets the reads use now. */
    TapOffsets getCurrentTaps() const { return {currentTap[0], currentTap[1], currentTap[2]}; }
    /** Output tap gain targets g1 … g4 (index 0 … 3). */
    float getTapGain(int32_t index) const { return tapGains[index].target; }
    float getFeedbackTarget() const { return feedbackAmount.target; }
    /** The loop gain the last sample used. */
    float getLoopGain() const { return lastLoopGain; }
    /** The frequency the swept resonance peak was last designed for (before the rate's limit). */
    float getResonanceFrequency() const { return resonanceFrequencyUsed; }
    /** The loop's soft clip as the loop applies it, at the current Fdbk Distort. */
    float clipInLoop(float v) const { return softClip.process(v); }
    float getMakeUpTarget() const { return makeUp.target; }
    /** The make-up the compressor's depth and routing ask for, before any user make-up. */
    float getAutomaticMakeUp() const { return automaticMakeUp; }
    /** The row of a control in this version, −1 where it has none. */
    int64_t rowOf(Control control) const { return layout.rowOfControl[control]; }
    /** The delay stage's output (dry part plus taps) and dry part of the last block. */
    const float* getDelayOutput(int32_t channel) const { return blocks[6 + channel].data(); }
    const float* getDelayDry(int32_t channel) const { return blocks[8 + channel].data(); }

protected:
    SynthMultiBase(vqDSP_Parent* parent, vqStreamInfo* info, const Layout& layout);

    /** One float answered by getProperty. */
    const void* answer(float value, size_t* size);
    /** A meter read: the held peak in dB, mapped so that 0 dB reads 1 and −100 dB 0; the held
        peak halves. */
    const void* answerMeter(float& peak, size_t* size);
    /** The auto-clear trigger: 1 for a few reads after a clear fired. */
    const void* answerTrigger(size_t* size);

    bool clearRequested = false;
    float envelope = 0.0f;
    float inputPeakLeft = 0.0f, inputPeakRight = 0.0f;
    float outputPeakLeft = 0.0f, outputPeakRight = 0.0f;

private:
    /** The stored value of a control; 0 where the version lacks it. */
    float stored(Control control) const
    {
        const int64_t row = rowOf(control);
        return row >= 0 ? values[row] : 0.0f;
    }
    /** Sets a control, where the version has it. */
    void setControl(Control control, float value)
    {
        const int64_t row = rowOf(control);
        if (row >= 0) setParameter(row, value);
    }
    /** Applies a control again with its stored value, where the version has it. */
    void setAgain(Control control)
    {
        const int64_t row = rowOf(control);
        if (row >= 0) setParameter(row, values[row]);
    }
    void chooseModeTypes();
    void applyModulation1();
    void applyModulation2();
    void applyToneEQ(bool reapplyBands);
    void sendShift();
    void clearLines();
    void updateTaps();
    float delayTimeOf(float v) const;
    void designResonance(bool immediate, float frequency);
    void setDelayGains();
    void setReverbGains();
    void setReverbTime();
    void setCompressorGains();
    /** Every ramp of the wet path and the output lands on its target, the filters with it. */
    void landWetPath();
    void runWetPath(float* const* outputs, int32_t frames, int64_t offset);
    /** The sample rate, or 44.1 kHz before the first prepare with a description. */
    float rate() const;
    void runDelayStage(int32_t frames, int64_t offset, const float* const* inputs);
    void renderBlock(const float* const* inputs, float* const* outputs, int32_t frames, int64_t* flags,
                     int64_t offset);

    std::unique_ptr<Compressor> feedbackLimiter;
    std::unique_ptr<Compressor> compressor;
    std::unique_ptr<PitchShifter> pitchShifter;
    std::unique_ptr<ProfiledDistortion> distortion;
    std::unique_ptr<DoubleVibrato> vibrato;
    std::unique_ptr<VintageTremolo> tremolo;
    std::unique_ptr<Chorus> chorus;
    std::unique_ptr<MultiChorus> multiChorus;
    std::unique_ptr<Phaser> phaser;
    std::unique_ptr<Flanger> flanger;
    std::unique_ptr<ProfiledEQ> profiledEQ;
    std::unique_ptr<vqDSP> manualEQ;
    FadeSwitchedEffect holders[holderCount];
    StereoReverbCore reverb;

    std::vector<float> delayLeft, delayRight, preDelayLeft, preDelayRight;
    /** Chain, pitch, scratch, delay output, delay dry and reverb pairs, then the envelope. */
    std::vector<float> blocks[13];
    float* chainPair[2] = {};
    float* pitchPair[2] = {};
    float* scratchPair[2] = {};
    int32_t blockSize = -1;

    /** Per-instance rows of the mode-dependent types. */
    SwappableDescriptorChoice<3> mod1RateRow;
    SwappableDescriptor mod1DriftRow;
    SwappableDescriptor mod1StereoRow;
    SwappableDescriptor mod2FdbkRow;
    SwappableDescriptor timeRow;
    SwappableDescriptorChoice<4> time2Row;
    std::unique_ptr<SwappableDescriptor> eqRows[manualBandCount];

    const Layout& layout;
    bool tapsDirty = true;
    float samplesPerBeat = 22050.0f;

    int32_t mod1ModeIndex = 0;
    int32_t mod2ModeIndex = 0;
    int32_t intervalIndex = 0;
    float pitchOnValue = 0.0f;
    float pitchAmount = 0.0f;
    bool pitchIntoDelay = false;
    int32_t eqModeIndex = 0;
    float eqDepthValue = 1.0f;
    bool syncOn = false;
    int32_t tapModeIndex = 0;

    // Delay stage.
    int32_t writeIndex = 0;
    TapOffsets newestTaps;
    int32_t previousTap[3] = {};
    int32_t currentTap[3] = {};
    int32_t tapTime = 1;
    float tapPhase = 0.0f;
    float tapPhaseStep = 0.0f;
    BlockRamp tapGains[4];
    int32_t setupIndex = 0;
    BlockRamp feedbackAmount;
    FeedbackLowPass feedbackLowPass;
    SmoothedBiquad resonance;
    SmoothedOnePole feedbackHighPass;
    float resonanceGain = 1.0f;
    float resonanceParameter = 0.5f;
    float resonanceFrequencyUsed = 0.0f;
    float resonanceGainUsed = 0.0f;
    ResonanceSweep resonanceSweep;
    FeedbackSoftClip softClip;
    float limiterScale = 4.0f, inverseLimiterScale = 0.25f;
    bool autoClearOn = false;
    /** Near silence does not count as the start of a transient. */
    TransientDetector transients{.threshold = 2.0f, .slowFloor = 1e-4f};
    int32_t gateCountdown = 0;
    float gateTarget = 1.0f, gate = 1.0f, gateCoefficient = 0.0f;
    float envelopeHold = 0.0f;
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;
    float feedbackModulation = 0.0f;
    float startFade = 0.0f;
    float startFadeStep = 0.0f;
    BlockRamp delayDryGain, delayWetGain;
    float lastLoopGain = 0.0f;

    // Reverb, wet path, mix and output.
    float reverbOnValue = 1.0f;
    int32_t reverbModeIndex = 0;
    float reverbTime = 0.6f;
    BlockRamp reverbDryGain, reverbWetGain;
    int32_t preIndex = 0;
    int32_t preNewest = 0, prePrevious = 0, preCurrent = 0;
    float prePhase = 0.0f;
    float compDepthValue = 0.0f;
    int32_t routing = 0;
    float compDrive = 1.0f, compAttenuation = 1.0f;
    float automaticMakeUp = 1.0f, userMakeUp = 1.0f;
    BlockRamp makeUp;
    float sideLevel = 0.0f, sideAttack = 0.0f, sideRelease = 0.0f;
    BlockRamp wetEqOn, lowShelfGain, highShelfGain, lowPassFrequency;
    float highPassCutoff = 20.0f;
    SmoothedBiquad lowShelf, highShelf, highPassOld, highPassNew;
    float highPassPosition = 0.0f, highPassRate = 0.0f;
    SmoothedOnePole wetLowPass;
    BlockRamp balanceLeft, balanceRight, wetWidth;
    float envelopeMixAmount = 0.0f;
    float mixDryTarget = 1.0f, mixWetTarget = 0.0f, mixDry = 1.0f, mixWet = 0.0f, mixCoefficient = 0.0f;
    BlockRamp outputWidth, outputGain;
    float limiterThreshold = 1.0f, limiterGain = 0.0f, limiterRelease = 0.0f;

    float triggerValue = 0.0f;
    int32_t triggerReads = 0;
    float propertyValue = 0.0f;
};
/** A version's control-to-row map, the inverse of its row-to-control list, built when the
    library is compiled. */
template <size_t Rows> struct SynthMultiRowMap
{
    constexpr explicit SynthMultiRowMap(const int8_t (&controls)[Rows])
    {
        for (int8_t& row : rowOfControl)
            row = -1;
        for (size_t i = 0; i < Rows; ++i)
            rowOfControl[controls[i]] = int8_t(i);
    }
    int8_t rowOfControl[SynthMultiBase::controlCount] = {};
};
} // namespace Duzar::Ruzave

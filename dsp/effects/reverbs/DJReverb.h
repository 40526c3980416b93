#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/effects/delays/BeatClock.h"
#include "dsp/effects/reverbs/DJReverbCore.h"
#include "dsp/foundation/SmoothedBiquad.h"
#include "dsp/foundation/SmoothedOnePole.h"
#include "dsp/foundation/TarnEffect.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace Duzar::Ruzave
{
class DJFilter;

/** A performance reverb for a patch: a four-line tail steered by one Depth knob and an On switch
    in ten modes: two classic sends, chopped, pumping and LFO-filtered tails, a reversed tail, a
    ducking send, and three tempo tricks (Drop and Rise slow the tail down or speed it up from the
    next beat on, TR Drop at once). The wet path ends in a tempo echo and a one-knob DJ filter;
    the dry path is the input times the squared fader and bypasses every filter. */
class DJReverb : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        modeParameter,
        onParameter,
        depthParameter,
        param1Parameter,
        param2Parameter,
        lphpParameter,
        faderParameter,
        parameterCount
    };
    enum Mode : int32_t
    {
        classic1,
        classic2,
        chopped,
        pumping,
        lfo,
        reverse,
        ducking,
        drop,
        rise,
        trDrop,
        modeCount
    };

    DJReverb(vqDSP_Parent* parent, vqStreamInfo* info);
    ~DJReverb() override;

    bool prepare(vqStreamInfo* info) override;
    void tempoChanged(int32_t flags, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;
    bool isParameterDescriptorDynamic(int64_t index) const override
    {
        return index == onParameter || index == param1Parameter || index == param2Parameter;
    }
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    /** Recomputes every mode-dependent target from Depth, Fader, Param1, On and the mode; immediate
        goes to the core's room-size change. */
    void applyMode(bool immediate);

    static const vqParameterDescriptor* parameterTable();
    /** The pump target for a phase (0 … 1) of the pump period with the given shape settings. */
    static float pumpTarget(float phase, float amount, float curvature, float depthScale);
    /** The chop gate's target at a beat position for a chop length in beats: open for the first
        35 % and the last 15 % of each period; 1 without a length. */
    static float chopGateTarget(double beat, float length);
    /** Phase of a beat position within a period, in [0, 1), also before the song start. */
    static double periodPhase(double beats, double period);

    // Read-outs for tests.
    const DJReverbCore& getCore() const { return core; }
    int32_t getMode() const { return currentMode; }
    int32_t getRequestedMode() const { return requestedMode; }
    bool isActive() const { return active; }
    bool isArmed() const { return armed; }
    bool isEnded() const { return ended; }
    bool isPlayingBack() const { return playback; }
    float getWetTarget() const { return wet.target; }
    float getWetMultiplier() const { return wetMultiplier; }
    float getDryTarget() const { return dry.target; }
    float getInputGateTarget() const { return inputGate.target; }
    float getEchoFeedbackTarget() const { return echoFeedback.target; }
    float getEchoLevelTarget() const { return echoLevel.target; }
    float getCoreTime() const { return core.getTime(); }
    float getLastRoomSize() const { return lastRoomSize; }
    float getPumpAmount() const { return pumpAmount; }
    float getPumpCurvature() const { return curvature; }
    float getPumpDepthScale() const { return depthScale; }
    float getPumpPeriod() const { return pumpPeriod; }
    float getPumpSwitch() const { return pumpSwitch; }
    bool isPumpEnabled() const { return pumpEnabled; }
    bool isChopEnabled() const { return chopEnabled; }
    float getChopLength() const { return chopLength; }
    float getGateTarget() const { return gateTarget; }
    float getRate() const { return rate; }
    float getFade() const { return fade; }
    float getDropTime() const { return dropTime; }
    float getSamplesPerBeat() const { return samplesPerBeat; }
    int64_t getEchoDelay() const { return echoDelay; }
    int64_t getReverseLength() const { return int64_t(reverseLeft.size()); }
    int64_t getRecordedLength() const { return recordedLength; }

private:
    void reapply(int64_t index) { setParameter(index, values[index]); }
    void setModeFilters();
    void startDrop();
    void readTempo();
    float pumpStep(double beat);
    float chopStep(double beat);
    void updateReverseRead(double beat);
    void renderBlock(const float* inL, const float* inR, int64_t frames, double position);
    void riseClock(float r, float& left, float& right);
    float modeFrame(int32_t mode, double beat, float sL, float sR, float gate, float& left, float& right);

    int32_t currentMode = -1, requestedMode = -1;
    BeatClock beatClock;
    float samplesPerBeat = 22050.0f, beatsPerSampleInverse = 1.0f / 22050.0f;
    int64_t halfBeat = 0;

    SmoothedBiquad highPass, lfoLowPass, lowShelf;
    SmoothedOnePole inputLowPass;
    DJReverbCore core;
    std::unique_ptr<DJFilter> djFilter;
    std::vector<float> wetLeft, wetRight, dryLeft, dryRight;

    float depth = 0.0f, fader = 0.0f, param1Raw = 0.0f, lastRoomSize = -1.0f;
    int32_t resonanceIndex = 0;
    BlockRamp inputGate, wet, dry, fader2, echoFeedback, echoLevel;
    float wetMultiplier = 1.0f;
    float wetFade = 1.0f, wetFadeTarget = 1.0f, wetFadeCoefficient = 0.0f;
    bool active = false, applyingAll = false, armed = false, ended = false, playback = false;
    float lastBeatPhase = -1.0f;

    float chopLength = 0.0f, gateTarget = 1.0f, gateEnvelope = 1.0f, attack = 0.0f, release = 0.0f;
    bool chopEnabled = false;

    float pumpPeriod = 1.0f, pumpOffset = 0.0f, pumpAmount = 0.0f, curvature = 0.0f, depthScale = 1.0f;
    float pumpSwitch = 0.0f, pumpGain = 1.0f, pumpCoefficient = 0.0f;
    bool pumpEnabled = false;

    float previousLeft = 0.0f, previousRight = 0.0f, currentLeft = 0.0f, currentRight = 0.0f;
    float phase = 1.0f, rate = 1.0f, multiplierBase = 1.0f, multiplierAccumulator = 0.0f,
          multiplierStep = 0.0f;
    float decay = 0.5f, dropTime = 1.0f, fade = 1.0f, fadeFactor = 1.0f, dropFadeFactor = 1.0f,
          riseFadeFactor = 1.0f;
    int64_t recordPosition = 0, recordedLength = 0;

    int32_t lfoCounter = 1, lfoInterval = 1;
    float lfoQ = 0.5f, lfoDepth = 1.0f, lfoPhase = 0.0f, lfoIncrement = 0.0f;
    float highPassFrequency = 80.0f, highPassGain = 1.0f, resonanceFactor = 0.5f, param2PumpAmount = 0.0f;

    std::vector<float> reverseLeft, reverseRight;
    int64_t reverseWrite = 0, readA = 0, readB = 0;
    float periodSamples = 0.0f, currentPeriod = 1.0f, requestedPeriod = 1.0f, crossfade = 0.0f;
    bool crossfading = false;
    int64_t reverseDelay = 0, latchedDelay = 0;

    std::vector<float> echoLeft, echoRight;
    int64_t echoWrite = 0, echoDelay = 0;

    SwappableDescriptorChoice<modeCount + 1> param1Descriptor;
    SwappableDescriptorChoice<modeCount + 1> param2Descriptor;
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/foundation/DJFilter.h"
#include "dsp/foundation/SmoothedBiquad.h"
#include "dsp/foundation/SmoothedOnePole.h"
#include "dsp/foundation/TarnEffect.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
class Compressor;

/** The one-knob performance delay: a 4-second stereo line always recording, seventeen tempo-synced
    modes (echoes, sweeps, fills, rolls, pitch-stepped repeats, pitch-gliding echoes, five of them
    fired by pulling the fader down), a Depth knob that balances each mode its own way, quantised
    starts on the beat grid and a low-pass/high-pass sweep on the wet signal. */
class DJDelay : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        modeParameter,
        onParameter,
        depthParameter,
        param1,
        param2,
        lowHighPass,
        resonance,
        fader,
    };
    static constexpr int64_t parameterCount = 8;
    static constexpr int32_t modeCount = 17;

    enum Mode : int32_t
    {
        echo,
        timeSweep,
        duckingEcho,
        echoOut,
        fillOut,
        spiral,
        duckDown,
        scaleDown,
        scaleRide,
        helix,
        helixOut,
        roll,
        trEcho,
        trHPEcho,
        trDuckDown,
        trTimeSweep,
        trHelix,
    };

    /** A position that no play position reaches. */
    static constexpr int64_t none = -1;
    static constexpr int64_t patternEnded = -2;
    static constexpr int64_t stopped = -3;

    DJDelay(vqDSP_Parent* parent, vqStreamInfo* info);
    ~DJDelay() override;

    bool prepare(vqStreamInfo* info) override;
    void tempoChanged(int32_t flags, float value) override;
    void setParameter(int64_t index, float value) override;
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;
    bool isParameterDescriptorDynamic(int64_t index) const override { return index >= 2 && index <= 5; }
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    static const vqParameterDescriptor* parameterTable();

    // Read-outs for tests and displays.
    int32_t getMode() const { return currentMode; }
    int32_t getRequestedMode() const { return requestedMode; }
    bool isActive() const { return active; }
    bool isPending() const { return pendingStart; }
    bool isArmed() const { return armed; }
    bool isTriggered() const { return triggered; }
    float getSendTarget() const { return send.target; }
    float getFeedbackTarget() const { return feedback.target; }
    float getWetTarget() const { return wet.target; }
    float getDryTarget() const { return dry.target; }
    float getInputGainTarget() const { return inputGain.target; }
    float getWet() const { return wet.current; }
    float getFeedback() const { return feedback.current; }
    int64_t getTargetDelay() const { return targetDelay; }
    int64_t getCurrentDelay() const { return currentDelay; }
    int64_t getPreviousDelay() const { return previousDelay; }
    float getDelayCrossfade() const { return delayCrossfade; }
    float getHelixLength() const { return helixLength; }
    float getSweepTime() const { return sweepTime; }
    float getLoopBeats() const { return loopBeats; }
    float getSamplesPerBeat() const { return samplesPerBeat; }
    int64_t getLineLength() const { return lineLength; }
    int64_t getWriteIndex() const { return writeIndex; }
    int64_t getSliceEnd() const { return sliceEnd; }
    int32_t getStepCount() const { return stepCount; }
    float getReadIncrement() const { return increment1; }
    float getHelixOutFactor() const { return timeFactor; }
    float getHelixOutTarget() const { return timeFactorTarget; }
    float getGate() const { return gate; }
    float getPatternLevel() const { return decayGain.current; }
    bool isRollRunning() const { return rollRunning; }
    float getTriggerDecay() const { return triggerDecay; }
    int64_t getFadeStart() const { return fadeStart; }
    /** Slices started since construction (every restart of a play head). */
    int64_t getRestartCount() const { return restartCount; }

private:
    void configureMode();
    /** On a gated mode's first activation: the send opens and stays writing for 5 ms more. */
    void openSendTail();
    /** On a gated mode's release: the send open, the wet closed, the next activation a first one. */
    void releaseGatedSend();
    void updateModeTiming();
    void updateModeFilters(bool immediate);
    void takeTempo(const vqStreamInfo* info);
    void resetSweep();
    void startNow();
    void startEngine();
    void fireTrigger();
    void deactivate();
    int64_t fit(double frames) const;
    int64_t wrap(int64_t position) const
    {
        // Positions are almost always within one line length of the range: a compare is far
        // cheaper than a division.
        if (position < 0)
            position += lineLength;
        else if (position >= lineLength)
            position -= lineLength;
        if (position >= 0 && position < lineLength) return position;
        position %= lineLength;
        return position < 0 ? position + lineLength : position;
    }
    float readLine(const float* line, int64_t position) const { return line[wrap(position)]; }
    bool isTriggerMode(int32_t mode) const { return mode > 11; }
    bool hasQuantisedStart(int32_t mode) const;
    bool quantisesToLoop(int32_t mode) const;
    void reopenGate(int64_t from, float beats);
    void restart(int64_t position);
    void recomputeMainIncrements();
    void clearLines();

    // Engines: each produces the frame's wet samples and writes the line.
    void echoEngine(float xl, float xr, float& wl, float& wr);
    void patternEngine(float xl, float xr, float& wl, float& wr);
    void scaleEngine(float xl, float xr, float& wl, float& wr);
    void helixOutEngine(float xl, float xr, float& wl, float& wr);
    void rollEngine(float xl, float xr, float& wl, float& wr, float& dryFactor, double blockPosition);
    void updatePatternSlice();
    void updateScaleSlice();
    void updateHelixOutSlice();
    void updateRollSlice();
    void twoHeadRead(float& l, float& r);
    void advanceGate();
    /** Writes the input at the write head while passing, or while the send's tail after an
        activation lasts, and moves the head on. */
    void writeInput(bool passing, float xl, float xr);
    bool enginePlays() const;

    std::unique_ptr<Compressor> compressor;
    DJFilter sweepFilter;
    SmoothedBiquad highPass;
    SmoothedOnePole spiralHighPass, spiralLowPass;

    std::unique_ptr<float[]> lineL, lineR;
    int64_t lineLength = 0;
    int64_t lineAllocated = 0;
    std::unique_ptr<float[]> wetL, wetR, dryL, dryR;
    int32_t blockAllocated = 0;
    int64_t writeIndex = 0;

    // Per-instance descriptors of entries 2 to 5, one row set per mode, chosen by the mode.
    vqParameterDescriptor modeRows[modeCount][4];
    std::atomic<int32_t> descriptorMode{0};

    int32_t currentMode = -1;
    int32_t requestedMode = -1;
    bool triggerModeFlag = false;
    bool active = false;
    bool pendingStart = false;
    bool pendingToLoop = false;
    double beatAccumulator = 0.0;
    bool accumulatorStarted = false;
    double lastPhase = -1.0;
    bool preparing = false;
    bool armed = false;
    bool triggered = false;

    float samplesPerBeat = 22050.0f;
    float beatsPerSampleValue = 1.0f / 22050.0f;
    float tempo = 120.0f;
    float latchedSamplesPerBeat = 22050.0f;

    BlockRamp inputGain, send, feedback, wet, dry;

    // Settings.
    float depth = 0.0f;
    float rawFader = 1.0f;
    float param1Value = 0.5f;
    int32_t nineIndex = 0;
    int32_t resoChoice = 0;
    int32_t barsValue = 1;
    float float09 = 0.0f;
    int32_t scale4Choice = 0;
    int32_t scale5Choice = 0;
    float helixMs = 2.0f;
    bool helixFromParam2 = false;
    int32_t patternChoice = 0;

    // Timing.
    float quantiseStep = 1.0f;
    float loopBeats = 0.5f;
    float delayBeats = 0.5f;
    float sweepTarget = 1.0f;
    float sweepRate = 4.0f;
    float triggerDecay = 0.0f;
    float gateLength = 1.0f;
    float timeFactorTarget = 0.25f;
    bool dryDecay = false;
    int32_t sendTail = -1;
    bool firstActivation = true;

    // Echo engine.
    int64_t targetDelay = 0, currentDelay = 0, previousDelay = 0;
    float delayCrossfade = 0.0f;
    float helixLength = 0.0f;
    float helixSlew = 0.35f;
    bool helixRelease = false;

    // Time sweep.
    float sweepPosition = 0.0f;
    float sweepTime = 0.0f;
    bool sweepDone = false;
    float sweepFeedback = 0.5f;
    double sweepLastPhase = -1.0;

    // TR-HPEcho sweep.
    float hpSweepPosition = 0.0f;
    float hpSweepLast = -1.0f;
    float hpSweepStep = 0.0f;

    // Spiral.
    float extraFeedback = 0.0f, extraTarget = 0.0f, extraSmoothing = 0.0f;
    int32_t quietCount = 99999999, quietLimit = 882;

    // Rate constants.
    float step5 = 0.0f, step10 = 0.0f, step20 = 0.0f;
    int32_t tenMs = 441;
    float patternFadeStep = 0.0f;
    float decayPerSecond = 1.0f;

    // Repeat engines.
    int64_t triggerWrite = 0;
    float engineSamplesPerBeat = 22050.0f;
    int64_t loopStart = 0;
    int64_t repeatPoint = 0;
    float loopAtStart = 0.5f;
    int64_t play = 0, outgoing = 0;
    int64_t sliceEnd = 0;
    int32_t stepCount = -1;
    float headCrossfade = 1.0f, headStep = 0.0f;
    float offset1 = 0.0f, offset2 = 0.0f, increment1 = 0.0f, increment2 = 0.0f;
    float headFade = 1.0f, headFadeStep = 0.0f, amplitude1 = 1.0f, amplitude2 = 1.0f;
    int32_t scaleIndex = 0;
    float passLoop = 0.0f, passStep = 0.0f;
    int32_t passRepeats = 1;
    BlockRamp decayGain, stepGain;
    float patternFade = 1.0f, patternFadeDelta = 0.0f;
    int64_t fadeStart = none;
    float gate = 1.0f, gateStep = 0.0f;
    int64_t gateEnd = none;
    float timeFactor = 1.0f, repeatAmplitude = 1.0f, repeatDecay = 1.0f;
    bool rollRunning = false;
    int64_t restartCount = 0;
};
} // namespace Duzar::Ruzave

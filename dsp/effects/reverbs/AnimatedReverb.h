/*
 * Declares a stereo effect that joins pitch, reverb, tone, delay, animation, LFO, dynamics and
 * output stages in one object. Parameter changes come in through setParameter and tempo changes
 * through tempoChanged, while process is the rendering call. Gains that have to glide are held as
 * a BlockRamp, whose target is set apart from the value in use, and delay lengths as a target, a
 * current and a previous position with a fade. Tests and displays look at this state through plain
 * getters.
 */
#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/foundation/AnimatedReverbCore.h"
#include "dsp/foundation/SmoothedBiquad.h"
#include "dsp/foundation/SmoothedOnePole.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
// Forward declarations suffice because both types are used here just through unique_ptr and
// references. The destructor is therefore declared below and has to be defined where the two types
// are complete, since unique_ptr deletes the objects there.
class Compressor;
class PitchShifter;

/** A reverb of switchable, routable sections: two blended pitch shifters, an eight-line modulated
    tail with pre-delay, shelves and filters, a tempo-syncable delay at one of five points of the
    chain, an animation that gates a plain and a coloured part of the tail with rhythmic shapes,
    two LFOs with a transient trigger moving six settings, a ducking compressor with three
    routings, and mix, width and output. */
class AnimatedReverb : public TarnEffect
{
public:
    // One more than the last index, output = 50, so the two have to change together when a
    // parameter is added.
    static constexpr int64_t parameterCount = 51;
    enum Parameter : int64_t
    {
        // These numbers index the values array, as reapply shows. Inserting an entry in the middle
        // would make each later setting read its neighbour's stored value.
        pitchOnParameter = 0,
        pitchAlgo = 1,
        pitchModeParameter = 2,
        pitchDepthParameter = 3,
        spaceModeParameter = 4,
        spaceDamp = 5,
        spaceTimeParameter = 6,
        spacePreDelay = 7,
        eqLow = 8,
        eqHigh = 9,
        highPassParameter = 10,
        lowPassParameter = 11,
        modOnParameter = 12,
        modRateParameter = 13,
        modDepthParameter = 14,
        modStages = 15,
        delayOnParameter = 16,
        delayTime = 17,
        delayFeedbackParameter = 18,
        delayMix = 19,
        delaySyncParameter = 20,
        delayRoutingParameter = 21,
        delayCrossParameter = 22,
        aniOnParameter = 23,
        aniMode = 24,
        aniInv = 25,
        aniRateParameter = 26,
        aniSyncParameter = 27,
        aniDepthParameter = 28,
        aniColour = 29,
        aniBalanceParameter = 30,
        aniSmooth = 31,
        lfoOnParameter = 32,
        lfoTarget1Parameter = 33,
        lfoTarget2Parameter = 34,
        lfoDepth1Parameter = 35,
        lfoDepth2Parameter = 36,
        lfoInv1 = 37,
        lfoInv2 = 38,
        lfoRate = 39,
        lfoSync = 40,
        lfoModeParameter = 41,
        lfoThreshold = 42,
        compOnParameter = 43,
        compAttack = 44,
        compRelease = 45,
        compDepth = 46,
        compRoutingParameter = 47,
        mix = 48,
        width = 49,
        output = 50,
    };

    // Replaces the inherited mapping from control position to value, so an attack in real units
    // has to be obtained through this override and not worked out from the range.
    class vqParameterTypeCompAttack : public vqParameterTypeFloat
    {
    public:
        vqParameterTypeCompAttack();
        float normalisedToValue(float x) const override;
    };
    class vqParameterTypeCompRelease : public vqParameterTypeFloat
    {
    public:
        vqParameterTypeCompRelease();
        float normalisedToValue(float x) const override;
    };

    AnimatedReverb(vqDSP_Parent* parent, vqStreamInfo* info);
    ~AnimatedReverb() override;

    bool prepare(vqStreamInfo* info) override;
    void tempoChanged(int32_t flags, float value) override;
    void setParameter(int64_t index, float value) override;
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;
    // True for the three settings that have a SwappableDescriptor member below. Their descriptor
    // can change at run time and has to be fetched again, whereas the other 48 are reported as
    // fixed.
    bool isParameterDescriptorDynamic(int64_t index) const override
    {
        return index == delayTime || index == aniRateParameter || index == lfoRate;
    }
    // Returns a pointer and not a value, so whatever it reports must outlive the call; a local
    // variable in the implementation would not do.
    const void* getProperty(uint32_t code, size_t* size) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    // Static, so the parameter list can be read without building an instance and its buffers.
    static const vqParameterDescriptor* parameterTable();
    /** The animation value of shape s (0 … 17) at a phase. */
    static float shapeValue(int32_t shape, float phase);
    /** The LFO value for a phase: triangle from -1 at 0 to +1 at 0.5, curved. */
    static float lfoShape(float phase);

    // Read-outs for tests and displays.
    float getCoreTime() const { return coreTime; }
    float getCompGain() const { return compGain; }
    float getCompDrive() const { return compDrive; }
    // Gives the value the ramp is heading for, not the one in use at this instant; during a change
    // the two differ. The same holds for the other getters that return a ramp's target.
    float getCompMakeupTarget() const { return compMakeup.target; }
    int64_t getDelayTarget() const { return delayTarget; }
    int64_t getDelayCurrent() const { return delayCurrent; }
    int64_t getDelayPrevious() const { return delayPrevious; }
    float getDelayFeedbackTarget() const { return delayFeedback.target; }
    float getDelayDryTarget() const { return delayDry.target; }
    float getDelayWetTarget() const { return delayWet.target; }
    int64_t getPreDelayCurrent() const { return preDelayCurrent; }
    int64_t getPreDelayPrevious() const { return preDelayPrevious; }
    int64_t getPreDelayTarget() const { return preDelayTarget; }
    float getPitchDryTarget() const { return pitchDry.target; }
    float getPitchGainATarget() const { return pitchGainA.target; }
    float getPitchGainBTarget() const { return pitchGainB.target; }
    float getPitchCutoffA() const { return pitchCutoffA; }
    float getPitchCutoffB() const { return pitchCutoffB; }
    float getLastShiftA() const { return lastShiftA; }
    float getLastShiftB() const { return lastShiftB; }
    float getAniDepthNow() const { return aniDepthNow; }
    float getModDepthNow() const { return modDepthNow; }
    float getPitchDepthNow() const { return pitchDepthNow; }
    float getLfoPhase() const { return lfoPhase; }
    float getPlainGainTarget() const { return plainGain.target; }
    float getColourGainTarget() const { return colourGain.target; }
    float getTriggerRatioPeak() const { return triggerRatioPeak; }
    float getTriggerFlag() const { return triggerFlag; }
    float getSamplesPerBeat() const { return samplesPerBeat; }
    // A k other than 0 gives the second shape, so no argument is out of range.
    int32_t getAniShape(int k) const { return k == 0 ? aniShape1 : aniShape2; }

private:
    void takeTempo(const vqStreamInfo* info);
    void updateDelayTarget();
    void updateCompressorValues();
    void applySpace();
    void evaluateTargets(double position, bool atStart);
    void pitchMapping(float depth);
    // The last value is passed by reference, so one routine can serve both shifters while each
    // keeps its own memory in lastShiftA or lastShiftB.
    void sendShift(PitchShifter& shifter, float& last, float semitones);
    // Const, so asking for a value cannot advance lfoPhase, and both routes can be read in either
    // order within a frame.
    float lfoValue(int which, double position) const;
    // Takes l and r by reference and so can replace the frame in place, which lets the same step
    // sit at different points of the chain.
    void delayStep(float& l, float& r, int64_t i, int32_t routing);
    void designColour(bool immediate);
    // Sends the stored value through its handler again, so that derived settings can be rebuilt
    // without the host resending anything. Because it re-enters setParameter, a handler that
    // reapplied its own index unconditionally would recurse without end.
    void reapply(int64_t index) { setParameter(index, values[index]); }

    // Sole ownership destroys both shifters with the effect and also makes the effect impossible
    // to copy.
    std::unique_ptr<PitchShifter> pitchShifterA, pitchShifterB;
    std::unique_ptr<Compressor> compressor;
    AnimatedReverbCore core;

    SwappableDescriptor delayTimeDescriptor, aniRateDescriptor, lfoRateDescriptor;

    // Eight separate arrays, followed by eight raw pointers that start null. Pointers into these
    // arrays go stale when the arrays are allocated again, so they have to be set anew before
    // audio is rendered.
    std::unique_ptr<float[]> blockBuffers[8];
    int32_t blockSize = 0;
    float* sectionL = nullptr;
    float* sectionR = nullptr;
    float* shiftAL = nullptr;
    float* shiftAR = nullptr;
    float* shiftBL = nullptr;
    float* shiftBR = nullptr;
    float* delayOutL = nullptr;
    float* delayOutR = nullptr;

    float beatsPerSample = 0.0f;
    // Agrees with the tempo below at 44100 Hz: a beat at 120 per minute lasts 0.5 s, which is
    // 22050 samples. beatsPerSample starts at 0 instead, so a position advanced by it stands still
    // until a tempo has been taken.
    float samplesPerBeat = 22050.0f;
    float tempo = 120.0f;

    // Pitch.
    float pitchOn = 1.0f;
    int32_t pitchMode = 0;
    float pitchDepth = 0.15f;
    float lastShiftA = -1.0f, lastShiftB = -1.0f;
    SmoothedBiquad pitchLowPassA, pitchLowPassB;
    float pitchCutoffA = 20000.0f, pitchCutoffB = 20000.0f;
    float pitchCutoffNowA = 20000.0f, pitchCutoffNowB = 20000.0f;
    float pitchGlide = 0.0f;
    int32_t pitchCountdown = 1;
    BlockRamp pitchDry, pitchGainA, pitchGainB;
    float pitchDepthNow = 0.0f;

    // Space.
    int32_t spaceMode = 0;
    float spaceTime = 0.5f;
    // Held apart from spaceTime, and it is this one that getCoreTime reports; the two start equal
    // but are separate values.
    float coreTime = 0.5f;
    std::unique_ptr<float[]> preDelayL, preDelayR;
    int64_t preDelayLength = 0;
    int64_t preDelayWrite = 0;
    // Having three positions allows a new length to wait as the target while a fade between the
    // previous and the current one is still running.
    int64_t preDelayTarget = 0, preDelayCurrent = 0, preDelayPrevious = 0;
    float preDelayFade = 0.0f, fadeStep80 = 0.0f;

    // Tone.
    SmoothedBiquad lowShelf, highShelf, highPassOld, highPassNew;
    BlockRamp lowShelfGain, highShelfGain;
    float highPassFrequency = 20.0f;
    float designedHighPass = 20.0f;
    float highPassFade = 0.0f, highPassFadeStep = 0.0f;
    bool highPassFading = false;
    SmoothedOnePole lowPass;
    BlockRamp lowPassFrequency;
    SmoothedBiquad colourHighPass, colourLowPass, colourShelf;
    int32_t colourIndex = 0;
    bool colourPending = false;

    // Modulation of the core.
    float modOn = 1.0f, modRate = 0.5f, modDepth = 0.0f, modDepthNow = 0.0f;

    // Delay.
    float delayOn = 1.0f;
    // Both lines are null and maxDelaySamples is 0 until memory is allocated, so neither can be
    // indexed before that.
    std::unique_ptr<float[]> delayLineL, delayLineR;
    int64_t maxDelaySamples = 0;
    int64_t delayWrite = 0;
    int64_t delayTarget = 0, delayCurrent = 0, delayPrevious = 0;
    float delayFade = 0.0f;
    float delayMs = 1.0f, delayBeats = 1.0f;
    bool delaySync = false, delayCross = false;
    int32_t delayRouting = 2;
    BlockRamp delayFeedback, delayDry, delayWet;

    // Animation.
    float aniOn = 1.0f;
    // Both start values lie in the range 0 … 17 that shapeValue accepts.
    int32_t aniShape1 = 10, aniShape2 = 11;
    int32_t aniModeIndex = 8;
    bool aniInvert = false;
    float aniRate = 1.0f;
    bool aniSync = false;
    float aniDepth = 0.6f;
    float aniBalance = 0.5f;
    float aniSmoothing = 0.0f;
    float aniCycleBeats = 1.0f;
    float aniIncrement = 0.0f;
    bool aniTransportLocked = false;
    float aniPhase = 0.0f;
    float aniDepthNow = 0.0f, aniDepthColour = 0.0f;
    BlockRamp plainGain, colourGain;
    float aniPlainSmoothed = 0.0f, aniColourSmoothed = 0.0f;

    // LFOs and trigger.
    float lfoOn = 1.0f;
    // These three arrays run in parallel, one entry for each of the two routes. With the sign
    // apart from the depth, a route can be inverted without altering its depth.
    int32_t lfoTarget[2] = {5, 0};
    float lfoDepth[2] = {};
    float lfoSign[2] = {1.0f, 1.0f};
    float lfoBeats = 1.0f;
    float lfoCycleSamples = 1.0f;
    float lfoIncrement = 0.0f;
    bool lfoNotes = false;
    int32_t lfoMode = 3;
    float triggerThreshold = 2.0f;
    float lfoPhase = 0.0f;
    SmoothedOnePole triggerHighPass;
    float triggerPeak = 1.0f, triggerFast = 0.0f, triggerSlow = 0.0f;
    float peakDecay = 0.0f, fastCoefficient = 0.0f, slowCoefficient = 0.0f;
    bool triggerHeard = false;
    float triggerRatioPeak = 0.0f;
    float triggerFlag = 0.0f;
    int32_t triggerFlagCount = 0;

    // Dynamics.
    float compOn = 1.0f;
    float compDepthValue = 0.5f;
    // Unity for both is the neutral start: multiplying by them leaves the signal as it was.
    float compGain = 1.0f, compDrive = 1.0f;
    int32_t compRouting = 0;
    BlockRamp compMakeup;
    float limiterEnvelope = 0.0f, limiterAttack = 0.0f, limiterRelease = 0.0f;

    // Output.
    BlockRamp mixGain, widthGain, outputGain;
    float outputPeakLeft = 0.0f, outputPeakRight = 0.0f;
    float meterValue = 0.0f;
};
} // namespace Duzar::Ruzave

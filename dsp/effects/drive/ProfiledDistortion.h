#pragma once

#include "dsp/foundation/SmoothedBiquad.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A distortion whose character comes from one of nine model profiles: a profile is a set of hidden
    parameter values that configure two tube stages and a third stage with one of eight shaping laws,
    framed by pre and post shelves, DC blockers, output low-passes, an output gain and a low-passed
    dry add. Only the band between the two split filters is replaced by the distorted signal. A model
    change fades the distortion out, loads the profile while the dry signal passes, and fades back. */
class ProfiledDistortion : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        masterDrive = 0,
        vary = 1,
        model = 2,
        mix = 3,
        splitHighPass = 4,
        splitLowPass = 5,
        smooth = 6,
        depthOffsetParameter = 7,
        tube1On = 8,
        tube2On = 17,
        tube3On = 26,
        tube3Drive = 27,
        tube3Mode = 46,
        lowShelfMasterLink = 48,
        oversampleParameter = 61,
        writeAction = 71,
    };
    static constexpr int64_t visibleCount = 7;
    static constexpr int64_t parameterCount = 72;
    static constexpr int32_t modelCount = 9;
    static constexpr int32_t curveSize = 10000;

    enum Mode : int32_t
    {
        biTube,
        sine,
        vinyl,
        integrate,
        differentiate,
        uniTube,
        wrapped,
        diodes,
    };

    /** One shaper stage: its law, knee, drive and compensation gains and output low-pass. */
    struct Stage
    {
        bool on = false;
        int32_t mode = biTube;
        float drive = 0.0f;
        float soft = 0.0f;
        bool hard = true;
        float knee = 0.0f;
        float kneeScale = 1.0f;
        float kneeA = 0.0f;
        float kneeB = 0.0f;
        float kneeC = 0.0f;
        float driveGainTarget[2] = {1.0f, 1.0f};
        float compensationTarget = 1.0f;
        float driveGain[2] = {1.0f, 1.0f};
        float compensation = 1.0f;
        bool moving = false;
        float bias = 0.0f;
        float inputOffset = 0.0f;
        float inputScale = 1.0f;
        float compensationExponent = 101.0f;
        float compensationThreshold = 1.0f;
        float outputVolume = 1.0f;
        bool outputLowpassOn = false;
        float outputLowpassFrequency = 20000.0f;
        SmoothedBiquad outputLowpass;
        float diodeLevel[2] = {};
    };

    /** Per stage and channel: the integrator and differentiator states. */
    struct StageChannelState
    {
        float sum = 0.0f;
        float last = 0.0f;
        float smooth = 0.0f;
        float split = 0.0f;
    };

    /** What the shaping laws read from the effect. */
    struct Shared
    {
        float depth = 0.0f;  // d, 0 … 1
        float weight = 0.0f; // w = 1 above d 0.2, else 5 d
        float leak = 1.0f;
        float differentiatorCoefficient = 0.0f;
        bool sineStereo = false;
    };

    ProfiledDistortion(vqDSP_Parent* parent, vqStreamInfo* info);
    ~ProfiledDistortion() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    static const vqParameterDescriptor* parameterTable();
    /** The normalised value that loading a model gives entry index (8 … 60). */
    static float profileValue(int32_t model, int64_t index);

    // The shaping core, open to the tests.
    /** F(u) = (32u - 12u³ + u⁵) / 21 from the curve table, periodic with period 4; a non-finite
        argument counts as 0. */
    static float curve(float u);
    static float curveEntry(int32_t i);
    /** The soft knee of a stage for a ≥ 0. */
    static float knee(const Stage& stage, float a);
    static void updateKnee(Stage& stage);
    /** Drive and compensation targets from the control depth and the number of stages on. */
    static void updateStageGains(Stage& stage, float controlDepth, int32_t stagesOn);
    static float shape(const Shared& shared, Stage& stage, StageChannelState& state, int channel, float x);

    float shapeSample(Stage& stage, StageChannelState& state, int channel, float x);
    void shapeStage3(float& left, float& right);
    void updateLowShelves(bool immediate);
    void updateHighShelves(bool immediate);

    const Stage& stage(int k) const { return stages[k]; }
    int32_t getCurrentModel() const { return currentModel; }
    int32_t getFadeState() const { return fadeState; }
    float getFadeGain() const { return fadeGain; }
    float getControlDepth() const { return controlDepth; }
    float getSampleDepth() const { return sampleDepth; }
    float getVaryFactor() const { return varyFactor; }
    int32_t getVaryCountdown() const { return varyCountdown; }
    float getLinkFactor() const { return linkFactor; }
    float getSplitHighPassFrequency() const { return splitHighPassFrequency; }
    float getHighPassBypass() const { return highPassBypass; }
    bool isOversampleActive() const { return oversampleActive; }

private:
    /** What the shaping laws read, at the current sample's depth. */
    Shared sampleShared() const;
    template <int32_t M> void shapeStage3As(float& left, float& right);
    void loadProfile();
    void controlTick(float target, float blockLink);
    void reevaluateMoving();
    int32_t stagesOn() const;
    void designOutputLowpass(Stage& s, bool immediate);

    Stage stages[3];
    StageChannelState channelStates[6]; // stage k: left 2k, right 2k + 1
    SmoothedBiquad splitHighPassFilter, splitLowPassFilter;
    SmoothedBiquad preLowShelf, preHighShelf, postHighShelf, postLowShelf, diodeHighPass;

    int32_t tickPeriod = 32;
    int32_t tickCountdown = 1;
    float tickCoefficient = 0.0f;
    float gainSmoothing = 0.0f;
    float depthRampRate = 0.0f;
    float depthOffset = 1.0f;
    float depthTarget = 0.0f;
    float varyAmount = 0.0f;
    float varyFactor = 1.0f;
    int32_t varyCountdown = 1;
    float variedDepthTarget = 0.0f;
    float controlDepth = 0.0f;
    float sampleDepth = 0.0f;
    float linkPoint = 0.0f;
    float linkFactor = 1.0f;
    float diodeLowpassCoefficient = 0.0f;
    float dcCoefficient = 0.0f;
    float diodeHighpassCoefficient = 0.0f;
    float leak = 1.0f;
    float differentiatorCoefficient = 0.0f;
    float addLowpassCoefficient = 0.0f;
    float addLowpassGain = 0.0f;
    float outputGain = 1.0f;
    float mixAmount = 1.0f;
    float outputLowpassQ = 0.7f;
    float splitHighPassFrequency = 30.0f, splitHighPassTarget = 30.0f;
    float splitLowPassFrequency = 20000.0f, splitLowPassTarget = 20000.0f;
    float highPassBypass = 1.0f, highPassBypassTarget = 1.0f;
    float smoothCoefficient = 1.0f, smoothCoefficientTarget = 1.0f;
    bool sineStereo = false;
    bool oversample = true;
    bool oversampleAllowed = true;
    bool oversampleActive = false;
    int32_t currentModel = 0;
    int32_t requestedModel = 0;
    int32_t fadeState = 0;
    int32_t fadeCountdown = 0;
    float fadeRate = 0.0f;
    float fadeStep = 0.0f;
    float fadeGain = 1.0f;
    bool highShelvesDirty = false;
    bool lowShelvesDirty = false;
    bool gainsDirty = false;
    bool kneesDirty = false;
    bool writeLatch = false;

    // Shelf settings: pre low, post low, pre high, post high.
    float lowShelfFrequency[2] = {447.0f, 2000.0f};
    float lowShelfGainDb[2] = {};
    float lowShelfQ[2] = {0.5f, 0.27f};
    float highShelfFrequency[2] = {10000.0f, 10000.0f};
    float highShelfA[2] = {1.0f, 1.0f};
    float highShelfQ[2] = {0.27f, 0.27f};

    float dcState[3][2] = {};
    float diodeEnvelope[2] = {};
    float diodeEnvelopeCoefficient[2] = {};
    float diodeLowpass[2] = {};
    float diodeLowpassRate = 0.0f;
    float diodeHighpassState[2] = {};
    float depthLowpassState[2] = {};
    float smoothState[2] = {};
    float addState[2] = {};
    float previousStage3Input[2] = {};
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/foundation/vqParameterType.h"

#include <cstdint>

namespace Duzar::Ruzave
{
class TarnStreamManager;

/** Linear gain shown in decibels: −100 … 0 dB, "%+.1f", "-Inf" below the minimum. The send
    levels of a patch use it. */
class vqParameterTypeLin_dB : public vqParameterTypedB
{
public:
    vqParameterTypeLin_dB();
    float normalisedToValue(float x) const override;
    float textToNormalised(const char* text, float current) const override;
};

/** The shared type objects of the send-and-output stage, built when the library loads. */
struct SendAndOutputTypes
{
    /** "None|Out 1|…|Out 32": the patch's own output-bus parameter. */
    static const vqParameterTypeString& outputBusNone();
    /** "Patch|Out 1|…|Out 32": how the stage maps its output-bus value to a bus. */
    static const vqParameterTypeString& outputBusPatch();
    static const vqParameterTypeLin_dB& sendLevel();
};

/** The channel strip at the end of a patch's signal path: adds the rendered channels, with
    volume and constant-power pan, into the chosen output bus, and through four sends (on or off,
    before or after the volume) into the send buses. Every gain change is ramped per sample. One
    thread (the patch's) drives it; processing never allocates. */
class TarnSendAndOutput
{
public:
    static constexpr int32_t sendCount = 4;
    static constexpr int32_t maxChannels = 8;
    static constexpr int32_t lockedToMain = -1;
    static constexpr float panScale = 1.4142137f;
    /** A ramping gain snaps to its target within this distance. */
    static constexpr float snapDistance = 0.0001f;

    enum Parameter : int32_t
    {
        volumeParameter = 0,
        panParameter = 1,
        outputBusParameter = 2,
        firstSendParameter = 3, ///< on, pre, level for each send in turn
        sendsEnabledParameter = 15,
        outputsEnabledParameter = 16,
        gainAParameter = 17,
        gainBParameter = 18,
    };

    TarnSendAndOutput();
    virtual ~TarnSendAndOutput() = default;

    /** outputFlag: the owner's flag, set whenever the stage has a destination; null for a
        patch's own stage. Current gains take their targets. */
    void setup(TarnStreamManager* streams, bool* outputFlag, float rampFactor);
    /** Indices above 18 (or below 0) are ignored; flags are on from 0.5. */
    void setParameter(int32_t index, float value);
    void updateGains();
    /** Recomputes one send's target (0 … 3); answers the gain before the on/enable test. */
    float computeSendGain(int32_t send);
    /** From now on the stage writes to the main output, whatever the output-bus parameter. */
    void lockOutputBus();
    /** Raises *peak to the largest magnitude among samples 2, 4, 8, … below frames. */
    static void measurePeak(const float* channel, int32_t frames, float* peak);
    /** Adds frames samples of n channels from offset into the buses; n above 8 counts as 8.
        destination: the table a part-level stage writes output 0 to, or null. */
    void process(const float* const* channels, int32_t frames, int32_t offset, int32_t n,
                 float* const* destination);

    float getTargetGain(int32_t position) const { return targetGains[position]; }
    float getCurrentGain(int32_t position) const { return currentGains[position]; }
    float getTargetSendGain(int32_t send) const { return targetSendGains[send]; }
    float getCurrentSendGain(int32_t send) const { return currentSendGains[send]; }
    int32_t getOutputBus() const { return outputBus; }

private:
    enum Gain : int32_t
    {
        leftGain = 0,
        centreGain = 1,
        rightGain = 2
    };

    static int32_t gainOfPosition(int32_t position);
    float postSendGain(int32_t send) const;
    float* const* destinationOf(int32_t n, float* const* destination);

    TarnStreamManager* streamManager = nullptr;
    bool* outputFlag = nullptr;
    bool sendsEnabled = true;
    bool outputsEnabled = true;
    bool mainIsDirect = false;
    bool sendOn[sendCount] = {};
    bool sendPre[sendCount] = {};
    float sendLevel[sendCount] = {};
    int32_t outputBus = 0;
    float volume = 1.0f;
    float pan = 0.5f;
    float gainA = 1.0f;
    float gainB = 1.0f;
    float rampFactor = 0.0f;
    float targetGains[3] = {1.0f, 1.0f, 1.0f};
    float targetSendGains[sendCount] = {};
    float currentGains[3] = {1.0f, 1.0f, 1.0f};
    float currentSendGains[sendCount] = {};
};
} // namespace Duzar::Ruzave

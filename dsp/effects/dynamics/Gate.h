#pragma once

#include "dsp/foundation/SetupRecords.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A stereo-linked gate with hold and a bipolar Range: positive values close the gate under the
    threshold, negative values duck the signal above it. An optional key filter (a two-pole
    low-pass, then the high band of an allpass crossover) shapes what opens it; Listen outputs
    that key instead of the gated audio. */
class Gate : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        threshold,
        attack,
        hold,
        release,
        range,
        highpass,
        lowpass,
        keyFilter,
    };
    static constexpr int64_t parameterCount = 8;

    enum KeyFilterMode : int32_t
    {
        keyFilterOut,
        keyFilterIn,
        keyFilterListen,
    };

    Gate(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Gate() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** Code 9: 2 when the gate opened in the last block, else 1 with a hold set, else 0. */
    const void* getProperty(uint32_t code, size_t* size) override;

    float getGain() const { return gain; }

    static const vqParameterDescriptor* parameterTable();

private:
    void gainStep(bool open, float openTarget);

    float gain = 0.0f;
    float thresholdLevel = 1.0f;
    float attackCoefficient = 1.0f;
    float releaseCoefficient = 1.0f;
    float openGain = 1.0f, smoothedOpenGain = 1.0f;
    float closedGain = 1.0f, smoothedClosedGain = 1.0f;
    int32_t holdSamples = 0;
    int32_t holdCounter = 0;
    int32_t gateState = 0;
    int32_t keyFilterMode = keyFilterOut;
    float keyLowpassCoefficient = 1.0f;
    /** Two states (a, b) per key channel. */
    float keyLowpass[2][2] = {};
    float keyHighpassFrequency = 0.0f;
    float appliedKeyHighpass = -1.0f;
    AllpassCrossover keyCrossover[2];
};
} // namespace Duzar::Ruzave

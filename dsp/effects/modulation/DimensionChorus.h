#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A short, slow two-tap chorus. The inputs' mono sum, high-passed at a few tens of hertz, goes
    into a 16.5 ms line; one triangle LFO bouncing between −1 and +1 moves the two taps in opposite
    directions around a base delay, the second a spread further behind. Each output is its dry
    input minus a scaled mix of the high-passed sum and the taps, one tap weighted by
    1 − 2 · Spread (both taps alike, one tap per side, or taps in opposition). A hidden mode
    processes a mono signal in place. */
class DimensionChorus : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        speed,
        depth,
        intensity,
        spread,
        mix,
        monoModeSwitch, ///< beyond the visible count
        visibleParameterCount = monoModeSwitch,
        parameterCount
    };

    DimensionChorus(vqDSP_Parent* parent, vqStreamInfo* info);
    ~DimensionChorus() override;

    /** Sizes and clears the line and the filter; every value starts on its target. */
    bool prepare(vqStreamInfo* info) override;
    /** In mono mode the input is channel 0 of the outputs: correct only in place. */
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* descriptors();

private:
    template <bool ramping>
    void processStereo(const float* inL, const float* inR, float* outL, float* outR, int64_t frames);
    template <bool ramping> void processMono(float* outL, float* outR, int64_t frames);
    /** One sample into the line: the high-passed input, then the write step. */
    float writeHighPassed(float input);
    /** The LFO's next position; true when the sweep turns after this sample's taps. */
    bool stepOscillator();
    /** The two taps at the current LFO position. */
    void readTaps(float& a, float& b) const;

    bool monoMode = false;
    float phase = 0.0f;
    /** Its sign is the sweep's direction. */
    float phaseIncrement = 0.0f;
    bool parametersChanged = false;

    BlockRamp baseDelaySamples;
    BlockRamp depthSamples;
    BlockRamp spreadSamples;
    BlockRamp wetAmount;
    BlockRamp spreadGain;

    float highPassCoefficient = 0.52925f;
    float previousInput = 0.0f;
    float highPassState = 0.0f;

    int32_t lineLength = 0;
    int32_t writeIndex = 0;
    std::unique_ptr<float[]> delayBuffer;
    int32_t bufferLength = 0;
    int32_t guardLength = 0;
};
} // namespace Duzar::Ruzave

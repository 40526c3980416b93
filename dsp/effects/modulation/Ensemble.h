#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/modulation/VoiceReadPosition.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A three-voice ensemble chorus. The summed input and a fixed share of the voices' own output go
    into one 50 ms line; each voice's delay follows one slow LFO at its own phase plus a faster
    ripple (Shimmer) at five, six or seven times its rate. The voice sum goes to both sides, the
    difference of two voices widens the image, and the dry signal joins under a fixed law. */
class Ensemble : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        rate,
        depth,
        delay,
        shimmer,
        width,
        mix,
        parameterCount
    };

    Ensemble(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Ensemble() override;

    /** Sizes and clears the line, restarts the LFO and the voices; the line then fills in
        through a fade. */
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* descriptors();

    static constexpr int32_t controlPeriod = 64;
    static constexpr int32_t voiceCount = 3;
    /** Share of the voice sum that returns into the line. */
    static constexpr float feedback = 0.2f;

private:
    template <bool ramping>
    void render(const float* inL, const float* inR, float* outL, float* outR, int64_t frames);
    void controlUpdate();

    bool parametersChanged = false;
    std::unique_ptr<float[]> delayBuffer;
    int32_t bufferLength = 0;
    int32_t guardLength = 0;
    int32_t controlCountdown = 0;
    /** Position of the newest sample, counting down. */
    int32_t writeIndex = 0;
    /** The highest write position; the one above it mirrors position 0. */
    int32_t lineLength = 0;
    VoiceReadPosition voices[voiceCount];

    /** Per control update, two units per period. */
    float phaseIncrement = 0.0f;
    float phase = 0.0f;

    BlockRamp dryGain;
    BlockRamp inputGain;
    BlockRamp widthAmount;
    float depthSamples = 0.0f, delaySamples = 0.0f, shimmerAmount = 0.0f;
    float depthTarget = 0.0f, delayTarget = 0.0f, shimmerTarget = 0.0f;
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/modulation/EmphasisFilter.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** The library's basic stereo chorus: both inputs summed into one 50 ms line, read by two taps
    (one per output) that a triangle or smoothed-triangle LFO sweeps with an adjustable phase
    offset between them. The taps feed back into the line, pass a treble lift and join the dry
    signal under a fixed dry/wet law. */
class Chorus : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        rate,
        depth,
        preDelay,
        feedback,
        lfoWave,
        lfoPhase,
        mix,
        parameterCount
    };

    Chorus(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Chorus() override;

    /** "lfo ": a float that is 1 while the left tap's sweep falls, else 0. */
    const void* getProperty(uint32_t code, size_t* size) override;
    /** Sizes and clears the line, restarts the LFO; the wet path then fades in. */
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* descriptors();

    static constexpr float emphasis = 1.46f;

private:
    template <bool ramping, bool sine>
    void render(const float* inL, const float* inR, float* outL, float* outR, int64_t frames);
    /** Starts the block ramp; true when the values move during this block. */
    bool startRamps();

    bool parametersChanged = false;
    std::unique_ptr<float[]> delayBuffer;
    int32_t delayLength = 0;
    int32_t guardLength = 0;
    int32_t wrapIndex = 0;
    int32_t writeIndex = 0;

    float phaseIncrement = 0.0f;
    bool sineShape = false;
    EmphasisFilter outputLeft;
    EmphasisFilter outputRight;

    BlockRamp dryGain;
    BlockRamp inputGain;
    BlockRamp depthSamples;
    BlockRamp preDelaySamples;
    BlockRamp feedbackGain;
    /** In half periods: 2 is a whole LFO period. */
    BlockRamp phaseOffset;

    float leftPhase = 0.0f;
    float phase = 0.0f;
    float lfoIndicator = 0.0f;
};
} // namespace Duzar::Ruzave

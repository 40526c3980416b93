#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** Widens or narrows a stereo signal in three bands: the difference signal is split at 280 Hz
    and 3600 Hz and each band scaled by its width, left and right are rebuilt, the right output may
    lag by up to 8 ms, and an output level and pan trim follow. The defaults reproduce the input. */
class StereoWidth : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        width,
        low,
        mid,
        high,
        delay,
        levelTrim,
        panTrim,
        parameterCount
    };

    StereoWidth(vqDSP_Parent* parent, vqStreamInfo* info);
    ~StereoWidth() override;

    /** Sizes the 10 ms right-channel line for the rate (a buffer of the same length is only
        cleared), clears the filters and puts every value on its target. */
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* descriptors();

private:
    enum Band
    {
        lowBand,
        midBand,
        highBand
    };

    template <bool moving>
    void render(const float* inL, const float* inR, float* outL, float* outR, int64_t frames);

    float lowPass280 = 0.0f;
    float coefficient280 = 0.0f;
    float lowPass3600 = 0.0f;
    float coefficient3600 = 0.0f;
    BlockRamp bandGains[3];
    BlockRamp leftTrim;
    BlockRamp rightTrim;

    std::unique_ptr<float[]> delayBuffer;
    int32_t delayLength = 0;
    int32_t guardCount = 0;
    int32_t writePosition = 0;
    int32_t wrapPosition = 0;
    float targetDelay = 0.0f;
    float currentDelay = 0.0f;
    bool parametersChanged = false;
};
} // namespace Duzar::Ruzave

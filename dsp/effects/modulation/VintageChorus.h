#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A one-voice chorus with rate, depth and mix (and a feedback amount that is not offered to the
    host). Both channels are summed into one 12 ms line behind a darkening filter chain; a single
    tap, swept by a softened triangle and read with four-point cubic interpolation, breathes
    slightly in level with the sweep, and the same wet signal joins both dry channels. */
class VintageChorus : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        rate,
        depth,
        mix,
        feedback, ///< hidden
    };
    static constexpr int64_t visibleParameters = 3;
    static constexpr int64_t totalParameters = 4;

    VintageChorus(vqDSP_Parent* parent, vqStreamInfo* info);
    ~VintageChorus() override;

    /** "lfo ": a float, 1 while the sweep falls (the second half of its cycle), else 0. */
    const void* getProperty(uint32_t code, size_t* size) override;
    /** Sizes and clears the line, clears the filters and the LFO, re-applies every parameter and
        puts every gain at its target (no fade-in). */
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** Rate acts at the next sample; Depth, Mix and Feedback glide block by block. */
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* parameterTable();

    float getDepthSamples() const { return depthSamples; }
    float getBaseDelaySamples() const { return baseDelaySamples; }
    float getDryGain() const { return dryGain[0]; }
    float getWetGain() const { return wetGain[0]; }
    float getFeedbackGain() const { return feedbackGain; }
    float getFilterCoefficient() const { return filterCoefficient; }
    int32_t getDelayLength() const { return delayLength; }
    /** The smoothed sweep, 0 … 1: the tap sits depth × this + base delay + 2 samples back. */
    float getSweep() const { return lfoSmoothed; }

private:
    /** Per-sample steps of the six glides for this block; false when none runs. */
    bool computeRamps(float steps[6]);

    bool parametersChanged = false;
    std::unique_ptr<float[]> delayBuffer;
    int32_t delayLength = 0;
    int32_t guardLength = 0;
    int32_t wrapIndex = 0;
    int32_t writeIndex = 0;
    float phase = 0.0f;
    float phaseIncrement = 0.0f;
    float lfoSmoothed = 0.0f;
    float lfoSmoothing = 0.0f;
    float baseDelaySamples = 0.0f;
    float depthSamples = 0.0f;
    float feedbackGain = 0.0f;
    float dryGain[2] = {};
    float wetGain[2] = {};
    float filterCoefficient = 0.0f;
    float lineStage1 = 0.0f;
    float lineStage2 = 0.0f;
    float lineBand = 0.0f;
    float lineLow = 0.0f;
    float dryGainTarget[2] = {};
    float wetGainTarget[2] = {};
    float feedbackGainTarget = 0.0f;
    float depthSamplesTarget = 0.0f;
    float lfoIndicator = 0.0f;
};
} // namespace Duzar::Ruzave

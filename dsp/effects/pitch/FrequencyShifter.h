#pragma once

#include "dsp/effects/pitch/QuadratureOscillator.h"
#include "dsp/foundation/SetupRecords.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** Moves every frequency of a stereo signal up or down by a fixed number of hertz (single
    sideband), in opposite directions on the two channels, or ring-modulates it, with feedback of
    the shifted signal and a dry/wet mix. A mode change fades the wet signal out, switches below
    1 % and fades back in. */
class FrequencyShifter : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        mode,
        freq,
        feedback,
        mix,
        parameterCount
    };

    enum Mode : int32_t
    {
        up,
        down,
        upAndDown,
        stereo
    };

    FrequencyShifter(vqDSP_Parent* parent, vqStreamInfo* info);
    ~FrequencyShifter() override;

    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* descriptors();

    int32_t getActiveMode() const { return activeMode; }
    int32_t getIncrement() const { return oscillator.increment; }
    float getMix() const { return mixCurrent; }

private:
    void clearWetState();
    void renderSingleSideband(const float* inL, const float* inR, float* outL, float* outR, int64_t frames,
                              float mixStep);
    void renderRing(const float* inL, const float* inR, float* outL, float* outR, int64_t frames,
                    float mixStep);

    int32_t requestedMode = 0;
    int32_t activeMode = 0;
    HilbertTransformer leftNetwork;
    HilbertTransformer rightNetwork;
    QuadratureOscillator oscillator;
    float feedbackTarget = 0.0f;
    float feedbackGain = 0.0f;
    float mixTarget = 1.0f;
    float mixCurrent = 1.0f;
    float lastLeft = 0.0f;
    float lastRight = 0.0f;
    float dcLeft = 0.0f;
    float dcRight = 0.0f;
    float dcCoefficient = 0.0f;
};
} // namespace Duzar::Ruzave

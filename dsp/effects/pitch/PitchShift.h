#pragma once

#include "dsp/foundation/OverlapFFT.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** Transposes a mono signal by up to an octave either way with a phase vocoder over 2048-point
    frames, four in flight: each bin's true frequency is estimated from its phase advance, its
    magnitude moved to the bin nearest the transposed frequency and resynthesised with running
    phases. Reads the left input, writes both outputs, lags by one frame. */
class PitchShift : public TarnEffect, public OverlapFFT
{
public:
    enum Parameter : int64_t
    {
        shift,
        parameterCount
    };

    static constexpr int32_t frameSize = 2048;
    static constexpr int32_t binCount = frameSize / 2;

    PitchShift(vqDSP_Parent* parent, vqStreamInfo* info);
    ~PitchShift() override;

    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* descriptors();

    float getRatio() const { return ratio; }
    float getTargetRatio() const { return targetRatio; }

protected:
    void processSpectrum(float* spectrum, int32_t n) override;

private:
    bool firstFrame = true;
    float targetRatio = 1.0f;
    float ratio = 1.0f;
    /** Per bin: magnitude, analysis phase of the last frame. */
    float analysis[binCount][2] = {};
    /** Per bin: true frequency in bins of the last frame, synthesis phase. */
    float frequencies[binCount][2] = {};
};
} // namespace Duzar::Ruzave

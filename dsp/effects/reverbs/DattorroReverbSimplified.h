#pragma once

#include "dsp/effects/reverbs/PlateReverbEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The plate reverb without its octave section: the shared plate network with eleven controls,
    a fixed wet level of 0.25 and a width factor of 1 − StereoWidth. */
class DattorroReverbSimplified : public PlateReverbEffect
{
public:
    enum Parameter : int64_t
    {
        preDelay,
        preLowCut,
        preHighCut,
        diffusion,
        decay,
        dampingLowCut,
        dampingHighCut,
        modulationSpeed,
        modulationAmount,
        stereoWidth,
        mix,
        parameterCount
    };

    static constexpr float wetLevel = 0.25f;

    DattorroReverbSimplified(vqDSP_Parent* parent, vqStreamInfo* info);
    ~DattorroReverbSimplified() override;

    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* descriptors();
};
} // namespace Duzar::Ruzave

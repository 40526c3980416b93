#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A two-in, two-out channel matrix: each input has its own level, its own position between the
    two outputs (a linear law: the centre gives each side half) and its own polarity towards each
    output. The defaults pass the signal through unchanged; gain changes glide block by block. */
class StereoPanTrim : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        levelLeft,
        panLeft,
        phaseLeftToLeft,
        phaseLeftToRight,
        levelRight,
        panRight,
        phaseRightToLeft,
        phaseRightToRight,
        parameterCount
    };

    StereoPanTrim(vqDSP_Parent* parent, vqStreamInfo* info);
    ~StereoPanTrim() override;

    /** Re-applies every parameter; the gains start on their targets, without a glide. */
    bool prepare(vqStreamInfo* info) override;
    /** Channels 0 and 1 from offset; inputs and outputs may be the same arrays. */
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* descriptors();

private:
    enum Gain
    {
        leftToLeft,
        leftToRight,
        rightToLeft,
        rightToRight
    };

    void updateTargets(int64_t index);

    BlockRamp gains[4];
    bool parametersChanged = false;
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/effects/common/SurroundChannels.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** Levels of a 5.1 signal with folds into the front pair: a level per channel, a width for the
    front pair and one for the rear pair, switches that fold the rear pair, the centre and the LFE
    into L and R, and an output gain. Every gain glides per block. Channels 0 L, 1 R, 2 Ls, 3 Rs,
    4 C, 5 LFE in and out; a null channel pointer is a silent input or an output left alone. */
class SurroundDownmix : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        levelL,
        levelR,
        widthLR,
        levelLs,
        levelRs,
        widthLsRs,
        downmixLsRs,
        levelC,
        downmixC,
        levelLFE,
        downmixLFE,
        output,
    };
    static constexpr int64_t parameterCount = 12;

    /** The eight gliding gains, in order. */
    enum Gain : int
    {
        gainL,
        gainR,
        gainFrontWidth,
        gainLs,
        gainRs,
        gainRearWidth,
        gainC,
        gainLfe,
    };

    SurroundDownmix(vqDSP_Parent* parent, vqStreamInfo* info);
    ~SurroundDownmix() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    float getGain(int which) const { return current[which & 7]; }
    float getTarget(int which) const { return targets[which & 7]; }
    bool isSmoothing() const { return smoothing; }

    static const vqParameterDescriptor* parameterTable();

private:
    void render(const float* const* in, float* const* out, int64_t count, const float* increments);

    bool smoothing = false;
    bool foldRear = false;
    bool foldCentre = false;
    bool foldLfe = false;
    float targets[8] = {};
    float current[8] = {};
    float outputFactor = 1.0f;
    SurroundChannels channels;
};
} // namespace Duzar::Ruzave

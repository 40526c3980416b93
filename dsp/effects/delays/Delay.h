#pragma once

#include "dsp/effects/delays/StereoDelayEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The library's plain stereo delay: up to four seconds per channel in "Mono", "Stereo" or
    "Cross" (ping-pong) routing, a time in milliseconds or in tempo divisions, a left/right
    time ratio, feedback through a high cut and a low cut, width on the delayed signal and a
    dry/wet mix. Every change crossfades the read positions and glides the gains. */
class Delay : public StereoDelayEffect
{
public:
    enum Parameter : int64_t
    {
        mode,
        sync,
        time,
        feedback,
        ratio,
        width,
        lowCut,
        highCut,
        mix,
    };
    static constexpr int64_t parameterCount = 9;

    Delay(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Delay() override;

    /** Sizes and clears the line, re-applies every parameter, lands every glide and fades the
        input in from silence. */
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* parameterTable();
    /** The seventeen divisions Time offers while synced. */
    static const vqParameterType* divisionType();
    static const vqParameterType* delayTimeType();

private:
    DelayEnvelope noEnvelope;
};
} // namespace Duzar::Ruzave

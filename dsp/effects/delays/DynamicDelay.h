#pragma once

#include "dsp/effects/delays/StereoDelayEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The stereo delay with ducking: an envelope follower on the dry input drives one gain curve
    on the feedback and one on the wet signal, each rising or falling with the input's level
    (by default the echoes duck while the input plays and swell back when it stops). With both
    curves at their centre it sounds exactly like Delay. */
class DynamicDelay : public StereoDelayEffect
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
        envFbk,
        envMix,
        envRate,
        mix,
    };
    static constexpr int64_t parameterCount = 12;

    DynamicDelay(vqDSP_Parent* parent, vqStreamInfo* info);
    ~DynamicDelay() override;

    /** "PTCC" leaves Sync (the time then follows the milliseconds law); other codes are not
        handled. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    /** Sizes and clears the line, re-applies every parameter, lands every glide, forgets the
        input level and fades the input in from silence. */
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* parameterTable();
    static const vqParameterType* divisionType();

private:
    /** slope and offset of one envelope curve for a control value. */
    static void envelopeCurve(float x, float& slope, float& offset);

    DelayEnvelope envelope;
};
} // namespace Duzar::Ruzave

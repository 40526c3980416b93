#pragma once

#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/effects/delays/DiffusingDelay.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A shorter diffused delay (up to about 1 s): the repeats run through a damping low-pass and
    four allpass diffusers inside the loop, the time is a tempo division or milliseconds, and
    the two taps pass a low cut, then pan and width, before the mix. A change of time or
    diffusion fades the wet signal out, empties the line and fades back in. */
class DiffusorDelayMKII : public DiffusingDelay
{
public:
    enum Parameter : int64_t
    {
        mix,
        delay,
        fdbk,
        hiDamp,
        diffusion,
        sync,
        loCut,
        pan,
        width,
    };
    static constexpr int64_t parameterCount = 9;
    /** The line holds 1.51 s; times are halved to about 1 s at most. */
    static constexpr float maximumTimeFactor = 1.51f;

    DiffusorDelayMKII(vqDSP_Parent* parent, vqStreamInfo* info);
    ~DiffusorDelayMKII() override;

    /** With a description, sizes and clears the line and re-applies every parameter; in any
        case puts the lengths and pan in force without a fade. */
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;
    /** Delay only: its type follows Sync. */
    bool isParameterDescriptorDynamic(int64_t index) const override { return index == delay; }
    /** Delay answers this instance's own descriptor: divisions while Sync is on, else ms. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    static const vqParameterDescriptor* parameterTable();
    static const vqParameterType* divisionType();
    static const vqParameterType* millisecondsType();

private:
    void updateDelayLengths() override;

    SwappableDescriptor delayDescriptor;
    bool syncOn = true;
    float lowCutCoefficient = 0.0f;
    float lowCutA = 0.0f, lowCutB = 0.0f;
    float widthValue = 1.0f;
    float panLeftTarget = 1.0f, panRightTarget = 1.0f, panLeft = 1.0f, panRight = 1.0f;
};
} // namespace Duzar::Ruzave

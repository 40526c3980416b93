#pragma once

#include "dsp/effects/delays/DiffusingDelay.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A tempo-synced delay whose repeats are smeared by four allpass diffusers inside the loop:
    the input summed to mono runs with the feedback through a damping low-pass and the
    diffusers into one line, tapped a little later than the division on the left and a little
    earlier on the right, the spread growing with Diffusion. A change of time or diffusion
    fades the wet signal out, empties the line and fades back in.

    It works in place on the output channels, which must hold the input when process() is
    called; the input pointers are not read. */
class DiffuserDelay : public DiffusingDelay
{
public:
    enum Parameter : int64_t
    {
        mix,
        delay,
        fdbk,
        hiDamp,
        diffusion,
    };
    static constexpr int64_t parameterCount = 5;
    /** The line holds 6.01 s; synced times are halved to about 4 s at most. */
    static constexpr float maximumTimeFactor = 6.01f;

    DiffuserDelay(vqDSP_Parent* parent, vqStreamInfo* info);
    ~DiffuserDelay() override;

    /** Without a description nothing happens; otherwise sizes and clears the line, re-applies
        every parameter and puts the lengths in force without a fade. */
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* parameterTable();
    static const vqParameterType* divisionType();

private:
    void updateDelayLengths() override;
};
} // namespace Duzar::Ruzave

#pragma once

#include <algorithm>
#include <cstdint>

namespace Duzar::Ruzave
{
/** The channel pointers of a surround block as the effects of the 5.1 tools see them. A host may
    pass a null pointer for a channel it does not have: a null input reads as silence and a null
    output is never written. Such a block is walked in stretches of at most scratchFrames, each
    with the missing inputs pointed at zeros and the missing outputs at scratch that is thrown
    away, so the signal loops need no test per sample. A block with every pointer present is one
    stretch. Held by its effect (not on the audio thread's stack), written only by that effect. */
class SurroundChannels
{
public:
    static constexpr int maxChannels = 6;
    static constexpr int64_t scratchFrames = 256;

    /** The frames one stretch may cover from a block of frames. */
    static int64_t stretchLength(const float* const* inputs, float* const* outputs, int channels,
                                 int64_t frames)
    {
        for (int c = 0; c < channels; ++c)
            if (inputs == nullptr || inputs[c] == nullptr || outputs[c] == nullptr)
                return std::min(frames, scratchFrames);
        return frames;
    }

    /** Points in and out at sample `at` of each channel (the block offset plus the stretch's
        start). outputs itself must not be null. */
    void point(const float* const* inputs, float* const* outputs, int channels, int64_t at)
    {
        for (int c = 0; c < channels; ++c)
        {
            in[c] = inputs != nullptr && inputs[c] != nullptr ? inputs[c] + at : zeros;
            out[c] = outputs[c] != nullptr ? outputs[c] + at : discard[c];
        }
    }

    const float* in[maxChannels] = {};
    float* out[maxChannels] = {};

private:
    float zeros[scratchFrames] = {};
    float discard[maxChannels][scratchFrames] = {};
};
} // namespace Duzar::Ruzave

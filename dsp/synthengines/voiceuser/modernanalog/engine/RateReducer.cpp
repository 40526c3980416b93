/*
 * Resamples a stereo stream from the internal rate to the host rate. For each block the caller
 * asks internalSamplesFor for a count, renders that many samples at left() and right(), then calls
 * read with the same count. Phase and index carry the read position from block to block.
 */
#include "dsp/synthengines/voiceuser/modernanalog/engine/RateReducer.h"

#include <algorithm>
#include <cstring>

namespace Duzar::Ruzave
{
RateReducer::RateReducer()
    : leftBuffer(std::make_unique<float[]>(capacity)), rightBuffer(std::make_unique<float[]>(capacity))
{
    reset();
}

void RateReducer::reset()
{
    phase = 0.0;
    index = 1;
    std::fill(leftBuffer.get(), leftBuffer.get() + history + 1, 0.0f);
    std::fill(rightBuffer.get(), rightBuffer.get() + history + 1, 0.0f);
}

// Steps copies of phase and index exactly as read does, so both agree down to rounding. After
// reset with ratio 0.5, four frames move c from 1 to 3, and 3 + 2 - 4 asks for one sample.
int32_t RateReducer::internalSamplesFor(int32_t hostFrames) const
{
    double p = phase;
    int32_t c = index;
    for (int32_t i = 0; i < hostFrames; ++i)
    {
        p += ratio;
        while (p >= 1.0)
        {
            p -= 1.0;
            ++c;
        }
    }
    // p3 of the last host sample is buffer position c + 2; history ends at position 4.
    return std::max(0, c + 2 - (history - 1));
}

void RateReducer::read(float* outLeft, float* outRight, int32_t hostFrames, int32_t rendered)
{
    const float* l = leftBuffer.get();
    const float* r = rightBuffer.get();
    for (int32_t i = 0; i < hostFrames; ++i)
    {
        phase += ratio;
        while (phase >= 1.0)
        {
            phase -= 1.0;
            ++index;
        }
        const float t = float(phase);
        const int32_t c = index;
        outLeft[i] += interpolate(l[c - 1], l[c], l[c + 1], l[c + 2], t);
        outRight[i] += interpolate(r[c - 1], r[c], r[c + 1], r[c + 2], t);
    }
    // The last five samples become the next block's history.
    std::memmove(leftBuffer.get(), leftBuffer.get() + rendered, sizeof(float) * history);
    std::memmove(rightBuffer.get(), rightBuffer.get() + rendered, sizeof(float) * history);
    // Follows the shift of the buffers; index ends at 1 or 2, so p0 to p3 start within the
    // history.
    index -= rendered;
}
} // namespace Duzar::Ruzave

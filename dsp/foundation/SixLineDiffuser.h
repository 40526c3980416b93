#pragma once

#include "dsp/foundation/SixStageSettings.h"

#include <cstdint>
#include <vector>

namespace Duzar::Ruzave
{
/** Six Schroeder allpass stages in series, each with its own delay line; one chain of the stereo
    reverb core, also used on its own by the delay with diffusion. The lines share one write
    position, which counts down. */
class SixLineDiffuser : public SixStageSettings<SixLineDiffuser>
{
public:
    SixLineDiffuser();
    SixLineDiffuser(const SixLineDiffuser&) = delete;
    SixLineDiffuser& operator=(const SixLineDiffuser&) = delete;

    /** Sizes every line for n samples (at least 1; reallocated only when the size changes, set-up
        time only) and zeroes it. */
    void setLength(int32_t n);
    /** setLength with the present length. */
    void reallocateAndClear();
    /** Drops the history. */
    void clear();

    /** A stage's delay: trunc(samples) + 1, at most lastIndex, 1 when trunc(samples) is negative. */
    void setDelay(int32_t stage, float samples) { delays[stage] = stageDelay(samples, lastIndex); }

    /** One sample through the six stages; getTap() then holds the output of stage 3. */
    float process(float x) { return run(x, 1.0f, false); }
    /** The same with the input and every delayed read scaled by level (a fade of the tail). */
    float processFaded(float x, float level) { return run(x, level, true); }

    float getTap() const { return tap; }
    int32_t getLength() const { return length; }
    int32_t getLastIndex() const { return lastIndex; }

private:
    float run(float x, float level, bool faded)
    {
        float u = (faded ? x * level : x) + denormalOffset;
        const int32_t w = writeIndex;
#pragma GCC unroll 6
        for (int32_t stage = 0; stage < 6; ++stage)
        {
            float* line = lines[stage];
            int32_t read = w + delays[stage];
            if (read > lastIndex) read -= length;
            const float delayed = faded ? level * line[read] : line[read];
            const float v = delayed - gains[stage] * u;
            line[w] = gains[stage] * v + u;
            u = v;
            if (stage == 2) tap = v;
        }
        writeIndex = w == 0 ? lastIndex : w - 1;
        return u;
    }

    float tap = 0.0f;
    float denormalOffset = 1e-18f;
    float* lines[6] = {};
    int32_t length = 1;
    int32_t lastIndex = 0;
    int32_t writeIndex = 0;
    std::vector<float> storage[6];
};
} // namespace Duzar::Ruzave

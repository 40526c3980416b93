#pragma once

#include "dsp/foundation/SixStageSettings.h"

#include <cstdint>
#include <vector>

namespace Duzar::Ruzave
{
/** Six allpass stages in series whose delayed reads all move by one shared, fractional offset
    (linear interpolation); one chain of the animated reverb core. The lines share one write
    position, which counts down. */
class AnimatedDiffuser : public SixStageSettings<AnimatedDiffuser>
{
public:
    AnimatedDiffuser();
    AnimatedDiffuser(const AnimatedDiffuser&) = delete;
    AnimatedDiffuser& operator=(const AnimatedDiffuser&) = delete;

    /** Sizes every line for n samples (at least 2; set-up time only) and zeroes it. The storage
        holds at least minimumStorage samples, so that chains of different lengths can share one
        write position. */
    void setLength(int32_t n, int32_t minimumStorage = 0);
    void reallocateAndClear();
    void clear();

    /** trunc(samples) + 1, at most lastIndex, 1 when trunc(samples) is negative. */
    void setDelay(int32_t stage, float samples);

    /** One sample through the six stages, every read offset samples further back (offset >= 0
        and no further than the line allows; larger offsets are held to that). */
    float processModulated(float x, float offset) { return run(x, offset, 1.0f, false); }
    /** The same with the input and every interpolated read scaled by level. */
    float processModulatedFaded(float x, float offset, float level) { return run(x, offset, level, true); }

    /** Output of stage 1 … 4 (index 0 … 3) at the last sample; stage 3 is the chain's tap. */
    float getStageOutput(int32_t stage) const { return stageOutputs[stage]; }
    float getTap() const { return stageOutputs[2]; }
    int32_t getLength() const { return length; }
    int32_t getLastIndex() const { return lastIndex; }
    /** The largest offset whose reads stay inside the line with the present delays. */
    float getOffsetLimit() const { return offsetLimit; }

private:
    friend class AnimatedReverbCore;
    void updateOffsetLimit();

    float run(float x, float offset, float level, bool faded)
    {
        offset = offset < offsetLimit ? offset : offsetLimit;
        offset = offset > 0.0f ? offset : 0.0f;
        const int32_t whole = static_cast<int32_t>(offset);
        const float fraction = offset - static_cast<float>(whole);
        const float newer = faded ? level * (1.0f - fraction) : 1.0f - fraction;
        const float older = faded ? level * fraction : fraction;
        float u = (faded ? x * level : x) + denormalOffset;
        const int32_t w = writeIndex;
        const int32_t base = w + whole;
#pragma GCC unroll 6
        for (int32_t stage = 0; stage < 6; ++stage)
        {
            float* line = lines[stage];
            const float gain = gains[stage];
            const int32_t read = (base + delays[stage]) & mask;
            // line[mask + 1] mirrors line[0], so the older neighbour needs no second wrap.
            const float delayed = line[read + 1] * older + line[read] * newer;
            const float v = delayed - gain * u;
            line[w] = gain * v + u;
            u = v;
            if (stage < 4) stageOutputs[stage] = v;
        }
        advance();
        return u;
    }

    void advance()
    {
        if (writeIndex == 0)
        {
            for (float* line : lines)
                line[mask + 1] = line[0];
        }
        writeIndex = (writeIndex - 1) & mask;
    }

    float stageOutputs[4] = {};
    float denormalOffset = 1e-18f;
    float* lines[6] = {};
    int32_t length = 2;
    int32_t lastIndex = 1;
    // The lines are a power of two long (at least length + 1), so reads wrap with a mask; a delay
    // of d samples reads the input of d samples ago whatever the physical size.
    int32_t mask = 3;
    int32_t writeIndex = 0;
    float offsetLimit = 0.0f;
    std::vector<float> storage[6];
};
} // namespace Duzar::Ruzave

#include "dsp/effects/common/FadeSwitchedEffect.h"

#include <algorithm>

namespace Duzar::Ruzave
{
void FadeSwitchedEffect::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                 int64_t* flags, int64_t offset)
{
    if (effect == nullptr || scratch == nullptr) return;
    if (targetOn == currentOn)
    {
        if (currentOn)
            effect->process(inputs, outputs, frames, flags, offset);
        else if (static_cast<const void*>(inputs) != static_cast<const void*>(outputs))
            for (int c = 0; c < 2; ++c)
                if (inputs[c] != outputs[c])
                    std::copy(inputs[c] + offset, inputs[c] + offset + frames, outputs[c] + offset);
        return;
    }
    fadeStep = targetOn ? fadeIncrement : -fadeIncrement;
    // The scratch pair holds one block: the child renders into it from its start, reading the
    // inputs from the offset on.
    const float* const shifted[2] = {inputs[0] + offset, inputs[1] + offset};
    effect->process(shifted, scratch, frames, flags, 0);
    for (int64_t i = 0; i < frames; ++i)
    {
        fade += fadeStep;
        if (fade > 1.0f)
        {
            fade = 1.0f;
            fadeStep = 0.0f;
            targetOn = currentOn = true;
        }
        else if (fade < 0.0f)
        {
            fade = 0.0f;
            fadeStep = 0.0f;
            targetOn = currentOn = false;
            // Restarts the child cleared; every child's prepare without stream information
            // allocates nothing.
            effect->prepare(nullptr);
        }
        for (int c = 0; c < 2; ++c)
        {
            const float x = inputs[c][offset + i];
            outputs[c][offset + i] = fade * scratch[c][i] + (1.0f - fade) * x;
        }
    }
}
} // namespace Duzar::Ruzave

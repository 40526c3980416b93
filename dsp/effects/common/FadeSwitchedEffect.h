#pragma once

#include "dsp/foundation/vqDSP.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** One switchable slot of a chain: runs its child while on, copies the input while off, and
    crossfades between the two over 20 ms when switched. A fade-out that ends restarts the child
    through its prepare without stream information. The owner sets the child and the scratch
    pair (block-size channels the child renders into while a fade runs); in its own prepare it
    puts currentOn at targetOn, the fade at 1 or 0, fadeStep at 0 and fadeIncrement at 50/rate. */
struct FadeSwitchedEffect
{
    vqDSP* effect = nullptr;
    float* const* scratch = nullptr;
    bool targetOn = false;
    bool currentOn = false;
    float fade = 0.0f;
    float fadeStep = 0.0f;
    float fadeIncrement = 0.0f;

    void process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                 int64_t offset);
};
} // namespace Duzar::Ruzave

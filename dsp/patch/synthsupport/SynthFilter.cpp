#include "dsp/patch/synthsupport/SynthFilter.h"

#include "dsp/foundation/detail/TangentWarp.h"

#include <algorithm>

namespace Duzar::Ruzave
{
void SynthFilter::prepare(float sampleRate)
{
    for (SynthFilterStage* stage : {&A, &B, &C, &D, &E, &F})
    {
        stage->prepare(sampleRate);
        stage->a0 = 1.0f;
        stage->gamma = 1.0f;
        stage->epsilon = 0.0f;
    }
    std::fill(slots, slots + slotCount, 0.0f);
    cutoff = -1.0f;
    resonance = -1.0f;
}

void SynthFilter::setState(float value)
{
    for (SynthFilterStage* stage : {&A, &B, &C, &D, &E, &F})
        stage->state = value;
}

bool SynthFilter::setCutoffResonance(float fc, float newResonance)
{
    if (fc == cutoff && newResonance == resonance) return false;
    cutoff = fc;
    resonance = newResonance;
    // Outside 0 ... 1 the loop gain K reaches the point where alpha0's denominator vanishes.
    const float r = newResonance > 0.0f ? std::min(newResonance, 1.0f) : 0.0f;
    K = 1.283f * r + 0.707f;
    inverseK = 1.0f / K;
    update();
    return true;
}

void SynthFilter::update()
{
    // fc as a fraction of a rate of 1: the warp's half period is then 0.5, and it holds fc within
    // 0 ... 0.49 (a NaN counts as 0).
    const float limited = cutoff > 0.0f ? cutoff : 0.0f;
    g = TangentWarp::gain(limited, 1.0f, 0.5f);
    G = g / (1.0f + g);
    alpha0 = 1.0f / (K * G * G + 1.0f - K * G);
    for (SynthFilterStage* stage : {&A, &B, &C, &D, &E, &F})
        stage->G = G;
    const float over = 1.0f / (1.0f + g);
    B.beta = (1.0f - G) * K * over;
    C.beta = -over;
    E.beta = -G * over;
    F.beta = over;
}
} // namespace Duzar::Ruzave

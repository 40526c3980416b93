#include "dsp/synthengines/voiceuser/modernanalog/SpecialOscillator.h"

namespace Duzar::Ruzave
{
namespace
{
float renderFormant(void* const* states, float*, float*, float frequency)
{
    return static_cast<FormantOscillator*>(states[SpecialOscillator::formant])->render(frequency);
}

float renderAdditive(void* const* states, float* left, float* right, float frequency)
{
    return static_cast<AdditiveOscillator*>(states[SpecialOscillator::additive])
        ->render(frequency, left, right);
}

float renderOrgan(void* const* states, float*, float*, float frequency)
{
    return static_cast<OrganOscillator*>(states[SpecialOscillator::organ])->render(frequency);
}

float renderTunedNoise(void* const* states, float* left, float* right, float frequency)
{
    return static_cast<TunedNoiseOscillator*>(states[SpecialOscillator::tunedNoise])
        ->render(frequency, left, right);
}

/** The models read semitone and ratio tables by their parameters, so a value outside 0 … 1 (or a
    NaN, which becomes 0) would read outside them. */
float unit(float x)
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}
} // namespace

float SpecialOscillator::renderSilence(void* const*, float* left, float* right, float)
{
    *left = 0.0f;
    *right = 0.0f;
    return 0.0f;
}

void SpecialOscillator::select(uint32_t newIndex, float sampleRate, float initialPhase)
{
    states[formant] = &formantModel;
    states[additive] = &additiveModel;
    states[organ] = &organModel;
    states[tunedNoise] = &tunedNoiseModel;
    index = newIndex;
    switch (newIndex)
    {
    case formant:
        formantModel.prepare(sampleRate, initialPhase);
        renderEntry = renderFormant;
        break;
    case additive:
        additiveModel.prepare(sampleRate);
        renderEntry = renderAdditive;
        break;
    case organ:
        organModel.prepare(sampleRate);
        renderEntry = renderOrgan;
        break;
    case tunedNoise:
        tunedNoiseModel.prepare(sampleRate);
        renderEntry = renderTunedNoise;
        break;
    default:
        if (newIndex < models) renderEntry = renderSilence;
        break;
    }
}

void SpecialOscillator::setParameters(bool restart, const float* p, float)
{
    const float p1 = unit(p[0]), p2 = unit(p[1]), p3 = unit(p[2]), p4 = unit(p[3]), p5 = unit(p[4]),
                p6 = unit(p[5]);
    switch (index)
    {
    case formant:
        formantModel.setParameters(restart, p1, p2, p3, p4, p5, p6);
        break;
    case additive:
        additiveModel.setParameters(restart, p1, p2, p3, p4, p5, p6);
        break;
    case organ:
        organModel.setParameters(restart, p1, p2, p3, p4, p5, p6);
        break;
    case tunedNoise:
        tunedNoiseModel.setParameters(restart, p1, p2, p3, p4, p5, p6);
        break;
    default:
        break;
    }
}
} // namespace Duzar::Ruzave

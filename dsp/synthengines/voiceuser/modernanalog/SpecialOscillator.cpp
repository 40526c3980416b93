/*
 * Routes one oscillator's calls to whichever model is selected. select prepares that model and
 * stores a plain function pointer, through which render reaches it without a switch for each
 * sample; setParameters switches on the stored index instead. Call select first, then
 * setParameters with restart, then render. The models keep separate states, apart from the two
 * poly shapes, which share one.
 */
#include "dsp/synthengines/voiceuser/modernanalog/SpecialOscillator.h"

namespace Duzar::Ruzave
{
namespace
{
// These entries share one signature so that a single pointer can hold any of them; each casts its
// slot back to the type that select stored there, so slot, cast and enumerator must agree. The
// entries for one-output models leave left and right unwritten, so a caller has to consult
// producesTwoOutputs before reading them.
float renderWaveshaper(void* const* states, float*, float*, float frequency)
{
    return static_cast<WaveshaperOscillator*>(states[SpecialOscillator::waveshaper])->render(frequency);
}

float renderThreeOpFm(void* const* states, float*, float*, float frequency)
{
    return static_cast<ThreeOpFmOscillator*>(states[SpecialOscillator::threeOpFm])->render(frequency);
}

float renderPhysical(void* const* states, float*, float*, float frequency)
{
    return static_cast<PhysicalOscillator*>(states[SpecialOscillator::physical])->render(frequency);
}

float renderElectric(void* const* states, float*, float*, float frequency)
{
    return static_cast<ElectricOscillator*>(states[SpecialOscillator::electric])->render(frequency);
}

float renderFeedback(void* const* states, float*, float*, float frequency)
{
    return static_cast<FeedbackOscillator*>(states[SpecialOscillator::feedback])->render(frequency);
}

float renderFormant(void* const* states, float*, float*, float frequency)
{
    return static_cast<FormantOscillator*>(states[SpecialOscillator::formant])->render(frequency);
}

float renderAdditive(void* const* states, float* left, float* right, float frequency)
{
    return static_cast<AdditiveOscillator*>(states[SpecialOscillator::additive])
        ->render(frequency, left, right);
}

float renderPolySaw(void* const* states, float* left, float* right, float frequency)
{
    return static_cast<PolyOscillator*>(states[SpecialOscillator::polySaw])
        ->renderSaw(frequency, left, right);
}

float renderPolySquare(void* const* states, float* left, float* right, float frequency)
{
    return static_cast<PolyOscillator*>(states[SpecialOscillator::polySquare])
        ->renderSquare(frequency, left, right);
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

// The entry in force before any select. It reads no state, since the slots are still null then,
// but it does write both sides, so left and right must be valid pointers.
float SpecialOscillator::renderSilence(void* const*, float* left, float* right, float)
{
    *left = 0.0f;
    *right = 0.0f;
    return 0.0f;
}

// Prepares the chosen model alone; the others keep whatever state they had. Adding a model takes
// an enumerator, a slot, an entry and a case in both switches.
void SpecialOscillator::select(uint32_t newIndex, float sampleRate, float initialPhase)
{
    // The slots point into this very object. A copied SpecialOscillator still holds the addresses
    // of its source, so it needs its own select before it renders.
    states[waveshaper] = &waveshaperModel;
    states[threeOpFm] = &threeOpFmModel;
    states[formant] = &formantModel;
    states[physical] = &physicalModel;
    states[electric] = &electricModel;
    states[feedback] = &feedbackModel;
    states[additive] = &additiveModel;
    // Going from one poly shape to the other prepares the same voices again, but their count and
    // phases change only with the next restart.
    states[polySaw] = states[polySquare] = &polyModel;
    states[organ] = &organModel;
    states[tunedNoise] = &tunedNoiseModel;
    index = newIndex;
    switch (newIndex)
    {
    case waveshaper:
        waveshaperModel.prepare(sampleRate, initialPhase);
        renderEntry = renderWaveshaper;
        break;
    case threeOpFm:
        threeOpFmModel.prepare(sampleRate, initialPhase);
        renderEntry = renderThreeOpFm;
        break;
    case physical:
        physicalModel.prepare(sampleRate);
        renderEntry = renderPhysical;
        break;
    case electric:
        electricModel.prepare(sampleRate);
        renderEntry = renderElectric;
        break;
    case feedback:
        feedbackModel.prepare(sampleRate, initialPhase);
        renderEntry = renderFeedback;
        break;
    case formant:
        formantModel.prepare(sampleRate, initialPhase);
        renderEntry = renderFormant;
        break;
    case additive:
        additiveModel.prepare(sampleRate);
        renderEntry = renderAdditive;
        break;
    case polySaw:
        polyModel.prepare(sampleRate);
        renderEntry = renderPolySaw;
        break;
    case polySquare:
        polyModel.prepare(sampleRate);
        renderEntry = renderPolySquare;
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
        // With an index past the last model the previous entry stays in force, while setParameters
        // finds no case and hands over nothing.
        if (newIndex < models) renderEntry = renderSilence;
        break;
    }
}

// Reads six values from p, so the array must hold at least that many. Before the first select the
// index equals models and the call has no effect.
void SpecialOscillator::setParameters(bool restart, const float* p, float startFrequency)
{
    const float p1 = unit(p[0]), p2 = unit(p[1]), p3 = unit(p[2]), p4 = unit(p[3]), p5 = unit(p[4]),
                p6 = unit(p[5]);
    switch (index)
    {
    case waveshaper:
        // Four models, this one, threeOpFm, physical and electric, also take the start frequency;
        // the others get the six values alone.
        waveshaperModel.setParameters(restart, p1, p2, p3, p4, p5, p6, startFrequency);
        break;
    case threeOpFm:
        threeOpFmModel.setParameters(restart, p1, p2, p3, p4, p5, p6, startFrequency);
        break;
    case physical:
        physicalModel.setParameters(restart, p1, p2, p3, p4, p5, p6, startFrequency);
        break;
    case electric:
        electricModel.setParameters(restart, p1, p2, p3, p4, p5, p6, startFrequency);
        break;
    case feedback:
        feedbackModel.setParameters(restart, p1, p2, p3, p4, p5, p6);
        break;
    case formant:
        formantModel.setParameters(restart, p1, p2, p3, p4, p5, p6);
        break;
    case additive:
        additiveModel.setParameters(restart, p1, p2, p3, p4, p5, p6);
        break;
    case polySaw:
        // The first argument bounds the voice count, giving 2 to 6 saws or 2 to 4 squares; the
        // third limits the random start phase of a square voice to below 0.5.
        polyModel.setParameters(6, restart, false, p1, p2, p3, p4, p5, p6);
        break;
    case polySquare:
        polyModel.setParameters(4, restart, true, p1, p2, p3, p4, p5, p6);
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

#pragma once

#include "dsp/synthengines/voiceuser/modernanalog/AdditiveOscillator.h"
#include "dsp/synthengines/voiceuser/modernanalog/ElectricOscillator.h"
#include "dsp/synthengines/voiceuser/modernanalog/FeedbackOscillator.h"
#include "dsp/synthengines/voiceuser/modernanalog/FormantOscillator.h"
#include "dsp/synthengines/voiceuser/modernanalog/OrganOscillator.h"
#include "dsp/synthengines/voiceuser/modernanalog/PhysicalOscillator.h"
#include "dsp/synthengines/voiceuser/modernanalog/PolyOscillator.h"
#include "dsp/synthengines/voiceuser/modernanalog/ThreeOpFmOscillator.h"
#include "dsp/synthengines/voiceuser/modernanalog/TunedNoiseOscillator.h"
#include "dsp/synthengines/voiceuser/modernanalog/WaveshaperOscillator.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The special models behind the oscillator shapes "Waveshaper" … "Tuned Noise" of one oscillator,
    each kept in its own state, and the dispatch of select, parameters and render to the model the
    shape chooses. */
class SpecialOscillator
{
public:
    enum Model : uint32_t
    {
        waveshaper = 0,
        threeOpFm = 1,
        formant = 2,
        polySaw = 3,
        polySquare = 4,
        physical = 5,
        electric = 6,
        feedback = 7,
        additive = 8,
        organ = 9,
        tunedNoise = 10,
        models = 11,
    };

    /** True for the models that write a left and a right sample of their own. */
    static bool producesTwoOutputs(uint32_t index)
    {
        return index == polySaw || index == polySquare || index == additive || index == tunedNoise;
    }

    /** True for the models whose parameter hand-over outside a restart only recomputes targets
        from the values, so that handing over the same values again changes nothing (the others
        also restart their update countdowns). */
    static bool repeatsChangeNothing(uint32_t index)
    {
        return index == threeOpFm || index == formant || index == polySaw || index == polySquare ||
               index == additive || index == organ || index == tunedNoise;
    }

    /** Prepares model index at rate (the phase for the models that start from one) and routes
        render to it. An index past the last model is stored and changes nothing else. */
    void select(uint32_t index, float sampleRate, float initialPhase);
    /** Hands P1 … P6, held to 0 … 1, and the start frequency (Hz) to the selected model. */
    void setParameters(bool restart, const float* p, float startFrequency);
    /** One sample of the selected model at F (Hz); two-output models also write left and right. */
    float render(float frequency, float* left, float* right)
    {
        return renderEntry(states, left, right, frequency);
    }

    uint32_t selected() const { return index; }

    WaveshaperOscillator waveshaperModel;
    ThreeOpFmOscillator threeOpFmModel;
    FormantOscillator formantModel;
    AdditiveOscillator additiveModel;
    PhysicalOscillator physicalModel;
    ElectricOscillator electricModel;
    FeedbackOscillator feedbackModel;
    OrganOscillator organModel;
    /** Shared by "Poly-Saw" and "Poly-Square". */
    PolyOscillator polyModel;
    TunedNoiseOscillator tunedNoiseModel;

private:
    using RenderEntry = float (*)(void* const* states, float* left, float* right, float frequency);
    static float renderSilence(void* const*, float* left, float* right, float);

    void* states[models] = {};
    uint32_t index = models;
    RenderEntry renderEntry = renderSilence;
};
} // namespace Duzar::Ruzave

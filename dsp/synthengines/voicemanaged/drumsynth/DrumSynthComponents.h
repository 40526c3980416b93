#pragma once

#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthKick.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthModal.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthNoise.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthResonator.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** What the hidden rows make of the ten components: one parameter block per component, handed to
    its model at the start of a hit, and the envelope values the voice itself runs (holds in
    seconds, per-sample decay factors, linear steps and table choices). Filled only by
    setParameter; a voice copies what it needs when a hit starts. */
struct DrumSynth::ComponentSettings
{
    KickParams kick;
    Kick9Params kick9;
    ModalParams modal[2];
    GrainNoiseParams grain[2];
    SampleLayerParams layer[3];
    ResonatorParams resonator;

    float kickHold = 0.0f;
    float kickDecay = 0.0f;
    float kick9Hold = 0.0f;
    float kick9Decay = 0.0f;
    /** The Kick 9 level holds until the note is released. */
    bool kick9Sustain = false;
    float modalHold[2] = {};
    float modalDecay[2] = {};
    float grainHold[2] = {};
    float grainDecay[2] = {};
    /** 0 noise, 1 open hi-hat, 2 ride; 3 … 5 have no band tables (the component stays silent). */
    int32_t grainSpectrum[2] = {};
    float layerHold[3] = {};
    float layerDecay[3] = {};
    float layerHoldDecay[3] = {};
    float layerLinearStep[3] = {};
    bool layerLinearDecay[3] = {};
    /** The cymbal sample 0 … 6. */
    int32_t layerSample[3] = {};
    /** Added to the resonator's envelope per sample while its gate is open (negative: a fall). */
    float resonatorLinearStep = 0.0f;
};
} // namespace Duzar::Ruzave

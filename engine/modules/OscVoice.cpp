/*
 * Turns a voice's parameters and its place in the layer into a pitch ratio, a glide offset, a
 * fade-in ramp and pan gains that a rendering subclass reads. A note start sets up the glide
 * first, then both pitch ratios, then the fade-in; after that each control tick moves the glide
 * one step. Changes to pitch only raise pitchChanged, and the frequency is worked out when the
 * voice is next asked to render. The last note is shared through the oscillator, and the offset of
 * a monophonic glide through the layer's play state.
 */
#include "engine/modules/OscVoice.h"

#include "engine/modules/LayerPlayState.h"
#include "engine/modules/ModuleOwner.h"
#include "engine/modules/OscSettings.h"
#include "framework/midi/TuningScale.h"
#include "framework/modules/QuietTickEpochs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Reru
{
namespace
{
/** Close to sin(pi x / 2) on 0..1, with the value 1 at x = 1. */
float fastQuarterSine(float x)
{
    const float x2 = x * x;
    return 0.5f * x * (3.1415927f - x2 * (1.2831855f - 0.14159274f * x2));
}
} // namespace

ReruOsc::OscVoice::OscVoice(ReruOsc* owner) : ReruPlugin::ReruVoice(owner), osc(owner)
{
    markUpdatesOnlyLinks();
    isOscillatorVoice = true;
}

// Only an oscillator's manager builds these voices.
ReruOsc::OscVoice::OscVoice(Vuvazi::InternalSynth* synth) : OscVoice(static_cast<ReruOsc*>(synth)) {}

ReruOsc::OscVoice::~OscVoice() = default;

LayerPlayState* ReruOsc::OscVoice::getLayerState() const
{
    return module->getLayerState();
}

LayerVoicePitch* ReruOsc::OscVoice::getParentPitch() const
{
    // A cast's answer depends on the object's address and dynamic type alone.
    const std::type_info* type = parentVoice != nullptr ? &typeid(*parentVoice) : nullptr;
    // A null result is kept as well, so a parent without the pitch interface is not cast again for
    // each question.
    if (parentVoice != parentPitchOf || type != parentPitchType)
    {
        parentPitchOf = parentVoice;
        parentPitchType = type;
        parentPitch = parentVoice != nullptr ? dynamic_cast<LayerVoicePitch*>(parentVoice) : nullptr;
    }
    return parentPitch;
}

void ReruOsc::OscVoice::controlUpdate()
{
    // The voice's update (final) is its links' alone: without links, or a linked voice to
    // update, there is nothing to do but the glide. The common tick, none of the three, is one
    // look at the three fields.
    if (controlUpdateDoesNothing()) return;
    if (links != nullptr || linkedVoice != nullptr) ReruPlugin::ReruVoice::controlUpdate();
    if (glide.remaining <= 0) return;
    --glide.remaining;
    // Worked out from the steps left instead of added up, so rounding does not build up and the
    // last tick lands exactly on end. From -12 with 4 steps of 3, the ticks give -9, -6, -3 and 0.
    glide.current = glide.end - static_cast<float>(glide.remaining) * glide.step;
    pitchChanged = true;
    shareGlideOffset();
}

void ReruOsc::OscVoice::shareGlideOffset()
{
    LayerPlayState* state = getLayerState();
    // A voice that is fading out must not overwrite the offset the layer's next voice glides on
    // from.
    if (state == nullptr || parentVoice == nullptr || parentVoice->isFadingOut() ||
        state->getVoicing().polyphony != 1)
        return;
    state->setSharedGlideOffset(glide.current);
}

std::int32_t ReruOsc::OscVoice::glideStepsFor(float semitones)
{
    const OscSettings& s = osc->getOscSettings();
    const float portamento = parameter(portamentoParameter);
    // Milliseconds: 0 turns the glide off, and any value above it starts from 1% of maxPortaTime.
    // A value of 1 with the default 400 ms at 48000 Hz is 19200 samples, or 300 ticks if a control
    // period is 64 samples.
    float time = portamento == 0.0f ? 0.0f : (portamento * 0.99f + 0.01f) * s.maxPortaTime;
    // At a fixed rate the time is that of one octave: 6 semitones take half of it, and a repeated
    // note takes none.
    if (s.fixedRatePortamento) time *= std::fabs(semitones) / 12.0f;
    const double steps = std::trunc(static_cast<double>(std::trunc(time)) * module->getSampleRate() * 0.001 *
                                    module->getInverseControlPeriod());
    // A NaN or absurd rate must not become an undefined conversion.
    if (!(steps > 0.0)) return 0;
    return steps < 2147483647.0 ? static_cast<std::int32_t>(steps) : 2147483647;
}

void ReruOsc::OscVoice::setupGlide(std::uint8_t newNote, bool force)
{
    LayerPlayState* state = getLayerState();
    const std::int32_t held = state != nullptr ? state->getHeldNoteCount() : 0;
    const bool legato = state != nullptr && state->getVoicing().portamentoIsLegato;
    // With legato portamento, a note played with no other held leaves the ramp as it is, unless
    // forced. Without a layer state the glide is set up in any case.
    if (!(held <= 1 && !force && legato))
    {
        const std::uint8_t last = osc->lastNote;
        // The offset is relative to the new note, so it starts where the last one was: 60 to 64
        // gives -4. A last note of 255 counts as no distance, like a repeated note.
        float distance =
            last == 255 || last == newNote ? 0.0f : static_cast<float>(last) - static_cast<float>(newNote);
        const std::int32_t steps = glideStepsFor(distance);
        const bool monophonic = state != nullptr && state->getVoicing().polyphony == 1;
        // What is left of the previous glide is added after the steps are counted, so it changes
        // the slope and not the length. If a glide to 60 was still 1 above it, going to 64 starts
        // at -4 + 1 = -3, the pitch then sounding. In a monophonic layer that remainder comes from
        // the shared offset, as another voice may have played it.
        distance += monophonic && state != nullptr ? state->getSharedGlideOffset() : glide.current;
        glideSteps = steps;
        glide.remaining = steps;
        // oscillatorTicksAreQuiet keeps its answer for as long as the epochs' sum stands; without
        // this count it could go on calling a gliding voice quiet.
        if (steps > 0) Vuvazi::QuietTickEpochs::bump(Vuvazi::QuietTickEpochs::glideStarted);
        glide.end = 0.0f;
        if (steps == 0)
        {
            glide.current = 0.0f;
            glide.step = 0.0f;
        }
        else
        {
            glide.current = distance;
            glide.step = -distance / static_cast<float>(steps);
        }
        pitchChanged = true;
    }
    // Recorded even when no glide was set up, so the next note starts from this one.
    osc->lastNote = newNote;
}

void ReruOsc::OscVoice::computePitch()
{
    const OscSettings& s = osc->getOscSettings();
    const auto span = static_cast<float>(s.transposeMax - s.transposeMin);
    // Rounded to whole semitones: with the default -12 to 12, a value of 0.5 gives 0 and 0.53
    // gives -12 + trunc(13.22) = 1.
    float semitones =
        static_cast<float>(s.transposeMin) + std::trunc(span * parameter(pitchParameter) + 0.5f);
    if (const ModuleOwner* owner = module->getModuleOwner()) semitones += owner->getTransposition();
    float fine = parameter(tuneParameter) - 0.5f;
    if (LayerVoicePitch* parent = getParentPitch())
    {
        // The layer's contribution depends on the sum so far, so the instrument's transposition
        // has to be in it already.
        semitones += parent->getTransposeContribution(semitones);
        fine += parent->getFineTuneContribution();
    }
    transposeRatio = Vuvazi::TuningScale::getDefault().intervalToRatio(semitones + fine);
    // Each of the two ratios is stored on its own, so a change of one needs no new calculation of
    // the other.
    pitchRatio = transposeRatio * pitchShiftRatio;
    pitchChanged = true;
}

void ReruOsc::OscVoice::updatePitch()
{
    const OscSettings& s = osc->getOscSettings();
    // Not rounded to semitones, unlike the transposition; the default range turns 0.75 into 24.
    float shift = static_cast<float>(s.pitchMin) +
                  static_cast<float>(s.pitchMax - s.pitchMin) * parameter(pitchShiftParameter);
    if (LayerVoicePitch* parent = getParentPitch()) shift += parent->getPitchShiftContribution();
    pitchShiftRatio = Vuvazi::TuningScale::getDefault().intervalToRatio(shift);
    pitchRatio = transposeRatio * pitchShiftRatio;
    pitchChanged = true;
}

void ReruOsc::OscVoice::markAllocated()
{
    // A new note may come from a parent made since in the place of the last one: getParentPitch
    // tells it by its type.
    starting = true;
    ReruPlugin::ReruVoice::markAllocated();
    starting = false;
}

void ReruOsc::OscVoice::setParameter(std::int32_t index, float value)
{
    switch (index)
    {
    case pitchParameter:
    case tuneParameter:
        computePitch();
        break;
    case pitchShiftParameter:
        updatePitch();
        break;
    case portamentoParameter:
    {
        // A glide under way keeps its course. At note start the note's own glide set-up follows:
        // retiming the previous note's offset here would hand it to the layer's shared offset
        // before the new note could glide on from it.
        if (starting || glideSteps != glide.remaining) break;
        // Only a glide that has not made its first tick, or one set up with no steps, gets here,
        // so current is the whole distance still to cover.
        const std::int32_t steps = glideStepsFor(glide.current);
        glideSteps = steps;
        if (steps > 0)
        {
            glide.remaining = steps;
            Vuvazi::QuietTickEpochs::bump(Vuvazi::QuietTickEpochs::glideStarted);
            glide.end = 0.0f;
            glide.step = -glide.current / static_cast<float>(steps);
        }
        else
        {
            glide.remaining = 0;
            glide.current = 0.0f;
            glide.step = 0.0f;
        }
        pitchChanged = true;
        shareGlideOffset();
        break;
    }
    default:
        break;
    }
}

void ReruOsc::OscVoice::noteOn(std::int8_t newChannel, std::uint8_t newNote, std::uint8_t newVelocity)
{
    setupGlide(newNote, false);
    computePitch();
    updatePitch();
    const float t = parameter(fadeInParameter);
    // The cube gives short fades finer control: at 48000 Hz a value of 1 is 4800 samples (0.1 s)
    // and 0.5 is 600.
    const double samples = std::trunc(static_cast<double>(module->getSampleRate()) * t * t * t * 0.1);
    fadeIn.end = 1.0f;
    if (samples >= 1.0)
    {
        const auto count = samples < 2147483647.0 ? static_cast<std::int32_t>(samples) : 2147483647;
        fadeIn.current = 0.0f;
        fadeIn.remaining = count;
        fadeIn.length = count;
        fadeIn.inverseLength = 1.0f / static_cast<float>(count);
        fadeIn.step = fadeIn.inverseLength;
    }
    else
    {
        // Under one sample there is no ramp, and nextFadeInGain returns this 1 from the start.
        fadeIn.current = 1.0f;
        fadeIn.remaining = 0;
        fadeIn.step = 0.0f;
    }
    ReruPlugin::ReruVoice::noteOn(newChannel, newNote, newVelocity);
}

void ReruOsc::OscVoice::setNoteAndVelocity(std::uint8_t newNote, std::uint8_t newVelocity)
{
    setNoteAndVelocity(newNote, newVelocity, false);
}

void ReruOsc::OscVoice::setNoteAndVelocity(std::uint8_t newNote, std::uint8_t newVelocity, bool restored)
{
    const LayerPlayState* state = getLayerState();
    // A plain note change overrides the legato rule. A restored voice does so only if the layer
    // asks; otherwise setupGlide still glides unless portamento is legato and at most one note is
    // held.
    const bool force = restored ? state != nullptr && state->getVoicing().portamentoRestoredVoices : true;
    setupGlide(newNote, force);
    computePitch();
    updatePitch();
    ReruPlugin::ReruVoice::setNoteAndVelocity(newNote, newVelocity);
}

void ReruOsc::OscVoice::resetFade()
{
    ReruPlugin::ReruVoice::resetFade();
    const LayerPlayState* state = getLayerState();
    if (state != nullptr && state->getVoicing().portamentoRestoredVoices) setupGlide(note, true);
}

void ReruOsc::OscVoice::updatePanCache(float rawLevel, float rawPan, float gain)
{
    const float level = rawLevel * gain;
    const float pan = std::clamp(rawPan, 0.0f, 1.0f);
    // The raw values are stored, not the clamped pan, because computePanOf compares raw values; a
    // pan out of range would otherwise miss the cache every time. A centred pan gives about 0.707
    // of the level on each side.
    panCache = {rawLevel, rawPan, gain, fastQuarterSine(1.0f - pan) * level, fastQuarterSine(pan) * level};
}

float ReruOsc::OscVoice::getPitchOffset()
{
    LayerPlayState* state = getLayerState();
    return state != nullptr ? state->getPitchBendOffset(channel) : 0.0f;
}

float ReruOsc::OscVoice::getKeyTrackValue(float keyNote)
{
    const float low = parameter(keytrackLowParameter);
    const float high = parameter(keytrackHighParameter);
    // Low and high are fractions of 127: 0.25 and 0.75 turn note 60 into 31.75 + 30 = 61.75, and
    // equal values give every note the same pitch.
    return low * 127.0f + keyNote * (high - low);
}

} // namespace Reru

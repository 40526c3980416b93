#include "engine/layers/LayerVoice.h"

#include "engine/layers/LayerExclusiveZones.h"
#include "engine/layers/LayerGlobalOscParameters.h"
#include "engine/layers/LayerVoiceManager.h"
#include "engine/modules/OscVoice.h"
#include "engine/modules/ReruModulatorVoice.h"
#include "framework/dsp/VectorOps.h"
#include "framework/modules/ModulationLink.h"
#include "framework/modules/VoiceManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Reru
{
namespace
{
float roundHalfUp(float v)
{
    return static_cast<float>(std::trunc(static_cast<double>(v) + 32768.5) - 32768.0);
}
} // namespace

LayerVoice::LayerVoice(ReruLayer* layer)
    : MacroVoice<ReruPlugin::ReruVoice>(static_cast<ReruPlugin*>(layer)), layer(layer)
{
    computeDefaultFadeStep();
}

float LayerVoice::layerRate() const
{
    const float rate = layer->getSampleRate();
    return rate > 0.0f ? rate : 44100.0f;
}

void LayerVoice::computeDefaultFadeStep()
{
    defaultFadeStep = (1000.0f / layerRate()) * layer->layerSettings.stealVoiceFadeOutInverse;
}

void LayerVoice::markAllocated()
{
    ReruVoice::markAllocated();
    envelopeLevel = 0.0f;
    lastLeft = 0.0f;
    lastRight = 0.0f;
}

inline float LayerVoice::levelSourceValue() const
{
    if (levelSource.load(std::memory_order_relaxed) == nullptr || levelOutput == nullptr) return 1.0f;
    // An envelope stopped for an output that was not finite holds its note silent until its reset.
    const float level = levelOutput->getOutput(0);
    return std::isfinite(level) ? level : 0.0f;
}

void LayerVoice::noteOn(std::int8_t channel, std::uint8_t newNote, std::uint8_t newVelocity)
{
    const float x = modulations.size() > 2 ? modulations[2] : 0.0f;
    const float t = 0.1f * x * x * x;
    rampTarget = rampStep = rampLevel = 0.0f;
    rampRemaining = static_cast<std::int32_t>(layerRate() * t);
    rampTarget = 1.0f;
    if (rampRemaining > 0)
    {
        rampStep = (1.0f - rampLevel) / static_cast<float>(rampRemaining);
    }
    else
    {
        rampLevel = 1.0f;
        rampStep = 0.0f;
    }
    levelSource.store(nullptr, std::memory_order_relaxed);
    levelOutput = nullptr;
    levelTells = false;
    Vuvazi::IVoiceWithFadeout::noteOn(channel, newNote, newVelocity);
    startChildren(channel, newNote, newVelocity);

    ReruModulator* envelope = layer->getMainEnvelope();
    ReruPlugin::ReruVoice* source = nullptr;
    if (envelope != nullptr)
        for (auto* child : modulators)
            if (child->getModule() == envelope) source = child;
    // A modulator voice is a source of its own; another voice is asked.
    if (source == nullptr)
        levelOutput = nullptr;
    else if (source->isModulatorVoice)
        levelOutput = static_cast<ReruModulator::ModulatorVoice*>(source);
    else
        levelOutput = dynamic_cast<Vuvazi::ModulationSource*>(source);
    if (levelOutput == nullptr) source = nullptr;
    levelSource.store(source, std::memory_order_relaxed);
    if (source != nullptr)
    {
        // The note starts at the envelope's first value. What the envelope voice held before is
        // left from its previous note, or nothing on its first use: starting from it made the
        // first notes of a session glide up from 0 over their first control tick while reused
        // voices started at full level.
        levelOutput->computeOutput();
        envelopeLevel = levelOutput->getOutput(0);
        // From here the envelope's voice tells each change of what levelHeldAtOne reads of it.
        levelTells = source->isModulatorVoice &&
                     static_cast<ReruModulator::ModulatorVoice*>(source)->tellsParentOfLevel;
        levelTellsHeldAtOne = levelTells && envelopeLevel == 1.0f && !source->isFinished();
    }
    else
    {
        envelopeLevel = 1.0f;
    }

    if (static_cast<std::int32_t>(layer->layerSettings.exclusiveZone) != 0 && !oscillators.empty())
        if (const ModuleOwner* instrument = layer->getModuleOwner()) releaseExclusiveZone(*instrument, layer);
}

void LayerVoice::noteOff(std::int8_t channel, std::uint8_t releasedNote, std::uint8_t releaseVelocity)
{
    Vuvazi::IVoice::noteOff(channel, releasedNote, releaseVelocity);
    noteOffChildren(channel, releasedNote, releaseVelocity);
    if (levelSource.load(std::memory_order_relaxed) != nullptr) return;
    const float k = layer->layerSettings.noEnvFadeoutInverse;
    if (k == 0.0f) return;
    startFadeOut((1000.0f / layerRate()) * k);
}

void LayerVoice::startFadeOut(float step)
{
    if (owningManager != nullptr) owningManager->noteVoiceMayHaveFinished();
    const float x = envelopeLevel == 0.0f ? 0.0f : step;
    if (!layer->layerSettings.fastVoiceStealing)
    {
        Vuvazi::IVoiceWithFadeout::startFadeOut(x);
        return;
    }
    if (fadedOut) return;
    fadedOut = true;
    layer->addStealTail(lastLeft, lastRight, x);
}

void LayerVoice::restore()
{
    resetFade();
    for (auto* list : {&oscillatorVoices, &effectVoices, &modulatorVoices})
        for (auto* child : *list)
            child->resetFade();
    MacroVoice::restore();
    resetFade();
    const float k = layer->layerSettings.restoredVoiceFadeinInverse;
    if (k != 0.0f) startFadeIn((1000.0f / layerRate()) * k);
}

void LayerVoice::settingsChanged()
{
    computeDefaultFadeStep();
}

void LayerVoice::prepare()
{
    reprepare();
    computeDefaultFadeStep();
}

Vuvazi::IVoice* LayerVoice::findVoiceOfModule(std::int64_t serial)
{
    if (globalOscVoice != nullptr && globalOscVoice->getModule()->getSerialNumber() == serial)
        return globalOscVoice;
    if (Vuvazi::IVoice* child = findChildVoiceOfModule(serial)) return child;
    return MacroVoice::findVoiceOfModule(serial);
}

void LayerVoice::forgetChild(Vuvazi::IVoice* voice)
{
    if (voice == globalOscVoice) globalOscVoice = nullptr;
    if (voice == levelSource.load(std::memory_order_relaxed))
    {
        forgetLevelSource();
        levelOutput = nullptr;
        levelTells = false;
    }
    forgetOnlySource();
    // While the children are handed back the lists are being walked: they are emptied after.
    if (releasing) return;
    for (auto* list : {&oscillatorVoices, &effectVoices, &modulatorVoices})
        list->erase(std::remove(list->begin(), list->end(), voice), list->end());
}

void LayerVoice::childVoiceDestroyed(Vuvazi::IVoice* voice)
{
    forgetChild(voice);
    ReruVoice::childVoiceDestroyed(voice);
}

void LayerVoice::childVoiceDetached(Vuvazi::IVoice* voice)
{
    forgetChild(voice);
    ReruVoice::childVoiceDetached(voice);
}

void LayerVoice::reset()
{
    ReruVoice::reset();
    releaseChildren();
}

void LayerVoice::deferNoteOff(std::uint8_t releaseVelocity)
{
    ReruVoice::deferNoteOff(releaseVelocity);
    for (auto* list : {&oscillatorVoices, &effectVoices, &modulatorVoices})
        for (auto* child : *list)
            child->deferNoteOff(releaseVelocity);
}

namespace
{
// The children's modules ticked them earlier in the tick: a child found at rest then, with
// nothing moved since, is not read again.
__attribute__((always_inline)) inline void
updateChildrenAgainInTick(const std::vector<ReruPlugin::ReruVoice*>& children)
{
    for (ReruPlugin::ReruVoice* child : children)
        child->updateModulationsAgainInTick();
}

/** True when the update of every child would return at once: each updates nothing but its
    links, and has none or was found at rest earlier in the tick with nothing moved since. */
__attribute__((always_inline)) inline bool
childrenHaveNothingToUpdate(const std::vector<ReruPlugin::ReruVoice*>& children)
{
    for (const ReruPlugin::ReruVoice* child : children)
        if (!child->updateAgainInTickDoesNothing()) return false;
    return true;
}

/** The layer voice's tick proper: its children's updates, then its linked voice's tick. */
__attribute__((noinline)) void updateChildrenThenLinkedVoice(LayerVoice& voice)
{
    updateChildrenAgainInTick(voice.modulatorVoices);
    updateChildrenAgainInTick(voice.effectVoices);
    updateChildrenAgainInTick(voice.oscillatorVoices);
    if (voice.linkedVoice != nullptr) voice.linkedVoice->controlUpdate();
}
} // namespace

void LayerVoice::updateModulations()
{
    updateChildrenAgainInTick(modulatorVoices);
    updateChildrenAgainInTick(effectVoices);
    updateChildrenAgainInTick(oscillatorVoices);
}

namespace
{
/** True when the voice's update would do nothing: it has no linked voice, and its children have
    no links or were found at rest by their modules' ticks. That is found by a look at the
    children alone, without the frame of a walk that calls out. */
__attribute__((always_inline)) inline bool hasNothingToUpdate(const LayerVoice& voice)
{
    return voice.linkedVoice == nullptr && childrenHaveNothingToUpdate(voice.modulatorVoices) &&
           childrenHaveNothingToUpdate(voice.effectVoices) &&
           childrenHaveNothingToUpdate(voice.oscillatorVoices);
}

__attribute__((always_inline)) inline void controlUpdateOf(LayerVoice& voice)
{
    if (!hasNothingToUpdate(voice)) updateChildrenThenLinkedVoice(voice);
}
} // namespace

void LayerVoice::controlUpdate()
{
    controlUpdateOf(*this);
}

void LayerVoice::controlUpdateActiveVoices(Vuvazi::IVoiceManager& manager)
{
    // The count is taken once and each voice looked up in turn, as the module's walk does. The
    // list as it stands is read directly, as getActiveVoice reads it (null past its end): the
    // voices are visited up to the count taken or the list's end, whichever comes first, and the
    // list and its end are read again after a voice's update, which calls out.
    const std::int32_t count = manager.getNumActiveVoices();
    Vuvazi::IVoice* const* voices = manager.getActiveVoices();
    std::int64_t end = std::min<std::int64_t>(count, manager.activeVoiceCount());
    const auto visit = [&](std::int32_t i) __attribute__((always_inline))
    {
        auto* voice = static_cast<LayerVoice*>(voices[i]);
        if (voice == nullptr || hasNothingToUpdate(*voice)) return;
        updateChildrenThenLinkedVoice(*voice);
        voices = manager.getActiveVoices();
        end = std::min<std::int64_t>(count, manager.activeVoiceCount());
    };
    if (count < Vuvazi::IVoiceManager::prefetchingVoices)
    {
        for (std::int32_t i = 0; i < end; ++i)
            visit(i);
        return;
    }
    // The lines of the voices a few turns ahead that the look at a voice reads (its linked voice
    // and its lists of children) are asked for.
    constexpr std::int32_t ahead = 8;
    const auto voiceAt = [&](std::int32_t i) __attribute__((always_inline))
    {
        return i < end ? static_cast<const LayerVoice*>(voices[i]) : nullptr;
    };
    const auto prefetch = [&](std::int32_t i) __attribute__((always_inline))
    {
        if (const LayerVoice* voice = voiceAt(i))
        {
            __builtin_prefetch(&voice->linkedVoice);
            // The lists stand one after another: the first one's start and the last one's end.
            __builtin_prefetch(&voice->oscillatorVoices);
            __builtin_prefetch(reinterpret_cast<const char*>(&voice->modulatorVoices + 1) - 1);
        }
    };
    // The look at a voice reads its children's rest, two steps further down: the lists of children
    // of the voice halfway there, whose lines have mostly arrived, are asked for, and the
    // children of the voice two turns ahead, whose lists have.
    constexpr std::int32_t listsAhead = ahead / 2;
    constexpr std::int32_t childrenAhead = 2;
    const auto prefetchLists = [&](std::int32_t i) __attribute__((always_inline))
    {
        if (const LayerVoice* voice = voiceAt(i))
        {
            __builtin_prefetch(voice->modulatorVoices.data());
            __builtin_prefetch(voice->oscillatorVoices.data());
        }
    };
    const auto prefetchChildren = [&](std::int32_t i) __attribute__((always_inline))
    {
        const auto prefetchEach =
            [](const std::vector<ReruPlugin::ReruVoice*>& children) __attribute__((always_inline))
        {
            for (const ReruPlugin::ReruVoice* child : children)
                __builtin_prefetch(static_cast<const Vuvazi::ModulationTarget*>(child));
        };
        if (const LayerVoice* voice = voiceAt(i))
        {
            prefetchEach(voice->modulatorVoices);
            prefetchEach(voice->oscillatorVoices);
        }
    };
    for (std::int32_t i = 0; i < ahead; ++i)
        prefetch(i);
    for (std::int32_t i = 0; i < end; ++i)
    {
        prefetch(i + ahead);
        prefetchLists(i + listsAhead);
        prefetchChildren(i + childrenAhead);
        visit(i);
    }
}

void LayerVoice::pitchBend(std::int8_t channel, float value)
{
    for (auto* child : oscillatorVoices)
        child->pitchBend(channel, value);
}

void LayerVoice::reprepare()
{
    for (auto* list : {&oscillatorVoices, &effectVoices, &modulatorVoices})
        for (auto* child : *list)
            child->reprepare();
}

void LayerVoice::startChildren(std::int8_t channel, std::uint8_t newNote, std::uint8_t newVelocity)
{
    if (ReruLayer::LayerGlobalOscParameters* global = layer->getGlobalOscParameters())
        globalOscVoice = global->asModuleVoice(global->startLinkedVoice(newNote, newVelocity, channel, this));
    forgetOnlySource();
    MacroVoiceBase::startChildren(channel, newNote, newVelocity);
}

void LayerVoice::noteOffChildren(std::int8_t channel, std::uint8_t releasedNote, std::uint8_t releaseVelocity)
{
    MacroVoiceBase::noteOffChildren(channel, releasedNote, releaseVelocity);
    if (globalOscVoice != nullptr) globalOscVoice->noteOff(channel, releasedNote, releaseVelocity);
}

void LayerVoice::childLevelChanged(Vuvazi::IVoice* child, bool heldAtOne)
{
    if (child == levelSource.load(std::memory_order_relaxed)) levelTellsHeldAtOne = heldAtOne;
}

void LayerVoice::releaseChildren()
{
    forgetLevelSource();
    levelOutput = nullptr;
    levelTells = false;
    forgetOnlySource();
    releasing = true;
    MacroVoiceBase::releaseChildren();
    releasing = false;
    if (globalOscVoice != nullptr)
    {
        ReruPlugin::ReruVoice* global = globalOscVoice;
        globalOscVoice = nullptr;
        global->removeAllLinks();
        global->parentVoice = nullptr;
        global->remove();
    }
}

bool LayerVoice::render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    // Called outside the manager's own loop: a render may finish the voice.
    if (owningManager != nullptr) owningManager->noteVoiceMayHaveFinished();
    return renderInLoop(outputs, offset, frames, outputs[0] + offset, outputs[1] + offset);
}

ReruPlugin::ReruVoice* LayerVoice::onlySourceAsRead(std::int32_t frames) const
{
    if (fadedOut || !settledAtUnitGain() || frames <= 0 || oscillatorVoices.size() != 1 ||
        !effectVoices.empty() || !levelHeldAtOne())
        return nullptr;
    ReruPlugin::ReruVoice* source = oscillatorVoices.front();
    return source->rendersAsOnlySource && source->linkedVoice == nullptr ? source : nullptr;
}

bool LayerVoice::renderSettledSource(float** outputs, std::int32_t offset, std::int32_t frames)
{
    renderSourceAtUnitGain(outputs, offset, frames);
    return !oscillatorVoices.empty() && !fadedOut;
}

bool LayerVoice::renderAnyState(float** outputs, std::int32_t offset, std::int32_t frames)
{
    const float target = levelSourceValue();
    // An unchanged level needs no division: its step is the difference itself, zero of its sign.
    const float change = target - envelopeLevel;
    const float envelopeStep =
        frames > 0 ? (change == 0.0f ? change : change / static_cast<float>(frames)) : 0.0f;
    const bool settled = envelopeStep == 0.0f && rampRemaining == 0 && fadeStep == 0.0f;
    if (settled && rampLevel * envelopeLevel == 1.0f && oscillatorVoices.size() == 1 && effectVoices.empty())
        renderSourceAtUnitGain(outputs, offset, frames);
    else
        renderThroughMix(outputs, offset, frames, envelopeStep, layer->getChildBuffers());
    if (levelSource.load(std::memory_order_relaxed) != nullptr && levelOutput != nullptr &&
        levelSource.load(std::memory_order_relaxed)->isFinished() && std::fabs(envelopeStep) < 1e-7f)
        fadedOut = true;
    if (oscillatorVoices.empty()) return false;
    return !fadedOut;
}

__attribute__((always_inline)) inline void
LayerVoice::renderSourceAtUnitGain(float** outputs, std::int32_t offset, std::int32_t frames)
{
    // Adding the one source into the outputs is what adding its mix at gain 1 would do, sample
    // for sample, without clearing and reading a mix. The last frame is rendered into a zero, so
    // that the voice's own last sample is known for a steal's tail.
    lastLeft = lastRight = 0.0f;
    if (frames <= 0) return;
    float* const left = outputs[0] + offset;
    float* const right = outputs[1] + offset;
    ReruPlugin::ReruVoice* source = oscillatorVoices.front();
    bool kept = true;
    if (source->rendersAsOnlySource && source->linkedVoice == nullptr)
    {
        // The source takes the same steps itself, in one call.
        kept = source->renderAsOnlySource(left, right, frames, lastLeft, lastRight);
    }
    else
    {
        float* target[2] = {left, right};
        const float heldLeft = target[0][frames - 1];
        const float heldRight = target[1][frames - 1];
        target[0][frames - 1] = 0.0f;
        target[1][frames - 1] = 0.0f;
        // The one source, as addSoundSources would visit it.
        if (source->linkedVoice != nullptr)
            kept = addSoundSource(source, target, frames, layer->getChildBuffers());
        else
        {
            const bool ready = source->isOscillatorVoice
                                   ? static_cast<ReruOsc::OscVoice*>(source)->readyAsSource()
                                   : source->readyToRenderAsSource();
            kept = !ready || source->getModule()->isStoppedForNonFinite() ||
                   source->renderAndCheck(target, frames);
        }
        lastLeft = target[0][frames - 1];
        lastRight = target[1][frames - 1];
        target[0][frames - 1] = heldLeft + lastLeft;
        target[1][frames - 1] = heldRight + lastRight;
    }
    if (!kept)
    {
        oscillatorVoices.pop_back();
        forgetOnlySource();
        source->remove();
    }
}

void LayerVoice::renderThroughMix(float** outputs, std::int32_t offset, std::int32_t frames,
                                  float envelopeStep, MacroVoiceBase::ChildBuffers& buffers)
{
    float* mix[2] = {buffers.channels[0], buffers.channels[1]};
    float left = 0.0f;
    float right = 0.0f;
    std::int32_t done = 0;
    while (done < frames)
    {
        const std::int32_t n = std::min(frames - done, buffers.capacity);
        // The render drops the sources that end.
        forgetOnlySource();
        renderChildVoices(n, buffers);
        float* outLeft = outputs[0] + offset + done;
        float* outRight = outputs[1] + offset + done;
        if (envelopeStep == 0.0f && rampRemaining == 0 && fadeStep == 0.0f && !fadedOut)
        {
            // Settled: one gain for the whole piece.
            const float g = rampLevel * envelopeLevel;
            Vuvazi::Dsp::addScaled(outLeft, mix[0], g, n);
            Vuvazi::Dsp::addScaled(outRight, mix[1], g, n);
            left = mix[0][n - 1] * g;
            right = mix[1][n - 1] * g;
            done += n;
            continue;
        }
        for (std::int32_t s = 0; s < n; ++s)
        {
            envelopeLevel += envelopeStep;
            if (rampRemaining > 0)
            {
                --rampRemaining;
                rampLevel = rampTarget - static_cast<float>(rampRemaining) * rampStep;
            }
            float g = rampLevel * envelopeLevel;
            if (fadeStep != 0.0f)
                g *= nextFadeGain();
            else if (fadedOut)
                g = 0.0f; // the fade ended within this block: the rest is silent
            left = mix[0][s] * g;
            right = mix[1][s] * g;
            outLeft[s] += left;
            outRight[s] += right;
        }
        done += n;
    }
    lastLeft = left;
    lastRight = right;
}

float LayerVoice::globalValue(std::int32_t index) const
{
    if (globalOscVoice == nullptr) return 0.5f;
    const auto slot = static_cast<std::size_t>(index);
    return globalOscVoice->modulations.size() > slot ? globalOscVoice->modulations[slot] : 0.0f;
}

float LayerVoice::getGlobalTranspose() const
{
    const float v =
        (2.0f * globalValue(5) - 1.0f) * static_cast<float>(layer->layerSettings.globalTransposeRange);
    return layer->layerSettings.quantizeGlobalTranspose ? roundHalfUp(v) : v;
}

float LayerVoice::getGlobalPitchShift() const
{
    const float v =
        (2.0f * globalValue(7) - 1.0f) * static_cast<float>(layer->layerSettings.globalPitchShiftRange);
    return layer->layerSettings.quantizeGlobalPitch ? roundHalfUp(v) : v;
}

float LayerVoice::getGlobalFineTune() const
{
    const float x = globalValue(6);
    return layer->layerSettings.fineTuneRange50 ? x - 0.5f : 2.0f * x - 1.0f;
}

void LayerVoice::updateChildPitch()
{
    for (auto* child : oscillators)
        if (auto* osc = dynamic_cast<ReruOsc::OscVoice*>(child)) osc->pitchChanged = true;
}

void LayerVoice::recomputeChildPitch()
{
    for (auto* child : oscillators)
        if (auto* osc = dynamic_cast<ReruOsc::OscVoice*>(child)) osc->transposeChanged();
}

void LayerVoice::setPitchBend(float)
{
    // The oscillator voices read the layer's current bend when they recompute their pitch.
    for (auto* child : oscillators)
        if (auto* osc = dynamic_cast<ReruOsc::OscVoice*>(child)) osc->pitchChanged = true;
}
} // namespace Reru

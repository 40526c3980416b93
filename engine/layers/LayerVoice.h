#pragma once

#include "engine/layers/ReruLayer.h"
#include "engine/modules/LayerPlayState.h"
#include "engine/modules/MacroVoice.h"
#include "framework/modules/ModulationLink.h"
#include "framework/modules/QuietTickEpochs.h"

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <typeinfo>

namespace Reru
{
/** One note of a layer: it takes a voice of every per-note module of the layer at note start,
    renders them, and adds the result with the fade-in ramp, the main envelope's level and its
    own fade into the layer's outputs. */
class LayerVoice final : public MacroVoice<ReruPlugin::ReruVoice>, public LayerVoicePitch
{
public:
    explicit LayerVoice(ReruLayer* layer);
    explicit LayerVoice(Vuvazi::InternalSynth* synth) : LayerVoice(static_cast<ReruLayer*>(synth)) {}

    std::int32_t getNumChannels() override { return 2; }
    LayerPlayState* getLayerState() override { return layer; }
    bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
    /** render, as the manager's loop calls it, with the most common state told inline: settled at
        gain 1 without a main envelope or with one held at 1, with one source and no effects.
        The target level is then 1, so settled means a level of 1 already, and gain 1 a ramp at 1. A source
        that takes the steps itself is called from here. Left and right are the outputs from
        offset on. */
    bool renderInLoop(float** outputs, std::int32_t offset, std::int32_t frames, float* left, float* right)
    {
        ReruPlugin::ReruVoice* source = nullptr;
        if (!renderUnlessOnlySource(outputs, offset, frames, source)) return false;
        if (source == nullptr) return true;
        // renderSourceAtUnitGain's steps, which the source takes itself.
        lastLeft = lastRight = 0.0f;
        if (!source->renderAsOnlySource(left, right, frames, lastLeft, lastRight))
        {
            oscillatorVoices.pop_back();
            forgetOnlySource();
            source->remove();
        }
        return !oscillatorVoices.empty() && !fadedOut;
    }
    /** renderInLoop up to the source that would render itself: a voice in any other state is
        rendered (the answer tells whether it is kept); otherwise nothing is rendered, source is
        set and the answer is true. */
    __attribute__((always_inline)) bool renderUnlessOnlySource(float** outputs, std::int32_t offset,
                                                               std::int32_t frames,
                                                               ReruPlugin::ReruVoice*& source)
    {
        if (fadedOut) return false;
        if (!settledAtUnitGain() || frames <= 0 || !levelHeldAtOne())
            return renderAnyState(outputs, offset, frames);
        if (onlySourceHolds())
        {
            assert(onlySourceAsRead(frames) == onlySource);
            source = onlySource;
            return true;
        }
        if (oscillatorVoices.size() != 1 || !effectVoices.empty())
            return renderAnyState(outputs, offset, frames);
        ReruPlugin::ReruVoice* only = oscillatorVoices.front();
        if (!only->rendersAsOnlySource || only->linkedVoice != nullptr)
            return renderSettledSource(outputs, offset, frames);
        keepOnlySource(only);
        source = only;
        return true;
    }
    /** The source renderInLoop would hand the render to (settled at gain 1, its level held at 1,
        one source that renders as the only source, no linked voice, no effects), or null. */
    __attribute__((always_inline)) ReruPlugin::ReruVoice* onlySourceInLoop(std::int32_t frames)
    {
        if (fadedOut || !settledAtUnitGain() || frames <= 0 || !levelHeldAtOne()) return nullptr;
        if (onlySourceHolds())
        {
            assert(onlySourceAsRead(frames) == onlySource);
            return onlySource;
        }
        if (oscillatorVoices.size() != 1 || !effectVoices.empty()) return nullptr;
        ReruPlugin::ReruVoice* source = oscillatorVoices.front();
        if (!source->rendersAsOnlySource || source->linkedVoice != nullptr) return nullptr;
        keepOnlySource(source);
        return source;
    }
    /** onlySourceInLoop's answer as read from the children themselves, without what the voice
        keeps of them (which must give the same answer). */
    ReruPlugin::ReruVoice* onlySourceAsRead(std::int32_t frames) const;
    /** The module of the source onlySourceInLoop or renderUnlessOnlySource last answered. */
    const ReruPlugin* onlySourceModuleInLoop() const { return onlySourceModule; }
    /** renderInLoop's steps before the source renders, as a job of a run. */
    ReruPlugin::ReruVoice::OnlySourceJob startOnlySourceJob(ReruPlugin::ReruVoice* source)
    {
        lastLeft = lastRight = 0.0f;
        return {source, &lastLeft, &lastRight};
    }
    /** renderInLoop's steps after its source rendered and is to be dropped. */
    void dropOnlySource()
    {
        ReruPlugin::ReruVoice* source = oscillatorVoices.front();
        oscillatorVoices.pop_back();
        forgetOnlySource();
        source->remove();
    }
    void markAllocated() override;
    void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void noteOff(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void childVoiceDestroyed(Vuvazi::IVoice* voice) override;
    void childVoiceDetached(Vuvazi::IVoice* voice) override;
    /** Kept when the child is the main envelope's voice. */
    void childLevelChanged(Vuvazi::IVoice* child, bool heldAtOne) override;
    /** A step of 0 (or an envelope level of exactly 0) silences at once; with fast stealing the
        voice stops at once and hands its last samples to the layer's steal fade. */
    void startFadeOut(float step) override;
    void restore() override;
    void reset() override;
    void deferNoteOff(std::uint8_t releaseVelocity) override;
    void updateModulations() override;
    /** The module voice's update, with the layer's own update of its children called directly. */
    void controlUpdate() override;
    /** controlUpdate of each active voice of a manager that holds layer voices only, in order,
        as the module's tick visits them. */
    static void controlUpdateActiveVoices(Vuvazi::IVoiceManager& manager);
    void pitchBend(std::int8_t channel, float value) override;
    void reprepare() override;
    void settingsChanged() override;
    void prepare() override;
    Vuvazi::IVoice* findVoiceOfModule(std::int64_t serial) override;

    void startChildren(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void noteOffChildren(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void releaseChildren() override;
    OscsStack* getOscillatorsRack() override { return &layer->oscillators; }
    EffectsStack* getEffectsRack() override { return &layer->voiceEffects; }
    ModulatorsStack* getModulatorsRack() override { return &layer->polyModulators; }

    /** Global transpose, pitch shift and fine tune in semitones, from the global oscillator voice. */
    float getGlobalTranspose() const;
    float getGlobalPitchShift() const;
    float getGlobalFineTune() const;
    float getTransposeContribution(float semitones) override { return getGlobalTranspose(); }
    float getFineTuneContribution() override { return getGlobalFineTune(); }
    float getPitchShiftContribution() override { return getGlobalPitchShift(); }
    /** The oscillator voices recompute their pitch state from their parameters. */
    void updateChildPitch();
    void recomputeChildPitch();
    void setPitchBend(float semitones);
    void forgetLevelSource() { levelSource.store(nullptr, std::memory_order_relaxed); }
    ReruLayer* getLayer() const { return layer; }
    /** The voice as a layer voice, null when it is none: dynamic_cast's answer, told by the
        voice's type alone since nothing derives from this class. */
    static LayerVoice* of(Vuvazi::IVoice* voice)
    {
        return voice != nullptr && typeid(*voice) == typeid(LayerVoice) ? static_cast<LayerVoice*>(voice)
                                                                        : nullptr;
    }
    /** The manager whose pool holds the voice (null for a voice made outside one): told of a
        fade-out, which may finish the voice outside a render. */
    ReruLayer::LayerVoiceManager* owningManager = nullptr;

    // What the render walk reads of a settled voice stands in one line, from levelOutput to
    // onlySourceLinks.
    Vuvazi::ModulationSource* levelOutput = nullptr;
    std::atomic<ReruPlugin::ReruVoice*> levelSource{nullptr};
    /** Set while the main envelope's voice tells the voice of its level (tellsParentOfLevel);
        levelTellsHeldAtOne is then what it told last. */
    bool levelTells = false;
    bool levelTellsHeldAtOne = false;
    float rampLevel = 0.0f;
    std::int32_t rampRemaining = 0;
    float envelopeLevel = 0.0f;
    float lastLeft = 0.0f;
    float lastRight = 0.0f;
    /** The one sound source, kept so that the render walk need not read the list of sources or
        the source's flags: set only while the voice has that source alone and no effects, the
        source renders as an only source and had no linked voice when the count of linked voices
        started was onlySourceLinks (a linked voice is started nowhere else than where that count
        goes up). Null when not known; then the lists are read. */
    ReruPlugin::ReruVoice* onlySource = nullptr;
    const ReruPlugin* onlySourceModule = nullptr;
    std::uint64_t onlySourceLinks = 0;
    ReruPlugin::ReruVoice* globalOscVoice = nullptr;
    float rampTarget = 0.0f;
    float rampStep = 0.0f;

private:
    /** The levels at exactly 1, no ramp left and a fade step of either zero: the four values in
        one test of their bits. */
    __attribute__((always_inline)) bool settledAtUnitGain() const
    {
        return ((bitsOf(envelopeLevel) ^ oneBits) | (bitsOf(rampLevel) ^ oneBits) | (bitsOf(fadeStep) << 1) |
                static_cast<std::uint32_t>(rampRemaining)) == 0;
    }
    /** True when onlySource is known and still the voice's only source as kept. */
    __attribute__((always_inline)) bool onlySourceHolds() const
    {
        return onlySource != nullptr &&
               onlySourceLinks == Vuvazi::QuietTickEpochs::count(Vuvazi::QuietTickEpochs::linkedVoiceStarted);
    }
    /** Keeps source, found the only source as the lists were read. */
    __attribute__((always_inline)) void keepOnlySource(ReruPlugin::ReruVoice* source)
    {
        onlySource = source;
        onlySourceModule = source->getModule();
        onlySourceLinks = Vuvazi::QuietTickEpochs::count(Vuvazi::QuietTickEpochs::linkedVoiceStarted);
    }
    /** Told after every change of the lists of children: what was kept is read again. */
    void forgetOnlySource() { onlySource = nullptr; }
    float globalValue(std::int32_t index) const;
    void forgetChild(Vuvazi::IVoice* voice);
    void computeDefaultFadeStep();
    float layerRate() const;
    /** The target level of the main envelope's voice, 1 without one. */
    float levelSourceValue() const;
    /** True when the level the voice moves to is 1 and its main envelope does not end it after
        this render: it has none, or the envelope's voice answers exactly 1 and has not finished
        (the source's render changes neither). */
    __attribute__((always_inline)) bool levelHeldAtOne() const
    {
        ReruPlugin::ReruVoice* level = levelSource.load(std::memory_order_relaxed);
        if (level == nullptr) return true;
        // An envelope voice that tells its level is not looked into: it has left the caches
        // since its tick.
        if (levelTells) return levelTellsHeldAtOne;
        return levelOutput != nullptr && levelOutput->getOutput(0) == 1.0f && !level->isFinished();
    }
    static constexpr std::uint32_t oneBits = 0x3f800000u;
    static std::uint32_t bitsOf(float value)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }
    /** render for every state of the voice. */
    __attribute__((noinline)) bool renderAnyState(float** outputs, std::int32_t offset, std::int32_t frames);
    /** renderInLoop's settled state with a source the voice visits itself. */
    __attribute__((noinline)) bool renderSettledSource(float** outputs, std::int32_t offset,
                                                       std::int32_t frames);
    /** A settled voice at gain 1 with one sound source and no effects: the source adds itself
        into the outputs. */
    void renderSourceAtUnitGain(float** outputs, std::int32_t offset, std::int32_t frames);
    /** The children into the voice's mix, then the mix into the outputs with the voice's gain. */
    __attribute__((noinline)) void renderThroughMix(float** outputs, std::int32_t offset, std::int32_t frames,
                                                    float envelopeStep,
                                                    MacroVoiceBase::ChildBuffers& buffers);

    ReruLayer* layer;
    bool releasing = false;
};
} // namespace Reru

#pragma once

#include "framework/modules/QuietTickEpochs.h"

#include <atomic>
#include <cstdint>

namespace Reru
{
class ModuleOwner;
class ModulatorsStack;
class ReruLayer;
class ReruModulator;
class ReruPlugin;

/** The settings of a layer its oscillator voices read as they glide: plain values, read in place
    without a call. */
struct LayerVoicing
{
    std::int64_t polyphony = 0;
    /** Voices brought back from a fade glide from the last note as new ones do. */
    bool portamentoRestoredVoices = false;
    /** A note that does not overlap the one before starts without a glide. */
    bool portamentoIsLegato = false;
};

/** What the sound sources and modulators of a layer read and write of the layer they play in.
    The layer implements it and hands it to each module it places; a module without a layer reads
    no notes, no bend, no shared glide and no main envelope. */
class LayerPlayState
{
public:
    virtual ~LayerPlayState() = default;

    /** The layer's voicing settings, read in place. */
    const LayerVoicing& getVoicing() const { return *voicing; }
    /** The layer's own rack of modulators. */
    ModulatorsStack& getModulatorsRack() const { return *modulatorsRack; }
    /** The instrument the layer plays in, or null. */
    ModuleOwner* getLayerOwner() const { return layerOwner; }

    /** Notes held now (note-on adds one, note-off takes one away). */
    virtual std::int32_t getHeldNoteCount() const = 0;
    /** The glide offset (semitones) a monophonic layer hands from one voice to the next. */
    virtual float getSharedGlideOffset() const = 0;
    virtual void setSharedGlideOffset(float semitones) = 0;
    /** The smoothed pitch-bend offset (semitones) of a MIDI channel. */
    virtual float getPitchBendOffset(std::int32_t channel) const = 0;
    virtual bool hasMainEnvelope() const = 0;
    /** Takes the modulator as main envelope and announces it. */
    virtual void adoptMainEnvelope(ReruModulator* modulator) = 0;
    /** The layer as the module it is (its uid, its instrument, the copies of its modules). */
    virtual ReruPlugin& getLayerModule() = 0;
    /** True for a layer cloned from another. */
    virtual bool isClone() const = 0;

    /** Set by every parameter write of the layer or of a module in it; cleared by its control tick. */
    void markParameterSet()
    {
        parameterSetSinceControl.store(true);
        Vuvazi::QuietTickEpochs::bump(Vuvazi::QuietTickEpochs::parameterWritten);
    }
    bool wasParameterSet() const { return parameterSetSinceControl.load(); }

protected:
    /** Set once by the layer as it is built; both stay the layer's and outlive this. */
    void setLayerParts(const LayerVoicing& settings, ModulatorsStack& modulators)
    {
        voicing = &settings;
        modulatorsRack = &modulators;
    }
    /** Kept by the layer as it moves to an instrument. */
    void setLayerOwner(ModuleOwner* instrument) { layerOwner = instrument; }

    std::atomic<bool> parameterSetSinceControl{false};

private:
    const LayerVoicing* voicing = nullptr;
    ModulatorsStack* modulatorsRack = nullptr;
    ModuleOwner* layerOwner = nullptr;
};

/** The layer as its modules see it (null for null). Defined beside the layer, its one
    implementation: a module holds its layer only as this and as an opaque handle it passes on. */
LayerPlayState* playStateOf(ReruLayer* layer);

/** What a sound-source voice reads of the layer voice that started it. */
class LayerVoicePitch
{
public:
    virtual ~LayerVoicePitch() = default;

    /** The layer's global transpose (semitones) to add to a voice transposed by semitones. */
    virtual float getTransposeContribution(float semitones) = 0;
    /** The layer's fine tune, in semitones. */
    virtual float getFineTuneContribution() = 0;
    /** The layer's pitch shift, in semitones. */
    virtual float getPitchShiftContribution() = 0;
};
} // namespace Reru

#pragma once

#include <cstdint>

namespace Reru
{
class ReruModulator;

/** What the sound sources and modulators of a layer read and write of the layer they play in.
    The layer implements it; a layer that does not is read as holding no notes, with no bend,
    no shared glide and no main envelope. */
class LayerPlayState
{
public:
    virtual ~LayerPlayState() = default;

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
};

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

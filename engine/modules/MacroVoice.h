#pragma once

#include "engine/modules/ReruVoice.h"
#include "framework/shell/OutputGuard.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Vuvazi
{
class IVoice;
} // namespace Vuvazi

namespace Reru
{
class EffectsStack;
class ModulatorsStack;
class LayerPlayState;
class OscsStack;

/** The part of a voice that owns child voices: one per module of its racks for each note. It
    starts them, links the modulator voices to their targets, updates their modulations each
    control tick, renders the sound sources and effects into one stereo mix, and hands the
    voices back when the note ends. The child voices belong to their modules' managers. */
class MacroVoiceBase
{
public:
    /** Mix left and right, then scratch left and right, each with room for capacity frames. */
    struct ChildBuffers
    {
        float* channels[4] = {nullptr, nullptr, nullptr, nullptr};
        std::int32_t capacity = 0;
    };

    MacroVoiceBase() = default;
    virtual ~MacroVoiceBase();
    MacroVoiceBase(const MacroVoiceBase&) = delete;
    MacroVoiceBase& operator=(const MacroVoiceBase&) = delete;

    /** The layer whose modulators, and whose instrument's modulators, feed this voice; null
        outside a layer. */
    virtual LayerPlayState* getLayerState() = 0;
    virtual EffectsStack* getEffectsRack() { return nullptr; }
    virtual OscsStack* getOscillatorsRack() { return nullptr; }
    virtual ModulatorsStack* getModulatorsRack() { return nullptr; }
    /** The uid of the module whose voice holds this base. */
    virtual std::string getModuleUid() = 0;
    /** Starts a voice in each eligible module of the racks and connects their links. */
    virtual void startChildVoices(std::int8_t channel, std::uint8_t note, std::uint8_t velocity,
                                  Vuvazi::IVoice* ownerVoice);
    /** Releases the sound sources and modulators; effect tails keep running. */
    virtual void noteOffChildVoices(std::int8_t channel, std::uint8_t note, std::uint8_t velocity);
    /** Unlinks and hands back every child voice started for this note; empties the lists. */
    virtual void releaseChildVoices();
    virtual void disconnectChildModulations();
    virtual void connectChildModulations();
    virtual bool isLayerFlagSet() { return false; }
    virtual Vuvazi::IVoice* findOwnVoiceOfModule(std::int64_t serialNumber) { return nullptr; }
    /** findOwnVoiceOfModule's voice when it belongs to the module of that serial number. */
    virtual Vuvazi::IVoice* findVoiceOfModule(std::int64_t serialNumber);

    /** Gives the lists room for their voices, so starting a note does not allocate. */
    void reserveChildLists(std::size_t oscillators, std::size_t effects, std::size_t modulators);
    /** Renders the sound sources into the mix (each through its feedback voice when it has one),
        then the effects in place; drops sound sources that finished. */
    void renderChildVoices(std::int32_t frames, ChildBuffers& buffers);
    /** Adds the sound sources' next frames into target, each through its feedback voice (a piece
        of the buffers' capacity at a time) when it has one, and drops those that finished. */
    void addSoundSources(float** target, std::int32_t frames, ChildBuffers& buffers);
    /** Adds one sound source's next frames into target as addSoundSources does; false when the
        source finished (or spoilt the frames with a sample that is not finite) and is to be
        dropped. A source not ready, or of a module stopped for such a sample, adds nothing. */
    bool addSoundSource(ReruPlugin::ReruVoice* voice, float** target, std::int32_t frames,
                        ChildBuffers& buffers)
    {
        if (!voice->readyToRenderAsSource() || voice->getModule()->isStoppedForNonFinite()) return true;
        if (voice->linkedVoice != nullptr) return addThroughFeedbackVoice(voice, target, frames, buffers);
        return addPlainSource(voice, target, frames);
    }
    /** Applies the links of every child voice; once per control tick. */
    void updateChildModulations();
    Vuvazi::IVoice* findChildVoiceOfModule(std::int64_t serialNumber);
    /** The voice a link to the module of that serial number reaches: findChildVoiceOfModule's,
        else findVoiceOfModule's, as a module voice (null when it is none). */
    ReruPlugin::ReruVoice* findLinkTarget(std::int64_t serialNumber);
    /** Links the modulator voice to its targets among this voice's children. */
    void connectVoiceModulations(ReruPlugin::ReruVoice* modulatorVoice);
    void connectModulationsOfModule(ReruPlugin* module);

    /** The voice that owns the children (the voice that holds this base). */
    virtual Vuvazi::IVoice* getOwnerVoice() { return nullptr; }
    /** startChildVoices with the owner voice. */
    virtual void startChildren(std::int8_t channel, std::uint8_t note, std::uint8_t velocity)
    {
        startChildVoices(channel, note, velocity, getOwnerVoice());
    }
    virtual void noteOffChildren(std::int8_t channel, std::uint8_t note, std::uint8_t velocity)
    {
        noteOffChildVoices(channel, note, velocity);
    }
    virtual void releaseChildren() { releaseChildVoices(); }
    /** Passes a note change on to the sound sources (restored: a voice brought back by legato
        or monophonic play, which glides only when the layer asks for it). */
    void changeChildNotes(std::uint8_t note, std::uint8_t velocity, bool restored);

    std::vector<ReruPlugin::ReruVoice*> oscillatorVoices;
    std::vector<ReruPlugin::ReruVoice*> effectVoices;
    std::vector<ReruPlugin::ReruVoice*> modulatorVoices;
    // The same lists under shorter names.
    std::vector<ReruPlugin::ReruVoice*>& oscillators = oscillatorVoices;
    std::vector<ReruPlugin::ReruVoice*>& effects = effectVoices;
    std::vector<ReruPlugin::ReruVoice*>& modulators = modulatorVoices;

protected:
    /** The source adds into what other sources wrote: a sample it spoils takes the whole block
        with it, which is silenced. The voice's own state holds the NaN, so its note ends here; the
        module's other voices are prepared again at the next tick. */
    static bool addPlainSource(ReruPlugin::ReruVoice* voice, float** target, std::int32_t frames)
    {
        return voice->renderAndCheck(target, frames);
    }
    /** A source with a linked voice: through it when it is a running feedback voice, else plain. */
    bool addThroughFeedbackVoice(ReruPlugin::ReruVoice* voice, float** target, std::int32_t frames,
                                 ChildBuffers& buffers);

    /** True for a voice this base may hand back: one started for its note, not the permanent
        voice of a module that runs one voice for every note. */
    bool ownsChildVoice(ReruPlugin::ReruVoice* voice) const;

    Vuvazi::IVoice* childOwner = nullptr;
};

/** A module voice of class V joined with the child voices of a macro voice. */
template <class V> class MacroVoice : public V, public MacroVoiceBase
{
public:
    using V::setNoteAndVelocity;
    using V::V;

    std::string getModuleUid() override { return this->getModule()->getUid(); }
    Vuvazi::IVoice* getOwnerVoice() override { return this; }
    /** This voice or its linked voice, else the base's own voice of the module. */
    Vuvazi::IVoice* findVoiceOfModule(std::int64_t serialNumber) override
    {
        if (Vuvazi::IVoice* found = V::findVoiceOfModule(serialNumber)) return found;
        return MacroVoiceBase::findVoiceOfModule(serialNumber);
    }
    /** Changes the note of this voice and of its sound sources. */
    virtual void setNoteAndVelocity(std::uint8_t newNote, std::uint8_t newVelocity, bool restored)
    {
        V::setNoteAndVelocity(newNote, newVelocity);
        changeChildNotes(newNote, newVelocity, restored);
    }
    /** A voice brought back: its sound sources take its note again as restored voices. */
    virtual void restore() { changeChildNotes(this->note, this->velocity, true); }
};
} // namespace Reru

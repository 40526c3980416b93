#pragma once

#include "engine/modules/ModulationLinkHost.h"
#include "engine/modules/NamedSignalRegistry.h"
#include "framework/midi/TuningScale.h"
#include "framework/modules/InternalPlugin.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Vuvazi
{
class LocalEvents;
class VoiceManagerGate;
template <class T> class InternalPluginRack;
} // namespace Vuvazi

namespace Reru
{
class ModulatorsStack;
class PluginEvents;
class ReruInstrument;
class ReruLayer;
class ReruPlugin;
class ReruProject;

/** What the modules of an instrument read of the instrument that owns them, beyond the links: the
    transposition and tuning every voice's pitch goes through, the instrument's modulators and named signals,
   the count that numbers duplicates and whether a state read edits the lists in place. The values are plain
   members the instrument writes and the modules and voices read without a call; what a module asks of the
   instrument on the message thread (its hub, registry and project, the pre-render list, a duplicate) goes
   through the calls below. The instrument is the one implementation, and each module keeps a pointer to it
   from its construction on, so that the modules never include the instrument. */
class ModuleOwner : public ModulationLinkHost
{
public:
    /** The scale every voice's pitch goes through. */
    const Vuvazi::TuningScale& getTuning() const { return tuning; }
    /** Output channel index of the block being rendered; null outside a render or past the last. */
    float* getCurrentOutputChannel(std::int64_t index) const
    {
        return currentOutputs != nullptr && index >= 0 && index < numOutputChannels ? currentOutputs[index]
                                                                                    : nullptr;
    }
    /** Semitones the instrument moves every oscillator voice by: its transpose and master fine tune. */
    float getTransposition() const { return transposeSemitones + masterFineTune; }
    /** The instrument's own rack of modulators, which feed the voices of every layer. */
    ModulatorsStack& getModulatorsRack() const { return *modulatorsRack; }
    /** The instrument's rack of layers. */
    const Vuvazi::InternalPluginRack<ReruLayer>& getLayersRack() const { return *layersRack; }

    /** The events hub every module of the instrument is built on, or null. */
    virtual Vuvazi::LocalEvents* getEventsHub() const = 0;
    /** The uid registry every module of the instrument enters. */
    virtual Vuvazi::InternalPlugin::NameRegistry* getModuleRegistry() = 0;
    virtual ReruProject* getProject() const = 0;
    virtual PluginEvents* getEvents() const = 0;
    /** Shared by every module of the instrument: the audio path holds it over a block. */
    virtual const std::shared_ptr<Vuvazi::VoiceManagerGate>& getVoiceManagerGate() const = 0;
    /** Enters a module placed in the instrument in the pre-render list when its type asks for it. */
    virtual void registerPreRenderModule(ReruPlugin* module) = 0;
    virtual void unregisterPreRenderModule(ReruPlugin* module) = 0;
    /** True while a full state read holds its modules' voice builds back until its end. */
    virtual bool defersVoiceBuilds() const = 0;
    /** A copy of a module of the instrument's own racks, or null. */
    virtual ReruPlugin* duplicateModule(ReruPlugin* module) = 0;
    /** Posts instrumentChanged to the message thread (forced: always through the queue). */
    virtual void notifyInstrumentChanged(std::int32_t forced) = 0;
    /** Called by a layer whose solo parameter changes state, before the value is stored. */
    virtual void setLayerParameter(ReruLayer* layer, bool solo, float value) = 0;

    float transposeSemitones = 0.0f;
    /** Semitones; written on the message thread, read by the oscillator voices. */
    std::atomic<float> masterFineTune{0.0f};
    /** Duplicates numbered so far: each copy's uids get the prefix "_" + number + "_". */
    std::atomic<std::int64_t> duplicateCount{0};
    /** True while the instrument reads a state with the audio thread kept out: its lists, and
        what its modules hold, are then edited in place instead of being replaced. */
    bool inPlaceListEdits = false;
    /** The named outputs and buses the instrument's routing modules link to. */
    NamedSignalRegistry namedSignals;
    Vuvazi::TuningScale tuning;
    /** The outputs of the block being rendered (set by the audio path for its block), and how
        many channels they hold: the description's "numOutputs" (2 by default). */
    float** currentOutputs = nullptr;
    std::int32_t numOutputChannels = 2;

protected:
    ~ModuleOwner() override = default;
    /** Set once by the instrument as it is built; the rack stays the instrument's. */
    void setModulatorsRack(ModulatorsStack& rack) { modulatorsRack = &rack; }
    void setLayersRack(const Vuvazi::InternalPluginRack<ReruLayer>& rack) { layersRack = &rack; }

private:
    ModulatorsStack* modulatorsRack = nullptr;
    const Vuvazi::InternalPluginRack<ReruLayer>* layersRack = nullptr;
};

/** The instrument as its modules see it (null for null). Defined beside the instrument, its one
    implementation: a module holds the instrument only as this and as an opaque handle it passes on,
    so that it never includes the instrument. */
ModuleOwner* moduleOwnerOf(ReruInstrument* instrument);
} // namespace Reru

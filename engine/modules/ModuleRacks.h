#pragma once

#include "engine/modules/InternalPluginRack.h"
#include "engine/modules/PluginFactory.h"
#include "engine/modules/ReruEffect.h"
#include "engine/modules/ReruMidiPlayer.h"
#include "engine/modules/ReruModulator.h"
#include "engine/modules/ReruOsc.h"
#include "engine/modules/ReruUtility.h"

#include <cstdint>
#include <string>

namespace Reru
{
class ReruInstrument;

/** A rack whose modules come from one family's factory, held by the instrument or by a module. */
template <class T> class FactoryRack : public Vuvazi::InternalPluginRack<T>
{
public:
    /** hub: the events hub that owns the instrument's modules, given by whoever holds the rack. */
    FactoryRack(Vuvazi::LocalEvents* hub, ReruInstrument* instrument, ReruPlugin* ownerModule)
        : Vuvazi::InternalPluginRack<T>(hub), ownerModule(ownerModule), instrument(instrument)
    {
    }

    /** Creates the module with the family's factory, starts it and sets its default processing
        level; null when the family has no type of the key. */
    T* makePlugin(const std::string& key, const std::string& uid) override
    {
        T* module = factory().createPlugin(key, instrument, uid);
        if (module == nullptr) return nullptr;
        module->start();
        module->setProcessingLevel(module->getDefaultProcessingLevel());
        return module;
    }

    ReruPlugin* ownerModule;
    ReruInstrument* instrument;

protected:
    virtual ModulePluginFactory<T>& factory() = 0;
};

class EffectsStack : public FactoryRack<ReruEffect>, public Collapsible
{
public:
    using FactoryRack::addPluginToFront;
    using FactoryRack::FactoryRack;

    /** Writes {"a": [module states]}. */
    void getState(picojson::value& state) override;
    /** Reads {"a": [...]} or a plain array (the older form); false and unchanged otherwise. */
    bool setState(picojson::value& state) override;
    /** Makes an effect of the key, names it after its type and puts it first; null when the key
        names no effect. */
    ReruEffect* addPluginToFront(const std::string& key, const std::string& uid);

protected:
    ModulePluginFactory<ReruEffect>& factory() override { return ::getEffectFactory(); }
};

class ModulatorsStack : public FactoryRack<ReruModulator>
{
public:
    using FactoryRack::FactoryRack;

protected:
    ModulePluginFactory<ReruModulator>& factory() override { return ::getModulatorFactory(); }
};

class OscsStack : public FactoryRack<ReruOsc>
{
public:
    using FactoryRack::FactoryRack;

protected:
    ModulePluginFactory<ReruOsc>& factory() override { return ::getOscFactory(); }
};

class ReruUtilitiesStack : public FactoryRack<ReruUtility>
{
public:
    using FactoryRack::FactoryRack;

protected:
    ModulePluginFactory<ReruUtility>& factory() override { return ::getUtilityFactory(); }
};

/** The chain of MIDI players: each player in turn may pass an event on or consume it. */
class ReruMidiPlayersStack : public FactoryRack<ReruMidiPlayer>
{
public:
    using FactoryRack::FactoryRack;

    /** Hands the event to the players from index first on until one consumes it; true when none
        did. hasPending, when given, tells whether a player from first on has events queued. */
    bool dispatchMidiEvent(VstMidiEvent* event, std::int32_t first, bool* hasPending);
    /** Takes the earliest queued event below limit (the front player wins a tie) and hands it
        to the later players; false when there is none or a later player consumed it. */
    bool nextScheduledEvent(VstMidiEvent& event, std::int32_t& index, std::int32_t limit);

protected:
    ModulePluginFactory<ReruMidiPlayer>& factory() override { return ::getMidiPlayerFactory(); }
};
} // namespace Reru

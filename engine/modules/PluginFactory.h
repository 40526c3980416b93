#pragma once

#include "engine/modules/GlobalFactory.h"
#include "engine/modules/ReruPluginInfo.h"

#include <picojson.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace Reru
{
class ReruInstrument;
class ReruOsc;
class ReruEffect;
class ReruModulator;
class ReruUtility;
class ReruMidiPlayer;

/** The five families of modules, each with its own factory. */
enum class ModuleKind
{
    osc,
    effect,
    modulator,
    utility,
    midiPlayer,
};

template <class Base>
using ModulePluginFactory = Vuvazi::GlobalPluginFactory<Base, const ReruPluginInfo*, std::string,
                                                        ReruInstrument*, const std::string&>;
template <class Base> using ModuleCreator = typename ModulePluginFactory<Base>::Registry::Creator;

using OscFactory = ModulePluginFactory<ReruOsc>;
using EffectFactory = ModulePluginFactory<ReruEffect>;
using ModulatorFactory = ModulePluginFactory<ReruModulator>;
using UtilityFactory = ModulePluginFactory<ReruUtility>;
using MidiPlayerFactory = ModulePluginFactory<ReruMidiPlayer>;

/** A creator: a new Module for the instrument under the uid (empty: a fresh timestamp uid). */
template <class Module, class Base> Base* makeModule(ReruInstrument* owner, const std::string& uid)
{
    return new Module(owner, uid);
}

/** The records of every module type of a family, in registration order. */
std::span<const ReruPluginInfo> getModuleTypeInfos(ModuleKind kind);
/** The record of the type key (any family, byte-wise comparison), or null. */
const ReruPluginInfo* findModuleTypeInfo(std::string_view key);

/** Enters the record of every module type into its family's factory, without a creator: each
    module folder's registration function gives its types theirs (see ModuleRegistration.h); a
    type without one makes nothing. */
void registerAllModuleTypes();

/** The process-wide object whose construction enters the records into the factories; it also
    answers whether a content's panels fit the module types of this build. */
class PluginFactory
{
public:
    PluginFactory();
    PluginFactory(const PluginFactory&) = delete;
    PluginFactory& operator=(const PluginFactory&) = delete;

    /** The singleton, created (and the records entered) on first use. */
    static PluginFactory& get();

    /** One integer member per registered type of the five families: its panel version. */
    picojson::value getPanelVersions() const;
    /** True when every member names a registered type whose panel version is at least the
        member's integer value (true for an empty object; false for anything not an object). */
    bool checkPanelVersions(const picojson::value& versions) const;
};
} // namespace Reru

/** The process-wide factory of each family, created on first use. */
Reru::OscFactory& getOscFactory();
Reru::EffectFactory& getEffectFactory();
Reru::ModulatorFactory& getModulatorFactory();
Reru::MidiPlayerFactory& getMidiPlayerFactory();
Reru::UtilityFactory& getUtilityFactory();

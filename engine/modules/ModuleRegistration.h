#pragma once

#include "engine/modules/PluginFactory.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace picojson
{
class value;
}

namespace Reru
{
/** Gives the module type of the key the creator of its modules. The type's record must be in
    Base's family already (the registry enters every record first when it has not yet): a key
    without a record there enters nothing, and is listed by getUnmatchedModuleRegistrations(),
    which the tests of each registration function check is empty. A type that has a creator keeps
    it, so calling a registration function again changes nothing. Message thread, before the
    first module of the family is made. Instantiated for the five module bases. */
template <class Base> void registerModuleCreator(std::string_view key, ModuleCreator<Base> creator);

/** Registers Module, made with makeModule, as the creator of the key in Base's family. */
template <class Module, class Base> void registerModule(std::string_view key)
{
    registerModuleCreator<Base>(key, &makeModule<Module, Base>);
}

/** Lets a second key make the modules of key (already registered in Base's family), with key's
    record: what it makes saves itself under key. For keys that older content spells another way;
    an alias is no type of its own, so panel versions leave it out. Listed as unmatched when key
    has no record. */
template <class Base> void registerModuleAlias(std::string_view alias, std::string_view key);

/** The keys registered without a record, in order, since the process started. */
std::vector<std::string> getUnmatchedModuleRegistrations();

/** What a module folder shares between the modules of one state and those of the next (decoded
    samples, tables): what it returns is held while an instrument replaces its modules from a
    state, so what the new modules use again is not loaded again. */
using ModuleResourceKeeper = std::vector<std::shared_ptr<const void>> (*)();

/** Adds the keeper (once; registering it again changes nothing). */
void registerModuleResourceKeeper(ModuleResourceKeeper keeper);

/** What every registered keeper holds now. Not on the audio thread. */
std::vector<std::shared_ptr<const void>> keepModuleResources();

/** Whether a module of one type can read an entry of a state as it is: false, with the reason,
    when a member the module relies on has the wrong kind. The instrument asks before it replaces
    its modules, so a state it would misread is refused whole and the modules in place stay. */
using ModuleEntryCheck = bool (*)(const picojson::value& entry, std::string& reason);

/** Gives the type of the key its entry check (the last one registered counts). */
void registerModuleEntryCheck(std::string_view key, ModuleEntryCheck check);

/** The entry check of the key's type, or null. */
ModuleEntryCheck findModuleEntryCheck(std::string_view key);
} // namespace Reru

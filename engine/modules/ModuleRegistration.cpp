/*
 * Collects what the module folders register: creators and aliases go to the factory registry of
 * their family, while failed keys, resource keepers and entry checks stay in one process-wide
 * store here. The creator and alias functions first call PluginFactory::get(), so the type records
 * are in place before a key is looked up. A key that finds no record is written to the unmatched
 * list instead of raising an error. One mutex guards the store, and it is held only while a
 * container is read or changed, not while a keeper runs.
 */
#include "engine/modules/ModuleRegistration.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace Reru
{
namespace
{
// The mutex guards the three containers below, so each access to them takes it first. It does not
// cover the factory registries.
struct Registrations
{
    std::mutex mutex;
    std::vector<std::string> unmatched;
    std::vector<ModuleResourceKeeper> keepers;
    // The transparent std::less<> lets find() take a string_view without building a std::string
    // for the lookup.
    std::map<std::string, ModuleEntryCheck, std::less<>> entryChecks;
};

// Outlives the process-wide singletons: a teardown of those empties the factories, not what the
// module folders registered besides them.
Registrations& registrations()
{
    // Built on the first call, which C++ makes thread-safe, so a registration that runs during
    // static initialisation still finds it ready.
    static Registrations instance;
    return instance;
}
} // namespace

template <class Base> void registerModuleCreator(std::string_view key, ModuleCreator<Base> creator)
{
    // Called for its effect alone: the type records have to be entered before setCreator looks for
    // the key.
    PluginFactory::get();
    if (ModulePluginFactory<Base>::get().getRegistry().setCreator(std::string(key), creator)) return;
    Registrations& all = registrations();
    const std::lock_guard<std::mutex> lock(all.mutex);
    // Not checked for duplicates: a key that fails twice is listed twice.
    all.unmatched.emplace_back(key);
}

template <class Base> void registerModuleAlias(std::string_view alias, std::string_view key)
{
    PluginFactory::get();
    auto& registry = ModulePluginFactory<Base>::get().getRegistry();
    const auto* entry = registry.find(std::string(key));
    if (entry != nullptr && entry->info != nullptr)
    {
        // The alias takes the creator the entry holds at this moment, so the creator of key has to
        // be registered before its alias. Both keys share one record.
        registry.registerCreator(std::string(alias), entry->creator, entry->info);
        return;
    }
    Registrations& all = registrations();
    const std::lock_guard<std::mutex> lock(all.mutex);
    // The alias is what gets listed, not the key that had no record.
    all.unmatched.emplace_back(alias);
}

// The template bodies live in this source file, so a base can be used elsewhere only if it is
// instantiated here. Aliases exist for effects only; an alias for another family needs its own
// line, or the link fails.
template void registerModuleAlias<ReruEffect>(std::string_view, std::string_view);
template void registerModuleCreator<ReruOsc>(std::string_view, ModuleCreator<ReruOsc>);
template void registerModuleCreator<ReruEffect>(std::string_view, ModuleCreator<ReruEffect>);
template void registerModuleCreator<ReruModulator>(std::string_view, ModuleCreator<ReruModulator>);
template void registerModuleCreator<ReruUtility>(std::string_view, ModuleCreator<ReruUtility>);
template void registerModuleCreator<ReruMidiPlayer>(std::string_view, ModuleCreator<ReruMidiPlayer>);

std::vector<std::string> getUnmatchedModuleRegistrations()
{
    Registrations& all = registrations();
    const std::lock_guard<std::mutex> lock(all.mutex);
    // The copy is made while the lock is still held, so the caller's list is unaffected by later
    // registrations.
    return all.unmatched;
}

void registerModuleResourceKeeper(ModuleResourceKeeper keeper)
{
    if (keeper == nullptr) return;
    Registrations& all = registrations();
    const std::lock_guard<std::mutex> lock(all.mutex);
    // Keepers are compared by function address, so repeated registration does not make the same
    // resources be collected twice.
    if (std::find(all.keepers.begin(), all.keepers.end(), keeper) == all.keepers.end())
        all.keepers.push_back(keeper);
}

std::vector<std::shared_ptr<const void>> keepModuleResources()
{
    // The list is copied under the lock and the keepers run after its release. A keeper may
    // therefore call the registration functions; with the lock held, that would deadlock, as
    // std::mutex is not recursive.
    std::vector<ModuleResourceKeeper> keepers;
    {
        Registrations& all = registrations();
        const std::lock_guard<std::mutex> lock(all.mutex);
        keepers = all.keepers;
    }
    std::vector<std::shared_ptr<const void>> kept;
    for (ModuleResourceKeeper keeper : keepers)
    {
        std::vector<std::shared_ptr<const void>> some = keeper();
        // Moving the pointers hands over their ownership without touching the reference counts.
        // The resources stay alive for as long as the caller keeps the returned vector.
        kept.insert(kept.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
    }
    return kept;
}
void registerModuleEntryCheck(std::string_view key, ModuleEntryCheck check)
{
    Registrations& all = registrations();
    const std::lock_guard<std::mutex> lock(all.mutex);
    // operator[] overwrites an earlier check of the same key, and a null check stored here reads
    // back like no check at all.
    all.entryChecks[std::string(key)] = check;
}

ModuleEntryCheck findModuleEntryCheck(std::string_view key)
{
    Registrations& all = registrations();
    const std::lock_guard<std::mutex> lock(all.mutex);
    // The check is returned as a plain function pointer, so the caller runs it after the lock is
    // released.
    const auto found = all.entryChecks.find(key);
    return found == all.entryChecks.end() ? nullptr : found->second;
}
} // namespace Reru

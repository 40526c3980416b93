/*
 * Enters the module type records into their family factories and answers version questions from
 * what those factories then hold. Constructing the PluginFactory singleton does the entering; the
 * global getters do not ask for that singleton, so code that needs the records through them must
 * have had it created first. A version check gathers the registered versions afresh at each call,
 * then compares the content's members with them.
 */
#include "engine/modules/PluginFactory.h"

#include "framework/state/JsonText.h"

Reru::OscFactory& getOscFactory()
{
    return Reru::OscFactory::get();
}

Reru::EffectFactory& getEffectFactory()
{
    return Reru::EffectFactory::get();
}

Reru::ModulatorFactory& getModulatorFactory()
{
    return Reru::ModulatorFactory::get();
}

Reru::MidiPlayerFactory& getMidiPlayerFactory()
{
    return Reru::MidiPlayerFactory::get();
}

Reru::UtilityFactory& getUtilityFactory()
{
    return Reru::UtilityFactory::get();
}

namespace Reru
{
namespace
{
template <class Base>
void registerRange(ModulePluginFactory<Base>& factory, std::span<const ReruPluginInfo> infos)
{
    // The loop variable has to stay a reference: the entry is given the record's address, and the
    // address of a copy would dangle after the iteration.
    for (const ReruPluginInfo& info : infos)
        factory.getRegistry().registerCreator(info.key, nullptr, &info);
}

template <class Base> void addPanelVersions(picojson::object& versions, ModulePluginFactory<Base>& factory)
{
    for (const auto& [key, entry] : factory.getRegistry().getEntries())
    {
        // An alias answers under its record's own key.
        if (entry.info != nullptr && key != entry.info->key) continue;
        // An entry without a record counts as version 0, so a content that wants version 1 of it
        // is refused.
        versions[key] =
            picojson::value(static_cast<std::int64_t>(entry.info != nullptr ? entry.info->panelVersion : 0));
    }
}
} // namespace

void registerAllModuleTypes()
{
    const auto modulators = getModuleTypeInfos(ModuleKind::modulator);
    // Seven modulators, the utilities, then the remaining modulators: the order types were added in.
    const std::size_t firstModulators = modulators.size() < 7 ? modulators.size() : 7;
    registerRange(getOscFactory(), getModuleTypeInfos(ModuleKind::osc));
    registerRange(getEffectFactory(), getModuleTypeInfos(ModuleKind::effect));
    // The cap above keeps both slices in range: 10 modulators split into 7 and 3, while 5 give all
    // 5 here and an empty span below.
    registerRange(getModulatorFactory(), modulators.first(firstModulators));
    registerRange(getUtilityFactory(), getModuleTypeInfos(ModuleKind::utility));
    registerRange(getModulatorFactory(), modulators.subspan(firstModulators));
    registerRange(getMidiPlayerFactory(), getModuleTypeInfos(ModuleKind::midiPlayer));
}

PluginFactory::PluginFactory()
{
    registerAllModuleTypes();
}

PluginFactory& PluginFactory::get()
{
    return *Vuvazi::Executionner<PluginFactory>::getInstance();
}

picojson::value PluginFactory::getPanelVersions() const
{
    picojson::object versions;
    addPanelVersions(versions, getOscFactory());
    addPanelVersions(versions, getEffectFactory());
    addPanelVersions(versions, getModulatorFactory());
    addPanelVersions(versions, getUtilityFactory());
    addPanelVersions(versions, getMidiPlayerFactory());
    return picojson::value(std::move(versions));
}

bool PluginFactory::checkPanelVersions(const picojson::value& versions) const
{
    if (!versions.is<picojson::object>()) return false;
    // Kept in a local because known refers into it.
    const picojson::value registered = getPanelVersions();
    const auto& known = registered.get<picojson::object>();
    for (const auto& [key, wanted] : versions.get<picojson::object>())
    {
        const auto found = known.find(key);
        if (found == known.end()) return false;
        double needed = 0.0;
        // A version that is not a number cannot be vouched for.
        if (!Vuvazi::readJsonNumber(wanted, needed)) return false;
        // Compared as doubles, so a fraction is not cut off: registered version 3 satisfies 2 or
        // 3, but not 3.5.
        if (static_cast<double>(found->second.get<std::int64_t>()) < needed) return false;
    }
    return true;
}
} // namespace Reru

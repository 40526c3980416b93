#pragma once

#include "engine/InternalPluginRack.h"
#include "engine/ModuleRacks.h"

#include <picojson.h>

#include <string>
#include <vector>

namespace Reru
{
/** The text member of an object, or empty. */
inline std::string textMember(const picojson::object& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->second.is<std::string>() ? found->second.get<std::string>()
                                                                    : std::string();
}

/** Builds one module of the rack from its stored state (its "path" and "uid"); null when the
    entry names no type of the rack's kind. The module is not listed. */
template <class T> T* makeModuleFromState(Vuvazi::InternalPluginRack<T>& rack, picojson::value& entry)
{
    if (!entry.is<picojson::object>()) return nullptr;
    const auto& object = entry.get<picojson::object>();
    const std::string key = textMember(object, "path");
    const std::string uid = textMember(object, "uid");
    if (key.empty() && uid.empty()) return nullptr;
    T* module = rack.makePlugin(key, uid);
    if (module == nullptr) return nullptr;
    if (object.find("uid") != object.end())
        module->readState(entry);
    else
        module->setProgramState(entry, true);
    return module;
}

/** Replaces the rack's modules with those of a rack state array; the old modules are destroyed
    once no reader walks the old list. False, with the rack unchanged, for anything but an array. */
template <class T> bool readRackState(Vuvazi::InternalPluginRack<T>& rack, picojson::value& value)
{
    if (!value.is<picojson::array>()) return false;
    // The old modules leave (no reader can meet them any more) before the new ones take their
    // uids; their removal is announced under the uids they had.
    for (T* module : rack.takeAllPlugins())
        module->destroy();
    std::vector<T*> made;
    made.reserve(value.get<picojson::array>().size());
    for (picojson::value& entry : value.get<picojson::array>())
        if (T* module = makeModuleFromState(rack, entry)) made.push_back(module);
    rack.modifyPlugins([&made](std::vector<T*>* list) { *list = made; });
    rack.onPluginsChanged();
    return true;
}

/** The effect rack's state: {"a": [module states]}. */
inline void writeEffectsRackState(EffectsStack& rack, picojson::value& value)
{
    picojson::value modules;
    rack.getState(modules);
    picojson::object object;
    object["a"] = std::move(modules);
    value = picojson::value(std::move(object));
}

/** Reads {"a": [...]} or a bare array (the older form); false and unchanged for anything else. */
inline bool readEffectsRackState(EffectsStack& rack, picojson::value& value)
{
    if (value.is<picojson::array>()) return readRackState(rack, value);
    picojson::value modules;
    if (value.is<picojson::object>())
    {
        const auto& object = value.get<picojson::object>();
        const auto found = object.find("a");
        if (found != object.end()) modules = found->second;
    }
    return readRackState(rack, modules);
}
} // namespace Reru

#pragma once

#include "engine/modules/InternalPluginRack.h"
#include "engine/modules/ModuleRacks.h"

#include <picojson.h>

#include <string>

namespace Reru
{
/** The text member of an object, or empty. */
inline std::string textMember(const picojson::object& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->second.is<std::string>() ? found->second.get<std::string>()
                                                                    : std::string();
}

/** Replaces the rack's modules with those of a rack state array (the rack's setState). */
template <class T> bool readRackState(Vuvazi::InternalPluginRack<T>& rack, picojson::value& value)
{
    return rack.setState(value);
}

/** The effect rack's state: {"a": [module states]}. */
inline void writeEffectsRackState(EffectsStack& rack, picojson::value& value)
{
    rack.getState(value);
}

/** Reads {"a": [...]} or a bare array (the older form); false and unchanged for anything else. */
inline bool readEffectsRackState(EffectsStack& rack, picojson::value& value)
{
    return rack.setState(value);
}
} // namespace Reru

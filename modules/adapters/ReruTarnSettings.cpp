/*
 * Saves the two transport flags as JSON booleans and reads them back, through one pair of key
 * names that both directions share.
 */
#include "modules/adapters/ReruTarnSettings.h"

#include <picojson.h>

namespace Reru
{
namespace
{
constexpr const char* stopKey = "clearOnTransportStop";
constexpr const char* startKey = "clearOnTransportStart";

void readFlag(const picojson::object& object, const char* key, bool& flag)
{
    const auto found = object.find(key);
    // The type is tested before get<bool>(), which must not be called on another type; a number or
    // string leaves the flag as it was.
    if (found != object.end() && found->second.is<bool>()) flag = found->second.get<bool>();
}
} // namespace

void ReruTarnSettings::writeToJson(picojson::value& value)
{
    // An object passed in keeps its other keys; any other value is replaced.
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    picojson::object& object = value.get<picojson::object>();
    object[stopKey] = picojson::value(clearOnTransportStop);
    object[startKey] = picojson::value(clearOnTransportStart);
}

bool ReruTarnSettings::readFromJson(picojson::value& value)
{
    // Defaults come first, so that an absent key means off, not the previous value.
    resetToDefaults();
    if (!value.is<picojson::object>()) return true;
    const picojson::object& object = value.get<picojson::object>();
    readFlag(object, stopKey, clearOnTransportStop);
    readFlag(object, startKey, clearOnTransportStart);
    return true;
}

void ReruTarnSettings::resetToDefaults()
{
    clearOnTransportStop = false;
    clearOnTransportStart = false;
}
} // namespace Reru

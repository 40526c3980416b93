/*
 * Small helpers for filter modules: type information by key, note and frequency conversion, and
 * tolerant reading of JSON settings. The readers return false and leave the target untouched when
 * a key is missing or its value does not fit, so a caller can set defaults first.
 */
#include "modules/filters/FilterSupport.h"

#include "engine/modules/PluginFactory.h"
#include "framework/midi/TuningScale.h"
#include "framework/state/JsonText.h"

#include <cmath>

namespace Reru::FilterSupport
{
const ReruPluginInfo& typeInfo(const char* key)
{
    // Static, so that an unknown key still yields a reference that stays valid.
    static const ReruPluginInfo unknown{};
    const ReruPluginInfo* info = findModuleTypeInfo(key);
    return info != nullptr ? *info : unknown;
}

float noteToFrequency(float note)
{
    // Uses the default tuning scale, as does frequencyToNote(), so the two share one tuning.
    return Vuvazi::TuningScale::getDefault().noteToFrequency(note);
}

float frequencyToNote(float hz)
{
    return Vuvazi::TuningScale::getDefault().frequencyToNote(hz);
}

bool readBool(const picojson::object& object, const char* key, bool& out)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->second.is<bool>()) return false;
    out = found->second.get<bool>();
    return true;
}

bool readFloat(const picojson::object& object, const char* key, float& out)
{
    const auto found = object.find(key);
    double x = 0.0;
    if (found == object.end() || !Vuvazi::readJsonNumber(found->second, x) || !std::isfinite(x)) return false;
    out = static_cast<float>(x);
    return true;
}

bool readInteger(const picojson::object& object, const char* key, std::int64_t& out)
{
    const auto found = object.find(key);
    if (found == object.end()) return false;
    // Stored integers are taken directly, because a double cannot hold every whole number above
    // 2^53.
    if (found->second.is<std::int64_t>())
    {
        out = found->second.get<std::int64_t>();
        return true;
    }
    double x = 0.0;
    // 3.0 is accepted as 3, while 3.5 is refused rather than rounded.
    if (!Vuvazi::readJsonNumber(found->second, x) || !std::isfinite(x) || std::trunc(x) != x) return false;
    // The limit lies just inside the 64-bit range of about 9.22e18, beyond which the cast would be
    // undefined.
    if (x < -9.2e18 || x > 9.2e18) return false;
    out = static_cast<std::int64_t>(x);
    return true;
}

picojson::object& asObject(picojson::value& value)
{
    // Anything but an object, null included, is discarded for an empty one; the returned reference
    // points into the caller's value.
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    return value.get<picojson::object>();
}
} // namespace Reru::FilterSupport

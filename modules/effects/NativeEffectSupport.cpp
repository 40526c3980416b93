/*
 * Helpers shared by the native effects: looking up an effect type's record, reading settings out
 * of JSON, and bounding or formatting numbers. A settings object is obtained first, then each
 * reader finds one member and overwrites the caller's value only when that member is usable, so
 * defaults must already be in place.
 */
#include "modules/effects/NativeEffectSupport.h"

#include "engine/modules/PluginFactory.h"
#include "engine/modules/ReruVoice.h"
#include "framework/modules/ValueFormatters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Reru
{
const ReruPluginInfo& nativeEffectTypeInfo(const char* key)
{
    // Static, because the caller receives a reference that must outlive this call.
    static const ReruPluginInfo none{};
    const ReruPluginInfo* info = findModuleTypeInfo(key);
    return info != nullptr ? *info : none;
}

float boundedFactor(float x)
{
    // std::clamp would hand a NaN back unchanged, so it is caught first.
    if (std::isnan(x)) return 0.0f;
    return std::clamp(x, -1e30f, 1e30f);
}

void readNumber(const picojson::object& object, const char* key, float& value)
{
    const auto found = object.find(key);
    if (found != object.end() && found->second.is<double>())
        value = static_cast<float>(found->second.get<double>());
}

void readNumber(const picojson::object& object, const char* key, float& value, float lowest, float highest)
{
    readNumber(object, key, value);
    // This also holds a value whose member was absent; a NaN becomes lowest, since fmax prefers
    // the number.
    value = std::fmin(std::fmax(value, lowest), highest);
}

void readFlag(const picojson::object& object, const char* key, bool& value)
{
    const auto found = object.find(key);
    if (found != object.end() && found->second.is<bool>()) value = found->second.get<bool>();
}

void readInteger(const picojson::object& object, const char* key, std::int32_t& value)
{
    const auto found = object.find(key);
    if (found == object.end()) return;
    if (found->second.is<std::int64_t>())
    {
        const std::int64_t whole = found->second.get<std::int64_t>();
        if (whole >= INT32_MIN && whole <= INT32_MAX) value = static_cast<std::int32_t>(whole);
        return;
    }
    if (!found->second.is<double>()) return;
    const double number = found->second.get<double>();
    // 3.0 is taken and 3.5 keeps the old value; NaN fails the range comparisons.
    if (number >= INT32_MIN && number <= INT32_MAX && std::trunc(number) == number)
        value = static_cast<std::int32_t>(number);
}

float seriesCoefficient(float milliseconds, float sampleRate)
{
    const float samples = std::trunc(sampleRate * milliseconds * 0.001f);
    // A NaN also ends up as 1 here, where the series gives 0.375 against 0.368 for exp(-1).
    const float n = samples >= 1.0f ? samples : 1.0f;
    const float x = -1.0f / n;
    return 1.0f + x + x * x / 2.0f + x * x * x / 6.0f + x * x * x * x / 24.0f;
}

std::string formatMilliseconds(float milliseconds)
{
    return Vuvazi::formatTime(milliseconds * 0.001f);
}

const picojson::object& settingsObject(const picojson::value& value)
{
    static const picojson::object empty;
    return value.is<picojson::object>() ? value.get<picojson::object>() : empty;
}
} // namespace Reru

#include "modules/effects/NativeEffectSupport.h"

#include "engine/modules/PluginFactory.h"
#include "engine/modules/ReruVoice.h"

#include <algorithm>
#include <cmath>

namespace Reru
{
const ReruPluginInfo& nativeEffectTypeInfo(const char* key)
{
    static const ReruPluginInfo none{};
    const ReruPluginInfo* info = findModuleTypeInfo(key);
    return info != nullptr ? *info : none;
}

float storedParameter(ReruPlugin::ReruVoice& voice, std::int32_t index)
{
    return index >= 0 && static_cast<std::size_t>(index) < voice.modulations.size()
               ? voice.modulations[static_cast<std::size_t>(index)]
               : 0.0f;
}

float boundedFactor(float x)
{
    if (std::isnan(x)) return 0.0f;
    return std::clamp(x, -1e30f, 1e30f);
}

void readNumber(const picojson::object& object, const char* key, float& value)
{
    const auto found = object.find(key);
    if (found != object.end() && found->second.is<double>())
        value = static_cast<float>(found->second.get<double>());
}

void readFlag(const picojson::object& object, const char* key, bool& value)
{
    const auto found = object.find(key);
    if (found != object.end() && found->second.is<bool>()) value = found->second.get<bool>();
}

const picojson::object& settingsObject(const picojson::value& value)
{
    static const picojson::object empty;
    return value.is<picojson::object>() ? value.get<picojson::object>() : empty;
}
} // namespace Reru

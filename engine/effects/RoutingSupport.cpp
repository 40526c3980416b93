/*
 * Looks up a module type's record by key, falling back to one shared empty record.
 */
#include "engine/effects/RoutingSupport.h"

#include "engine/modules/PluginFactory.h"

namespace Reru
{
const ReruPluginInfo& routingTypeInfo(const char* key)
{
    static const ReruPluginInfo unknown{};
    const ReruPluginInfo* info = findModuleTypeInfo(key);
    return info != nullptr ? *info : unknown;
}
} // namespace Reru

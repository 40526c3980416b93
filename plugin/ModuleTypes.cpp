#include "plugin/ModuleTypes.h"

#include "engine/effects/RoutingModules.h"
#include "engine/modules/PluginFactory.h"
#include "sampler/SamplerModules.h"

namespace Reru
{
void registerModuleTypes()
{
    PluginFactory::get();
    registerRoutingModules();
    registerSamplerModules();
}
} // namespace Reru

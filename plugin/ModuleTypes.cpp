/*
 * Gathers the registration calls of the module folders in two functions, one for the type registry
 * and one for the script classes.
 */
#include "plugin/ModuleTypes.h"

#include "engine/effects/RoutingModules.h"
#include "engine/modules/PluginFactory.h"
#include "modules/adapters/AdapterModules.h"
#include "modules/effects/EffectModules.h"
#include "modules/filters/FilterModules.h"
#include "modules/modulators/ModulatorModules.h"
#include "modules/oscillators/OscillatorModules.h"
#include "sampler/SamplerModules.h"

namespace Reru
{
void registerModuleTypes()
{
    // The result is unused: the call is there to have the records of the types in place before the
    // folders add their creators.
    PluginFactory::get();
    registerRoutingModules();
    registerSamplerModules();
    registerFilterModules();
    registerEffectModules();
    registerModulatorModules();
    registerAdapterModules();
    registerOscillatorModules();
}

void registerModuleScriptClasses(duk_context* context)
{
    registerSamplerScriptClass(context);
    registerParallelEffectChainScriptClass(context);
    registerNamedInputScriptClass(context);
    registerMacroControlScriptClass(context);
    registerAdapterScriptClass(context);
}
} // namespace Reru

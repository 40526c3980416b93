/*
 * Connects the routing effects to the module registry and to the Duktape script engine.
 * Registration pairs a string id with the class to create, while two separate functions expose the
 * parallel chain and the named input to scripts as subclasses of ReruEffect, using the small
 * adapters in the unnamed namespace as their methods.
 */
#include "engine/effects/RoutingModules.h"

#include "engine/effects/BusSendEffect.h"
#include "engine/effects/EffectsBus.h"
#include "engine/effects/NamedInputEffect.h"
#include "engine/effects/NamedInputMixerEffect.h"
#include "engine/effects/NamedOutputEffect.h"
#include "engine/effects/ParallelEffectChain.h"
#include "engine/modules/ModuleRegistration.h"
#include "platform/script/Dukglue.h"

namespace Reru
{
namespace
{
// The first parameter is the object the script calls on, so the script itself passes just the
// name.
ReruPlugin* scriptGetModuleByName(ParallelEffectChain* chain, std::string name)
{
    return chain->getModuleByName(name);
}

void scriptSetSource(NamedInputEffect* input, std::string uid)
{
    // Only the uid comes from the script; any further parameter of setSource takes its default.
    input->setSource(uid);
}
} // namespace

void registerRoutingModules()
{
    registerModule<BusSendEffect, ReruEffect>("@BusSend");
    registerModule<NamedOutputEffect, ReruEffect>("@NamedOut");
    registerModule<NamedInputEffect, ReruEffect>("@NamedIn");
    registerModule<NamedInputMixerEffect, ReruEffect>("@NamedInMixer");
    registerModule<ParallelEffectChain, ReruEffect>("@ParallelChain");
    registerModule<EffectsBus, ReruEffect>("@FxBus");
}
} // namespace Reru

namespace Reru
{
void registerParallelEffectChainScriptClass(duk_context* context)
{
    dukglue::registerClass<ParallelEffectChain>(context, "ParallelEffectChain");
    dukglue::setBaseClass<ReruEffect, ParallelEffectChain>(context);
    dukglue::registerMethod<&scriptGetModuleByName>(context, "getModuleByName");
}

void registerNamedInputScriptClass(duk_context* context)
{
    dukglue::registerClass<NamedInputEffect>(context, "NamedInput");
    dukglue::setBaseClass<ReruEffect, NamedInputEffect>(context);
    dukglue::registerMethod<&scriptSetSource>(context, "setSource");
}
} // namespace Reru

#include "modules/effects/EffectModules.h"

#include "engine/modules/ModuleRegistration.h"
#include "engine/modules/ReruPluginScript.h"
#include "modules/effects/BitCrushEffect.h"
#include "modules/effects/DecimatorEffect.h"
#include "modules/effects/GainEffect.h"
#include "modules/effects/MonoEffect.h"
#include "modules/effects/SampleAndHoldEffect.h"
#include "platform/script/Dukglue.h"

namespace Reru
{
namespace
{
template <class Module> void registerEffectClass(duk_context* context, const char* name)
{
    dukglue::registerClass<Module>(context, name);
    dukglue::setBaseClass<ReruEffect, Module>(context);
}

// Each effect's script class adds nothing to the effect class: its objects answer every module
// member ("settings" included) under their own class name.
void registerScriptClasses(duk_context* context)
{
    registerEffectClass<GainEffect>(context, "GainEffect");
    registerEffectClass<MonoEffect>(context, "MonoEffect");
    registerEffectClass<BitCrushEffect>(context, "BitCrushEffect");
    registerEffectClass<DecimatorEffect>(context, "DecimatorEffect");
    registerEffectClass<SampleAndHoldEffect>(context, "SampleAndHoldEffect");
}
} // namespace

void registerEffectModules()
{
    registerModule<GainEffect, ReruEffect>("@Gain");
    registerModule<MonoEffect, ReruEffect>("@Mono");
    registerModule<BitCrushEffect, ReruEffect>("@Bitcrush");
    registerModule<DecimatorEffect, ReruEffect>("@Decimator");
    registerModule<SampleAndHoldEffect, ReruEffect>("@SampleAndHoldFX");
    registerModuleScriptClasses(&registerScriptClasses);
}
} // namespace Reru

#include "modules/modulators/ModulatorModules.h"

#include "engine/modules/ModuleRegistration.h"
#include "engine/modules/ReruPluginScript.h"
#include "modules/modulators/ReruExtendedEnvelope.h"
#include "modules/modulators/ReruSmoother.h"
#include "modules/modulators/ReruValueDifferentiator.h"
#include "platform/script/Dukglue.h"

namespace Reru
{
namespace
{
template <class Module> void registerModulatorClass(duk_context* context, const char* name)
{
    dukglue::registerClass<Module>(context, name);
    dukglue::setBaseClass<ReruModulator, Module>(context);
}

// Each modulator's script class adds nothing to the modulator class: its objects answer every
// module and modulator member ("settings", links, outputs) under their own class name.
void registerScriptClasses(duk_context* context)
{
    registerModulatorClass<ReruExtendedEnvelope>(context, "ReruExtendedEnvelope");
    registerModulatorClass<ReruSmoother>(context, "ReruSmoother");
    registerModulatorClass<ReruValueDifferentiator>(context, "ReruValueDifferentiator");
    registerModulatorClass<ReruValuePulse>(context, "ReruValuePulse");
}
} // namespace

void registerModulatorModules()
{
    registerModule<ReruExtendedEnvelope, ReruModulator>("@ADSRxt");
    registerModule<ReruSmoother, ReruModulator>("@SMO");
    registerModule<ReruValueDifferentiator, ReruModulator>("nDifferentiator");
    registerModule<ReruValuePulse, ReruModulator>("nVPulse");
    registerModuleScriptClasses(&registerScriptClasses);
}
} // namespace Reru

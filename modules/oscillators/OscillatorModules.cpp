#include "modules/oscillators/OscillatorModules.h"

#include "engine/modules/ModuleRegistration.h"
#include "engine/modules/ReruPluginScript.h"
#include "modules/oscillators/DuviZIda.h"
#include "modules/oscillators/WavetableOsc.h"
#include "modules/oscillators/ZuvarOsc.h"
#include "platform/script/Dukglue.h"

namespace Reru
{
namespace
{
template <class Module> void registerOscillatorClass(duk_context* context, const char* name)
{
    dukglue::registerClass<Module>(context, name);
    dukglue::setBaseClass<ReruOsc, Module>(context);
}

// The analogue-model oscillators add no script member of their own: their objects answer every
// module and oscillator member ("settings", parameters, links) under their own class name.
void registerScriptClasses(duk_context* context)
{
    registerOscillatorClass<Osc::ZuvarOsc>(context, "ZuvarOsc");
    registerOscillatorClass<Osc::DuviZIda>(context, "DuviZIda");
}
} // namespace

void registerOscillatorModules()
{
    registerModule<Osc::WavetableOsc, ReruOsc>("@WTOSC");
    registerModule<Osc::ZuvarOsc, ReruOsc>("@Zuvar");
    registerModule<Osc::DuviZIda, ReruOsc>("@DuviZIda");
    registerModuleScriptClasses(&registerScriptClasses);
}
} // namespace Reru

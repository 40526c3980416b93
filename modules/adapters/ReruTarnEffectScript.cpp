/*
 * Exposes the adapter modules to scripts through free functions that take the module as their
 * first argument. Registration binds each function as a property or method of "TarnEffect".
 * Indices from scripts are checked here before they reach the module, and flag changes go straight
 * into the module's settings object.
 */
#include "modules/adapters/AdapterModules.h"
#include "modules/adapters/ReruTarnEffect.h"
#include "platform/script/Dukglue.h"

#include <cstdint>
#include <string>

namespace Reru
{
namespace
{
std::int32_t scriptNumParameters(ReruTarnEffectBase* module)
{
    return module->getNumParameters();
}

// Valid indices cover the effect base's parameters and the wrapped effect's together: with 3 of
// its own on top of the base's 5, indices 0 to 7 pass, while -1 and 8 make the callers answer 0.
bool isParameter(ReruTarnEffectBase* module, std::int32_t index)
{
    return index >= 0 && index < module->getNumParameters();
}

float scriptGetParameterDefault(ReruTarnEffectBase* module, std::int32_t index)
{
    return isParameter(module, index) ? module->getParameterDefault(index) : 0.0f;
}

float scriptParseParameterText(ReruTarnEffectBase* module, std::int32_t index, std::string text)
{
    return isParameter(module, index) ? module->parseParameterText(index, text) : 0.0f;
}

double scriptLatency(ReruTarnEffectBase* module)
{
    // Script numbers are doubles, which hold whole frame counts exactly up to 2^53.
    return static_cast<double>(module->getLatency());
}

bool scriptGetClearOnTransportStart(ReruTarnEffectBase* module)
{
    return module->getTarnSettings().clearOnTransportStart;
}

void scriptSetClearOnTransportStart(ReruTarnEffectBase* module, bool on)
{
    // Stored before the notice, so that a listener reading the settings sees the new value. The
    // notice goes out also when the value is unchanged.
    module->getTarnSettings().clearOnTransportStart = on;
    module->notifySettingsChanged();
}

bool scriptGetClearOnTransportStop(ReruTarnEffectBase* module)
{
    return module->getTarnSettings().clearOnTransportStop;
}

void scriptSetClearOnTransportStop(ReruTarnEffectBase* module, bool on)
{
    module->getTarnSettings().clearOnTransportStop = on;
    module->notifySettingsChanged();
}
} // namespace

void registerAdapterScriptClass(duk_context* context)
{
    dukglue::registerClass<ReruTarnEffectBase>(context, "TarnEffect");
    dukglue::setBaseClass<ReruEffect, ReruTarnEffectBase>(context);
    dukglue::registerProperty<&scriptNumParameters>(context, "numParameters");
    dukglue::registerMethod<&scriptGetParameterDefault>(context, "getParameterDefault");
    dukglue::registerMethod<&scriptParseParameterText>(context, "parseParameterText");
    dukglue::registerProperty<&scriptLatency>(context, "latency");
    dukglue::registerProperty<&scriptGetClearOnTransportStart, &scriptSetClearOnTransportStart>(
        context, "clearOnTransportStart");
    dukglue::registerProperty<&scriptGetClearOnTransportStop, &scriptSetClearOnTransportStop>(
        context, "clearOnTransportStop");
}
} // namespace Reru

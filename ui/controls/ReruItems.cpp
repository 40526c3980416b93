/*
 * Finds the event hub behind an editor UI: a missing UI or plug-in yields null, and dynamic_cast
 * turns a hub of another type into null too.
 */
#include "ui/controls/ReruItems.h"

#include "engine/PluginEvents.h"
#include "framework/shell/VstPlugin.h"
#include "ui/editor/CustomPluginUI.h"

namespace Reru
{
Vuvazi::LocalEvents* localEventsOf(Vuvazi::CustomPluginUI* owner)
{
    Vuvazi::VstPlugin* plugin = owner ? owner->getPlugin() : nullptr;
    return plugin ? plugin->getLocalEvents() : nullptr;
}

PluginEvents* pluginEventsOf(Vuvazi::CustomPluginUI* owner)
{
    return dynamic_cast<PluginEvents*>(localEventsOf(owner));
}
} // namespace Reru

/*
 * Passes the plug-in to the base event hub and defines the destructor.
 */
#include "engine/PluginEvents.h"

namespace Reru
{
PluginEvents::PluginEvents(Vuvazi::VstPlugin* plugin) : Vuvazi::LocalEvents(plugin) {}

PluginEvents::~PluginEvents() = default;
} // namespace Reru

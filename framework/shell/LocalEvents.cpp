#include "framework/shell/LocalEvents.h"

namespace Vuvazi
{
LocalEvents::LocalEvents(VstPlugin* pluginOwner) : owner(pluginOwner) {}

// Members go in reverse order: the undo manager first, then the events from the last to the first.
LocalEvents::~LocalEvents() = default;
} // namespace Vuvazi

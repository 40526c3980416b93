/*
 * Enters live plug-in shells in a process-wide registry, keyed by their own pointers, and ties the
 * singletons' lifetime to it: removing the last shell destroys them, the tracker included, so its
 * pointer is not used after that.
 */
#include "framework/shell/VstInstancesTracker.h"

#include "framework/threads/Executionner.h"

namespace Vuvazi
{
VstInstancesTracker::VstInstancesTracker() = default;

VstInstancesTracker::~VstInstancesTracker() = default;

void VstInstancesTracker::trackInstance(VstPlugin* plugin)
{
    VstPlugin* key = plugin;
    Executionner<VstInstancesTracker>::getInstance()->registerName(key, plugin);
}

bool VstInstancesTracker::untrackInstance(VstPlugin* plugin)
{
    auto* tracker = Executionner<VstInstancesTracker>::getInstance();
    tracker->unregisterName(plugin);
    if (!tracker->names.empty()) return false;
    destroyExecutionners(nullptr);
    return true;
}
} // namespace Vuvazi

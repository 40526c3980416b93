#include "framework/shell/ShellServices.h"

#include "framework/shell/LocalEvents.h"
#include "framework/shell/VstPlugin.h"

namespace Vuvazi
{
IShellServices* getShellServices(const LocalEvents* hub)
{
    if (hub == nullptr) return nullptr;
    // A hub may answer for a shell itself (a test hub, or an engine hub that forwards); otherwise
    // the shell that owns the hub answers.
    if (auto* services = dynamic_cast<const IShellServices*>(hub))
        return const_cast<IShellServices*>(services);
    VstPlugin* shell = hub->getOwner();
    return shell != nullptr ? static_cast<IShellServices*>(shell) : nullptr;
}
} // namespace Vuvazi

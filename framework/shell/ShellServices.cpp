#include "framework/shell/ShellServices.h"

#include "framework/shell/LocalEvents.h"
#include "framework/shell/VstPlugin.h"

#include <typeinfo>

namespace Vuvazi
{
IShellServices* getShellServices(const LocalEvents* hub)
{
    if (hub == nullptr) return nullptr;
    // A hub may answer for a shell itself (a test hub, or an engine hub that forwards); otherwise
    // the shell that owns the hub answers. Whether it does depends on its type alone, and a cast
    // that fails looks through the whole hierarchy (voices ask for the sample rate thousands of
    // times while a pool is built): the last type seen not to answer is kept per thread.
    thread_local const std::type_info* notServices = nullptr;
    const std::type_info& type = typeid(*hub);
    if (notServices == nullptr || *notServices != type)
    {
        if (auto* services = dynamic_cast<const IShellServices*>(hub))
            return const_cast<IShellServices*>(services);
        notServices = &type;
    }
    VstPlugin* shell = hub->getOwner();
    return shell != nullptr ? static_cast<IShellServices*>(shell) : nullptr;
}
} // namespace Vuvazi

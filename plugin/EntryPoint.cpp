#include "plugin/PlumeDarur.h"

#include "platform/os/HostCall.h"

namespace Reru
{
AEffect* entryPoint_detailsFromJsonFiles(audioMasterCallback audioMaster)
{
    // The host bridge takes a failure to build as a missing plug-in.
    const Platform::HostCallScope creation;
    try
    {
        auto* plugin = new PlumeDarur(audioMaster);
        return plugin->getAeffect();
    }
    catch (...)
    {
        return nullptr;
    }
}
} // namespace Reru

#include "plugin/PlumeDarur.h"

namespace Reru
{
AEffect* entryPoint_detailsFromJsonFiles(audioMasterCallback audioMaster)
{
    // The host bridge takes a failure to build as a missing plug-in.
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

#include "engine/effects/RoutingSupport.h"

#include "engine/instrument/ReruInstrument.h"
#include "engine/modules/PluginFactory.h"

namespace Reru
{
const ReruPluginInfo& routingTypeInfo(const char* key)
{
    static const ReruPluginInfo unknown{};
    const ReruPluginInfo* info = findModuleTypeInfo(key);
    return info != nullptr ? *info : unknown;
}

ProcessingPause::ProcessingPause(ReruInstrument* instrument) : instrument(instrument)
{
    if (instrument != nullptr) instrument->blockProcessing();
}

ProcessingPause::~ProcessingPause()
{
    if (instrument != nullptr) instrument->unblockProcessing();
}
} // namespace Reru

#include "modules/adapters/AdapterModules.h"

#include "dsp/effects/StereoPanTrim.h"
#include "engine/modules/ModuleRegistration.h"
#include "engine/modules/PluginFactory.h"
#include "modules/adapters/ReruTarnEffect.h"

#include <string_view>

namespace Reru
{
namespace
{
/** The key's record in the effect family, or null. */
const ReruPluginInfo* effectRecord(std::string_view key)
{
    for (const ReruPluginInfo& info : getModuleTypeInfos(ModuleKind::effect))
        if (key == info.key) return &info;
    return nullptr;
}

template <class T> void registerTarnEffect(std::string_view key)
{
    ReruTarnEffect<T>::setPluginInfo(effectRecord(key));
    registerModuleCreator<ReruEffect>(key, &ReruTarnEffect<T>::create);
}
} // namespace

void registerAdapterModules()
{
    using namespace Duzar::Ruzave;
    registerTarnEffect<StereoPanTrim>("@TarnStereoPanTrim");
}
} // namespace Reru

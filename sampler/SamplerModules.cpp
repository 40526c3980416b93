#include "sampler/SamplerModules.h"

#include "content/ReruProject.h"
#include "engine/modules/ModuleRegistration.h"
#include "framework/threads/Executionner.h"
#include "platform/script/Dukglue.h"
#include "sampler/SampleLoaderThread.h"
#include "sampler/SampleRegistries.h"
#include "sampler/SamplerEngine.h"

#include <picojson.h>

namespace Reru
{
namespace
{
// The old sampler modules go before the new ones are built: their samples stay alive meanwhile,
// so a kit the new state plays again is not decoded again.
std::vector<std::shared_ptr<const void>> keepDecodedSamples()
{
    return Vuvazi::Executionner<InMemorySampleDataRegistry>::getInstance()->retainAll();
}

/** A sampler entry whose settings name no kit in a way it can read would read as a sampler
    without a kit: the state is refused instead. */
bool checkSamplerEntry(const picojson::value& entry, std::string& reason)
{
    const auto& object = entry.get<picojson::object>();
    const auto settings = object.find("pluginSettings");
    if (settings == object.end() || !settings->second.is<picojson::object>()) return true;
    const auto& members = settings->second.get<picojson::object>();
    if (const auto kit = members.find(Sampler::Engine::multisampleKey);
        kit != members.end() && !kit->second.is<std::string>())
    {
        reason = std::string("the sampler's \"") + Sampler::Engine::multisampleKey + "\" is not a text";
        return false;
    }
    if (const auto streamed = members.find(Sampler::Engine::streamingKey);
        streamed != members.end() && !streamed->second.is<bool>())
    {
        reason = std::string("the sampler's \"") + Sampler::Engine::streamingKey + "\" is not true or false";
        return false;
    }
    return true;
}

void startBackgroundLoading(std::size_t queueSize)
{
    Vuvazi::Executionner<SampleMetaDataRegistry>::getInstance();
    Vuvazi::Executionner<InMemorySampleDataRegistry>::getInstance();
    Vuvazi::Executionner<SampleLoaderThread>::getInstance()->start(queueSize);
}
} // namespace

void registerSamplerModules()
{
    registerModule<Sampler::Engine, ReruOsc>("@Sampler");
    registerModuleResourceKeeper(&keepDecodedSamples);
    registerModuleEntryCheck("@Sampler", &checkSamplerEntry);
    ReruProject::setBackgroundSampleLoading(&startBackgroundLoading);
}

void registerSamplerScriptClass(duk_context* context)
{
    dukglue::registerClass<Sampler::Engine>(context, "Sampler");
    dukglue::setBaseClass<ReruOsc, Sampler::Engine>(context);
}
} // namespace Reru

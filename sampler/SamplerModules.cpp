#include "sampler/SamplerModules.h"

#include "content/ReruProject.h"
#include "engine/modules/ModuleRegistration.h"
#include "framework/threads/Executionner.h"
#include "platform/script/Dukglue.h"
#include "sampler/SampleLoaderThread.h"
#include "sampler/SampleRegistries.h"
#include "sampler/SamplerEngine.h"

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
    ReruProject::setBackgroundSampleLoading(&startBackgroundLoading);
}

void registerSamplerScriptClass(duk_context* context)
{
    dukglue::registerClass<Sampler::Engine>(context, "Sampler");
    dukglue::setBaseClass<ReruOsc, Sampler::Engine>(context);
}
} // namespace Reru

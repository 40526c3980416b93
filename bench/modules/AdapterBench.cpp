// Cost of the effect adapter per 512-frame stereo block at 48 kHz (control period 128): its own
// work around an effect that returns at once (tempo and song position pushed every tick), and
// the stereo pan and trim module. The block lasts 10.67 ms: 0.1 % of a core is 10.7 µs.
#include "content/ReruProject.h"
#include "dsp/foundation/TarnEffect.h"
#include "engine/instrument/KeyboardStateMidiProcessor.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/modules/PluginFactory.h"
#include "modules/adapters/AdapterModules.h"
#include "modules/adapters/ReruTarnEffect.h"
#include "tests/support/TestHub.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
/** An effect that does nothing: what remains is the adapter's own cost. */
class IdleEffect : public Duzar::Ruzave::TarnEffect
{
public:
    using TarnEffect::TarnEffect;
    std::int64_t process(const float* const*, float* const*, std::int64_t, std::int64_t*,
                         std::int64_t) override
    {
        return 0;
    }
};

const Reru::ReruPluginInfo idleInfo{"@TarnBenchIdle", "BenchIdle", "Tarn", 4118, 0, 0.1f};

void renderBlocks(benchmark::State& state, const std::string& key)
{
    Reru::registerAdapterModules();
    Reru::ReruTarnEffect<IdleEffect>::setPluginInfo(&idleInfo);
    ::getEffectFactory().getRegistry().registerCreator("@TarnBenchIdle",
                                                       &Reru::ReruTarnEffect<IdleEffect>::create, &idleInfo);
    TestSupport::TestHub hub(48000.0f);
    hub.tempoValid = true;
    hub.tempo = 124.0f;
    hub.transport.playing = true;
    hub.transport.hasPosition = true;
    Reru::ReruProject project(&hub, nullptr);
    auto instrument =
        std::make_unique<Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>>(&project, "bench");
    instrument->start();
    instrument->makePrimary(true);
    auto* effect = dynamic_cast<Reru::ReruEffect*>(instrument->addEffect(key, "fx"));
    if (effect == nullptr)
    {
        state.SkipWithError("the key made no module");
        return;
    }
    effect->setParameter(5, 0.7f);
    std::vector<float> left(512, 0.25f), right(512, -0.25f);
    float* channels[] = {left.data(), right.data()};
    for (auto _ : state)
    {
        hub.transport.position += 4.0;
        for (std::int32_t start = 0; start < 512; start += 128)
        {
            hub.transport.frame = start;
            effect->processReplacing(channels, channels, start, 128);
            effect->controlTick();
        }
        benchmark::DoNotOptimize(left.data());
    }
}

void BM_AdapterOwnCostPerBlock(benchmark::State& state)
{
    renderBlocks(state, "@TarnBenchIdle");
}
BENCHMARK(BM_AdapterOwnCostPerBlock);

void BM_StereoPanTrimPerBlock(benchmark::State& state)
{
    renderBlocks(state, "@TarnStereoPanTrim");
}
BENCHMARK(BM_StereoPanTrimPerBlock);
} // namespace

// A bus send adding a 128-frame stereo block into its bus at 48 kHz: with its gain settled (the
// demo's case) and with the gain gliding through every block (a dezipper and an "Amount" that
// moves before each block). "ns_per_frame" is the time per stereo frame.
#include "content/ReruProject.h"
#include "engine/effects/BusSendEffect.h"
#include "engine/effects/EffectsBus.h"
#include "engine/effects/RoutingModules.h"
#include "engine/instrument/KeyboardStateMidiProcessor.h"
#include "engine/instrument/ReruInstrument.h"
#include "framework/state/JsonPluginDescription.h"

#include "tests/support/TestHub.h"

#include <picojson.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr float sampleRate = 48000.0f;
constexpr int blockSize = 128;

using Instrument = Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>;

// An instrument holding one bus and one send aimed at it. The rig does not delete bus or send
// itself, and either is null when the effect could not be made or has another type, so test both
// before use.
struct SendRig
{
    SendRig() : description("{}"), project(&hub, &description)
    {
        // Comes first so that the "@FxBus" and "@BusSend" keys are known when addEffect asks for
        // them.
        Reru::registerRoutingModules();
        instrument = std::make_unique<Instrument>(&project, "instrument");
        instrument->start();
        instrument->makePrimary(true);
        bus = dynamic_cast<Reru::EffectsBus*>(instrument->addEffect("@FxBus", "Bus1"));
        send = dynamic_cast<Reru::BusSendEffect*>(instrument->addEffect("@BusSend", "send"));
        if (send != nullptr) send->setTargetBus(bus);
    }
    // The instrument was built on the project, so it goes while project, description and hub are
    // still alive.
    ~SendRig() { instrument.reset(); }

    TestSupport::TestHub hub{sampleRate};
    Vuvazi::JsonPluginDescription description;
    Reru::ReruProject project;
    std::unique_ptr<Instrument> instrument;
    Reru::EffectsBus* bus = nullptr;
    Reru::BusSendEffect* send = nullptr;
};

void runSend(benchmark::State& state, bool gliding)
{
    SendRig rig;
    // Also asks the send for its target: a send without its bus would skip the work being measured
    // and give a flattering figure.
    if (rig.bus == nullptr || rig.send == nullptr || rig.send->getTargetBus() != rig.bus)
    {
        state.SkipWithError("the send was not connected");
        return;
    }
    if (gliding)
    {
        picojson::value settings;
        picojson::parse(settings, R"({"dezipper": 20.0})");
        rig.send->settings->readFromJson(settings);
        rig.send->notifySettingsChanged();
    }
    // Puts the amount at 0.5 and runs a control tick before timing. The settled case never touches
    // it again.
    rig.send->setParameter(Reru::BusSendEffect::amountParameter, 0.5f);
    rig.send->controlTick();
    std::vector<float> left(blockSize), right(blockSize);
    // Both channels get the same slow sine, climbing from 0 to about 0.24 across the 128 frames,
    // so the send has a real signal to add.
    for (int i = 0; i < blockSize; ++i)
        left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] = 0.25f * std::sin(0.01f * i);
    float* channels[2] = {left.data(), right.data()};
    bool flip = false;
    for (auto _ : state)
    {
        if (gliding)
        {
            // flip starts false, so the amounts run 0.6, 0.5, 0.6 and so on. The first differs
            // from the 0.5 set above, which gives every timed block a new target to glide to.
            rig.send->setParameter(Reru::BusSendEffect::amountParameter, flip ? 0.5f : 0.6f);
            rig.send->controlTick();
            flip = !flip;
        }
        rig.send->processReplacing(channels, channels, 0, blockSize);
        // The result lands in the bus, not in channels, so it is the bus that must be kept visible
        // to the optimiser.
        benchmark::DoNotOptimize(rig.bus->getBusChannel(0));
        benchmark::ClobberMemory();
    }
    // Frames are counted in units of 1e9, so the inverted rate, in seconds per unit, reads as
    // nanoseconds per frame. For example, 1,000,000 iterations are 0.128 units; if they take 0.064
    // s the counter shows 0.5.
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockSize * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BusSendSettled(benchmark::State& state)
{
    runSend(state, false);
}
BENCHMARK(BM_BusSendSettled);

void BM_BusSendGliding(benchmark::State& state)
{
    runSend(state, true);
}
BENCHMARK(BM_BusSendGliding);
} // namespace

// plume-libs: plume_allocation_counter
// Steady rendering through every routing module allocates nothing: a master rack with a parallel
// chain, a named output read by a named input and an input mixer, a send into a bus; and a layer
// whose notes each get a voice of a chain, a named output and a named input.
#include "tests/engine/LayerFixture.h"
#include "tests/engine/RoutingFixture.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

namespace
{
using Reru::ReruEffect;

template <class T> T* perNote(Reru::ReruLayer* layer, const std::string& key, const std::string& uid)
{
    auto* effect = dynamic_cast<T*>(layer->addEffect(key, uid));
    effect->changeProcessingLevel(0);
    return effect;
}

TEST(RoutingRenderAllocation, SteadyRenderingAllocatesNothing)
{
    RoutingTest::Routing routing;
    LayerTest::registerLayerTestModules();
    Reru::ReruInstrument& instrument = *routing.setup.instrument;

    auto* source = new RoutingTest::RampSource(&instrument, "source", 0.1f, 0.001f);
    source->start();
    source->setParentInstrument(&instrument);
    source->setProcessingLevel(1);
    source->rebuildVoices(false, true);
    instrument.effects.addPlugin(source);
    auto* chain = routing.addEffect<Reru::ParallelEffectChain>("@ParallelChain", "chain");
    chain->addEffect("@TestScale", "");
    chain->addEffect("@TestScale", "");
    routing.addEffect("@NamedOut", "out");
    routing.addEffect<Reru::NamedInputEffect>("@NamedIn", "in")->setSource("out");
    routing.addEffect<Reru::NamedInputMixerEffect>("@NamedInMixer", "mixer")->setSlotSource(0, "out", 0);
    auto* send = routing.addEffect<Reru::BusSendEffect>("@BusSend", "send");
    RoutingTest::setAndApply(send, Reru::BusSendEffect::amountParameter, 0.5f);
    auto* bus = routing.addEffect<Reru::EffectsBus>("@FxBus", "Bus1");
    bus->addEffect("@TestScale", "");
    send->setTargetBus(bus);

    Reru::ReruLayer* layer = instrument.addLayer();
    auto* tone = dynamic_cast<LayerTest::ToneOsc*>(layer->addOscillator("@Tone", ""));
    tone->renders.reserve(1 << 16); // the test oscillator's own record must not allocate
    auto* group = perNote<Reru::ParallelEffectChain>(layer, "@ParallelChain", "group");
    group->addEffect("@TestScale", "");
    perNote<ReruEffect>(layer, "@NamedOut", "noteOut");
    auto* noteIn = perNote<Reru::NamedInputEffect>(layer, "@NamedIn", "noteIn");
    noteIn->setSource("noteOut");
    ASSERT_EQ(group->getCurrentProcessingLevel(), 0);
    ASSERT_EQ(layer->voiceEffects.size(), 3u);

    AudioPathTest::EventList events;
    AudioPathTest::Stereo audio(256);
    const auto renderBlocks = [&](int count)
    {
        for (int block = 0; block < count; ++block)
        {
            events.clear();
            const auto note = static_cast<std::uint8_t>(48 + block % 12);
            events.add(block % 200, 0x90, note, 100);
            events.add(255, 0x80, static_cast<std::uint8_t>(48 + (block + 6) % 12), 0);
            audio.fill(0.0f);
            instrument.processReplacingBlockSplitByEvents(&events, nullptr, audio.channels(), 256);
        }
    };
    events.events.reserve(8);
    renderBlocks(32);
    ASSERT_GT(layer->getNumActiveVoices(), 0);
    // Each note holds a voice of the chain, and its named input found its own note's output.
    ASSERT_GT(group->getNumActiveVoices(), 0);
    auto* heard = RoutingTest::activeVoice<Reru::NamedInputEffect::Voice>(noteIn);
    ASSERT_NE(heard, nullptr);
    EXPECT_NE(heard->link.tapPoints, nullptr);

    const long before = TestSupport::allocationCount();
    renderBlocks(64);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
    EXPECT_NE(audio.left[100], 0.0f);
}
} // namespace

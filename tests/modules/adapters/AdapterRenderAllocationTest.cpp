// plume-libs: plume_allocation_counter
// Steady rendering of adapter modules, with a known tempo and a playing transport, the transport
// clears and the reset of an effect a rack stopped for output that was not finite allocate nothing.
#include "tests/modules/adapters/StubTarnEffect.h"

#include "modules/adapters/AdapterModules.h"
#include "tests/engine/AudioPathFixture.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
TEST(AdapterRenderAllocation, SteadyRenderingAndTransportClearsAllocateNothing)
{
    Reru::registerAdapterModules();
    AdapterTest::AdapterSetup setup;
    auto& hub = setup.engine.hub;
    hub.tempoValid = true;
    hub.tempo = 128.0f;
    hub.transport.playing = true;
    hub.transport.hasPosition = true;
    auto* trim =
        dynamic_cast<Reru::ReruEffect*>(setup.engine.instrument->addEffect("@TarnStereoPanTrim", "trim"));
    auto* stub = setup.add("@TarnStub", "stub");
    ASSERT_NE(trim, nullptr);
    ASSERT_NE(stub, nullptr);
    stub->getTarnSettings().clearOnTransportStop = true;
    stub->getTarnSettings().clearOnTransportStart = true;

    AudioPathTest::Stereo audio(512, 0.25f);
    const auto renderBlocks = [&](int count)
    {
        for (int block = 0; block < count; ++block)
        {
            hub.transport.position = block * 2.0;
            for (std::int32_t start = 0; start < 512; start += 128)
            {
                hub.transport.frame = start;
                trim->setParameter(5, (block % 10) * 0.1f);
                for (Reru::ReruEffect* effect : {trim, static_cast<Reru::ReruEffect*>(stub)})
                {
                    effect->processReplacing(audio.channels(), audio.channels(), start, 128);
                    effect->controlTick();
                }
            }
        }
    };
    renderBlocks(8);
    const long before = TestSupport::allocationCount();
    renderBlocks(64);
    setup.engine.instrument->onTransportStopped();
    setup.engine.instrument->onTransportStarted();
    renderBlocks(4);
    // A NaN through the effect stops it in its rack; the next tick re-prepares it, as the clears do.
    audio.channels()[0][3] = std::numeric_limits<float>::quiet_NaN();
    trim->processInRack(audio.channels(), 0, 128);
    const bool stopped = trim->isStoppedForNonFinite();
    trim->controlTick();
    const bool resumed = !trim->isStoppedForNonFinite();
    renderBlocks(4);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(resumed);
    EXPECT_GT(stub->getEffect().log.prepares, 2);
}
} // namespace

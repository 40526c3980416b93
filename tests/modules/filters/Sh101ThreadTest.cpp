// plume-sanitize: thread
// Two instruments render SH101 filters on two threads at once: their voices share the process's
// noise generator, which each voice reads once per block and writes back without a race.
#include "FilterRig.h"

#include "framework/modules/SharedRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

namespace
{
TEST(Sh101Threads, TwoInstrumentsRenderTheSharedNoiseAtOnce)
{
    std::unique_ptr<FilterTest::Rig> rigs[2];
    for (auto& rig : rigs)
    {
        rig = std::make_unique<FilterTest::Rig>();
        rig->layer.addTone("tone");
        auto* module = rig->add("@SH101F", "f");
        ASSERT_NE(module, nullptr);
        module->setParameter(6, 1.0f);
        rig->layer.layer->noteOn(0, 60, 100);
        rig->layer.layer->noteOn(0, 67, 100);
    }
    const std::uint64_t before = Vuvazi::sharedRandomState.load();
    auto play = [](FilterTest::Rig* rig)
    {
        for (int block = 0; block < 40; ++block)
            rig->layer.render(256);
    };
    std::thread a(play, rigs[0].get()), b(play, rigs[1].get());
    a.join();
    b.join();
    EXPECT_NE(Vuvazi::sharedRandomState.load(), before);
    for (auto& rig : rigs)
        for (float x : rig->layer.left)
            ASSERT_TRUE(std::isfinite(x));
}
} // namespace

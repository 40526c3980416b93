// Steady rendering of the sampler through the instrument must not allocate: this program counts
// every operator new while drums play from memory, voices start, end and take turns.
// plume-libs: plume_allocation_counter
#include "SamplerRig.h"

#include "tests/support/alloc/AllocationCounter.h"
#include "tools/DemoKit/DemoKit.h"

#include <gtest/gtest.h>

TEST(SamplerRenderAllocationTest, PlayingTheKitAllocatesNothing)
{
    SamplerTest::Rig rig;
    Reru::Sampler::Engine* sampler = rig.addSampler();
    ASSERT_NE(sampler, nullptr);
    ASSERT_EQ(sampler->loadMultisample(DemoKit::multisampleFileName),
              Reru::Sampler::Engine::LoadResult::loaded);
    std::vector<float> l(256), r(256);
    float* outputs[2] = {l.data(), r.data()};
    double heard = 0.0;
    const auto play = [&](int rounds)
    {
        for (int round = 0; round < rounds; ++round)
            for (const DemoKit::DrumSpec& drum : DemoKit::drums())
            {
                const std::uint8_t on[4] = {0x90, static_cast<std::uint8_t>(DemoKit::noteOf(drum.drum)),
                                            static_cast<std::uint8_t>(20 + (round * 37) % 100), 0};
                const std::uint8_t off[4] = {0x80, on[1], 0, 0};
                rig.instrument->processMidiMessage(on);
                rig.instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, outputs, 256);
                heard += SamplerTest::energy(l, 0, l.size());
                rig.instrument->processMidiMessage(off);
                rig.instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, outputs, 256);
            }
    };
    // Every voice, player and buffer in use has been made before the count starts.
    play(2);
    const long before = TestSupport::allocationCount();
    play(20);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
    EXPECT_GT(heard, 1.0);
}

TEST(SamplerRenderAllocationTest, WholeBlocksAndSilenceAllocateNothing)
{
    // Told the host's block size, the instrument renders quiet stretches in one piece; once the
    // drums have ended it renders silence.
    SamplerTest::Rig rig;
    Reru::Sampler::Engine* sampler = rig.addSampler();
    ASSERT_NE(sampler, nullptr);
    ASSERT_EQ(sampler->loadMultisample(DemoKit::multisampleFileName),
              Reru::Sampler::Engine::LoadResult::loaded);
    rig.instrument->setBlockSize(512);
    rig.instrument->start();
    std::vector<float> l(512), r(512);
    float* outputs[2] = {l.data(), r.data()};
    const auto play = [&](int rounds)
    {
        for (int round = 0; round < rounds; ++round)
        {
            for (const DemoKit::DrumSpec& drum : DemoKit::drums())
            {
                const std::uint8_t on[4] = {0x99, static_cast<std::uint8_t>(DemoKit::noteOf(drum.drum)), 100,
                                            0};
                rig.instrument->processMidiMessage(on);
                rig.instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, outputs, 512);
            }
            // Past the longest drum: silence.
            for (int block = 0; block < 200; ++block)
                rig.instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, outputs, 512);
        }
    };
    play(1);
    ASSERT_EQ(rig.layer->getNumActiveVoices(), 0);
    const long before = TestSupport::allocationCount();
    play(3);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
}

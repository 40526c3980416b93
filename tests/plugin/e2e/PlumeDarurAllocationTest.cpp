// "Plume Darur.vst3" on a host's audio thread allocates nothing once it plays: every operator new
// and every malloc-family call made inside the process call on the audio thread is counted.
// plume-libs: plume_allocation_counter
#include "tests/plugin/e2e/BundleHost.h"

#include "tests/support/alloc/AllocationCounter.h"
#include "tools/RenderHost/Performance.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>

// The C allocator, counted only on a thread that asks for it (JUCE's buffers and arrays allocate
// through it, not through operator new). glibc's own entry points do the work.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);

namespace
{
thread_local bool countingCAllocations = false;
thread_local long cAllocations = 0;
} // namespace

extern "C" void* malloc(size_t size)
{
    if (countingCAllocations) ++cAllocations;
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size)
{
    if (countingCAllocations) ++cAllocations;
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size)
{
    if (countingCAllocations) ++cAllocations;
    return __libc_realloc(block, size);
}

namespace
{
using namespace E2E;

constexpr double rate = 48000.0;
constexpr int blockSize = 256;

struct Counts
{
    long operatorNew = 0;
    long cAllocations = 0;
    int blocks = 0;
};

/** Plays `seconds` of the demo groove through the plug-in on a thread of its own, counting
    allocations inside each process call only; `beforeBlock` runs outside the count. */
Counts countWhilePlaying(juce::AudioPluginInstance& plugin, double seconds, const BeforeBlock& beforeBlock)
{
    Counts counts;
    std::thread audio(
        [&]
        {
            Player player(plugin, RenderHost::makeDemoGroove().events, rate, blockSize, int(seconds * rate));
            // Once round the groove's first bar unmeasured: every drum has sounded and every
            // buffer met its size.
            for (int i = 0; i < int(rate * 2.0) / blockSize; ++i)
                player.playNextBlock(beforeBlock);
            bool more = true;
            while (more)
            {
                more = player.playNextBlock(
                    [&](juce::int64 position, int length)
                    {
                        if (beforeBlock) beforeBlock(position, length);
                        // From here to the next block's callback is the process call alone.
                        countingCAllocations = false;
                        counts.operatorNew -= TestSupport::allocationCountOnThisThread();
                        counts.cAllocations -= cAllocations;
                        countingCAllocations = true;
                    });
                countingCAllocations = false;
                if (more)
                {
                    counts.operatorNew += TestSupport::allocationCountOnThisThread();
                    counts.cAllocations += cAllocations;
                    ++counts.blocks;
                }
            }
        });
    audio.join();
    return counts;
}

class PlumeDarurAllocationTest : public BundleTest
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> create() { return BundleTest::create(rate, blockSize); }
};

TEST_F(PlumeDarurAllocationTest, TheCountersSeeAllocationsInsideTheBundle)
{
    // Creating an instance allocates inside the bundle: were the counters blind to the bundle's
    // allocations, the tests below would prove nothing.
    const long before = TestSupport::allocationCountOnThisThread();
    countingCAllocations = true;
    const long cBefore = cAllocations;
    auto plugin = create();
    countingCAllocations = false;
    ASSERT_NE(plugin, nullptr);
    EXPECT_GT(TestSupport::allocationCountOnThisThread() - before, 1000);
    EXPECT_GT(cAllocations - cBefore, 1000);
}

TEST_F(PlumeDarurAllocationTest, PlayingAllocatesNothingInsideTheProcessCall)
{
    auto plugin = create();
    ASSERT_NE(plugin, nullptr);
    const auto counts = countWhilePlaying(*plugin, 6.0, {});
    EXPECT_GT(counts.blocks, 500);
    EXPECT_EQ(counts.operatorNew, 0);
    EXPECT_EQ(counts.cAllocations, 0);
}

TEST_F(PlumeDarurAllocationTest, BypassSwitchedByTheHostAllocatesNothingInsideTheProcessCall)
{
    auto plugin = create();
    ASSERT_NE(plugin, nullptr);
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    const auto counts = countWhilePlaying(*plugin, 6.0,
                                          [&](juce::int64 position, int)
                                          { bypass->setValue((position / 4800) % 2 == 1 ? 1.0f : 0.0f); });
    EXPECT_GT(counts.blocks, 500);
    EXPECT_EQ(counts.operatorNew, 0);
    EXPECT_EQ(counts.cAllocations, 0);
}
} // namespace

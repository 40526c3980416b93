// plume-sanitize: thread
// A link description edited on one thread while another updates the voice it modulates: an
// update at rest reads the description only after the edit count moved, and that count is what
// orders the edit before the read (the two threads share nothing else while the edit is read).
#include "framework/modules/ModulationLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace Vuvazi;

namespace
{
/** A source whose one output stands, and says that it counts its changes. */
class SteadySource : public ModulationSource
{
public:
    explicit SteadySource(ModulationLinkPool* pool) : ModulationSource(pool) { countsChanges = true; }
    float getOutput(std::int32_t) override { return 0.5f; }
};

/** A target whose unmodulated values never move, and which counts that they do not. */
class SteadyTarget : public ModulationTarget
{
public:
    SteadyTarget() : ModulationTarget(4) {}
    float getUnmodulatedValue(std::int32_t) override { return 0.25f; }
    bool isBipolarSlot(std::int32_t) override { return false; }
    bool unmodulatedChangeCount(std::uint32_t& count) override
    {
        count = 0;
        return true;
    }
};

/** The amount of the nth edit, and the slot an adding link of that amount gives the target. */
float amountOf(int n)
{
    return static_cast<float>(n) / 1024.0f;
}
double slotFor(int n)
{
    return std::clamp(0.25 + static_cast<double>(amountOf(n)) * 0.5, 0.0, 1.0);
}
} // namespace

TEST(ModulationLinkAcrossThreads, AnEditOnAnotherThreadReachesAVoiceAtRestThroughTheEditCount)
{
    ModulationLinkPool pool;
    pool.grow(2);
    ModulationLinksModel links;
    const std::size_t index = links.addLink();
    links.setLinkMode(index, modulationUnipolar);
    links.setLinkAmount(index, amountOf(0));
    SteadySource source(&pool);
    SteadyTarget target;
    ASSERT_TRUE(pool.acquire()->attach(&source, &target, links, index));

    constexpr int edits = 200;
    // The last edit the audio thread saw land on the slot; the editor makes the next one after.
    std::atomic<int> seen{-1};
    std::atomic<bool> stuck{false};
    std::thread audio(
        [&]
        {
            // Bounded, so that an edit that never arrives fails the test instead of hanging it; the
            // bound is a minute rather than a count of updates, since on a loaded machine the editor
            // thread can wait for a core while this one spins through any count.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (seen.load(std::memory_order_relaxed) < edits && std::chrono::steady_clock::now() < giveUp)
            {
                target.updateModulations();
                const int next = seen.load(std::memory_order_relaxed) + 1;
                if (target.getModulation(0) != static_cast<float>(slotFor(next)))
                {
                    std::this_thread::yield(); // the core is the editor's until its edit is made
                    continue;
                }
                // The update after the one that computed the edit walks the links once more and
                // finds them at rest; only then is the editor let go on.
                target.updateModulations();
                seen.store(next, std::memory_order_release);
            }
            if (seen.load(std::memory_order_relaxed) < edits) stuck.store(true, std::memory_order_release);
        });
    for (int n = 1; n <= edits; ++n)
    {
        while (seen.load(std::memory_order_acquire) < n - 1 && !stuck.load(std::memory_order_acquire))
            std::this_thread::yield();
        if (stuck.load(std::memory_order_acquire)) break;
        links.setLinkAmount(index, amountOf(n));
    }
    audio.join();
    EXPECT_FALSE(stuck.load());
    EXPECT_EQ(seen.load(), edits);
    // Each edit computed the slot once; the updates between edits found the target at rest.
    EXPECT_EQ(target.computedUpdates, static_cast<std::uint64_t>(edits + 1));
}

// plume-sanitize: thread
// A link description edited on one thread while another updates the voice it modulates: an
// update at rest reads the description only after the edit count moved, and that count is what
// orders the edit before the read (the two threads share nothing else while the edit is read).
// The description's fields themselves are shared too: any update may read them while an edit
// writes them, and a one-shot link writes its switch from the updating thread.
#include "framework/modules/ModulationLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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

/** A source that counts its changes, with one output the updating thread moves now and then. */
class MovingSource : public ModulationSource
{
public:
    explicit MovingSource(ModulationLinkPool* pool) : ModulationSource(pool) { countsChanges = true; }
    float getOutput(std::int32_t) override { return output; }
    void move(float to)
    {
        output = to;
        noteChange();
    }

private:
    float output = 0.5f;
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

TEST(ModulationLinkAcrossThreads, DescriptionFieldsEditedWhileVoicesUpdateAreReadWithoutARace)
{
    ModulationLinkPool pool;
    pool.grow(4);
    ModulationLinksModel links;
    const std::size_t first = links.addLink();
    const std::size_t second = links.addLink();
    links.setLinkTargetParameter(second, 1);
    MovingSource source(&pool);
    SteadyTarget voices[2];
    for (SteadyTarget& voice : voices)
        for (const std::size_t index : {first, second})
            ASSERT_TRUE(pool.acquire()->attach(&source, &voice, links, index));

    std::atomic<bool> updating{false};
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> updates{0};
    std::atomic<bool> outOfRange{false};
    std::thread audio(
        [&]
        {
            for (std::uint64_t tick = 0; !stop.load(std::memory_order_acquire); ++tick)
            {
                // Most ticks find the links at rest; every fourth moves the source, so that the
                // links are computed as well as compared.
                if (tick % 4 == 0) source.move(static_cast<float>(tick % 7) / 6.0f);
                for (SteadyTarget& voice : voices)
                {
                    voice.updateModulations();
                    voice.updateModulationsAgainInTick();
                    for (std::int32_t slot = 0; slot < 3; ++slot)
                    {
                        const float value = voice.getModulation(slot);
                        if (!(value >= 0.0f && value <= 1.0f))
                            outOfRange.store(true, std::memory_order_relaxed);
                    }
                }
                updates.fetch_add(1, std::memory_order_relaxed);
                updating.store(true, std::memory_order_release);
                std::this_thread::yield();
            }
        });

    // The edits go on for a while, and at least until the voices were updated once after the
    // first of them: on a loaded machine either thread may wait for a core.
    const auto start = std::chrono::steady_clock::now();
    const auto giveUp = start + std::chrono::minutes(1);
    while (!updating.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    const std::uint64_t updatesBefore = updates.load(std::memory_order_relaxed);
    const auto editUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    for (int n = 0;; ++n)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now >= giveUp ||
            (now >= editUntil && updates.load(std::memory_order_relaxed) > updatesBefore + 1))
            break;
        links.setLinkAmount(first, amountOf(n % 1024));
        links.setLinkMin(first, static_cast<float>(n % 3) * 0.1f);
        links.setLinkMax(first, 1.0f - static_cast<float>(n % 5) * 0.1f);
        links.setLinkMode(first, n % numModulationModes);
        links.setLinkCurve(first, n % numModulationCurves);
        links.setLinkCurveAmount(first, static_cast<float>(n % 4) / 3.0f);
        links.setLinkSource(first, 0);
        links.setLinkOneShot(first, n % 8 == 0);
        links.enableLink(first, true);
        links.setLinkTargetParameter(second, n % 2 == 0 ? 1 : 2);
        links.enableLink(second, n % 3 != 0);
        // A direct write of a field, counted as the setters count theirs.
        links.getLink(second)->amount = amountOf((n * 7) % 1024);
        ModulationLinkModel::noteEdit();
        // Read while a one-shot link may be turning itself off on the other thread.
        (void)links.isLinkEnabled(first);
        std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    EXPECT_FALSE(outOfRange.load());

    // Alone again: the last edits reach both voices, adding amount times the source's output.
    source.move(0.5f);
    for (const std::size_t index : {first, second})
    {
        links.setLinkMode(index, modulationUnipolar);
        links.setLinkCurve(index, curveLinear);
        links.setLinkCurveAmount(index, 1.0f);
        links.setLinkMin(index, 0.0f);
        links.setLinkMax(index, 1.0f);
        links.setLinkOneShot(index, false);
        links.enableLink(index, true);
        links.setLinkAmount(index, amountOf(static_cast<int>(100 + index)));
    }
    links.setLinkTargetParameter(second, 1);
    for (SteadyTarget& voice : voices)
    {
        voice.updateModulations();
        EXPECT_EQ(voice.getModulation(0), static_cast<float>(slotFor(100)));
        EXPECT_EQ(voice.getModulation(1), static_cast<float>(slotFor(101)));
        EXPECT_FALSE(voice.isSlotModulated(2));
    }
}

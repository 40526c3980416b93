// "Plume Darur.vst3" through a host's life cycle: released and prepared again at other rates and
// block sizes, destroyed while notes sound. Memory faults here show under AddressSanitizer.
// plume-sanitize: address
#include "tests/plugin/e2e/BundleHost.h"

#include "tools/RenderHost/Performance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace E2E;
using namespace RenderHost::DemoNotes;

/** Notes that all outlast the span they are played in. */
juce::MidiMessageSequence heldNotes(double rate)
{
    std::vector<Note> notes;
    const int drums[] = {kick, snare, closedHat, openHat, lowTom, crash};
    for (size_t i = 0; i < std::size(drums); ++i)
        notes.push_back({juce::int64(i * 400), drums[i], 110, int(rate * 10)});
    return toSequence(notes, rate);
}

using PlumeDarurLifecycleTest = BundleTest;

/** The ids of this process's threads, in order. */
std::vector<std::string> processThreads()
{
    std::vector<std::string> ids;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error))
        ids.push_back(task.path().filename().string());
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST_F(PlumeDarurLifecycleTest, ReleasedAndPreparedAgainItPlaysAtTheNewRate)
{
    struct Step
    {
        double rate;
        int blockSize;
    };
    // Up and down in rate and block size, back where it started.
    const Step steps[] = {{44100.0, 512}, {96000.0, 64},   {48000.0, 2048},
                          {44100.0, 1},   {96000.0, 4096}, {44100.0, 512}};
    auto plugin = create(steps[0].rate, steps[0].blockSize);
    ASSERT_NE(plugin, nullptr);
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        const auto& step = steps[i];
        SCOPED_TRACE(std::to_string(int(step.rate)) + " Hz, blocks of " + std::to_string(step.blockSize));
        if (i > 0)
        {
            plugin->releaseResources();
            plugin->prepareToPlay(step.rate, step.blockSize);
        }
        const int length = int(step.rate / 5);
        const auto stats = analyse(render(*plugin, heldNotes(step.rate), step.rate, step.blockSize, length));
        EXPECT_EQ(stats.nonFinite, 0);
        EXPECT_EQ(stats.denormal, 0);
        // The same notes from a fresh instance at that rate: as loud, within 1 dB.
        auto fresh = create(step.rate, step.blockSize);
        ASSERT_NE(fresh, nullptr);
        const auto expected =
            analyse(render(*fresh, heldNotes(step.rate), step.rate, step.blockSize, length));
        EXPECT_NEAR(juce::Decibels::gainToDecibels(stats.rms + 1.0e-5),
                    juce::Decibels::gainToDecibels(expected.rms + 1.0e-5), 1.0);
    }
}

TEST_F(PlumeDarurLifecycleTest, DestroyedWhileNotesSoundItGoesCleanly)
{
    struct Case
    {
        const char* name;
        bool released;
        bool reprepared;
    };
    for (const Case c : {Case{"while playing", false, false}, Case{"after release", true, false},
                         Case{"prepared again at another rate", true, true}})
    {
        SCOPED_TRACE(c.name);
        auto plugin = create(48000.0, 256);
        ASSERT_NE(plugin, nullptr);
        {
            // Notes on, never off: they still sound when the instance goes.
            Player player(*plugin, heldNotes(48000.0), 48000.0, 256, 48000);
            for (int i = 0; i < 40; ++i)
                player.playNextBlock();
            EXPECT_EQ(analyse(player.getOutput()).nonFinite, 0);
        }
        if (c.released) plugin->releaseResources();
        if (c.reprepared) plugin->prepareToPlay(96000.0, 128);
        plugin.reset();
    }
}
// JUCE's runtime in the bundle is held from the host's describe pass to its first instance that
// plays: JUCE would otherwise stop its threads when the describing instance goes and start them
// again for the next one, which costs the host milliseconds of waiting. Once the last instance
// that played is gone the runtime goes too, as JUCE has it without the hold.
TEST(PlumeDarurRuntimeTest, TheBundleRuntimeOutlivesTheDescribePassAndEndsWithTheLastInstanceThatPlayed)
{
    InstalledDemoContent content;
    const auto before = processThreads();
    const auto gone = [](const std::vector<std::string>& threads)
    {
        // Threads that were told to stop and joined may take a moment to leave /proc.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (processThreads() != threads && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return processThreads() == threads;
    };
    BundleHost host;
    // Only the describing instance has been made, and it is gone; the runtime's threads stay.
    const auto described = processThreads();
    ASSERT_GT(described.size(), before.size());
    {
        juce::String error;
        auto plugin = host.create(48000.0, 512, error);
        ASSERT_NE(plugin, nullptr) << error;
        const auto playing = processThreads();
        EXPECT_TRUE(std::includes(playing.begin(), playing.end(), described.begin(), described.end()));
    }
    EXPECT_TRUE(gone(before));
    // A later instance starts JUCE's runtime again, and it goes with that instance.
    {
        juce::String error;
        auto plugin = host.create(48000.0, 512, error);
        ASSERT_NE(plugin, nullptr) << error;
        EXPECT_GT(processThreads().size(), before.size());
    }
    EXPECT_TRUE(gone(before));
}
} // namespace

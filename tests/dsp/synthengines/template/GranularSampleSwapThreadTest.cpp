// plume-sanitize: thread
// plume-libs: plume_synth_engine_harness
#include "GranularTestRig.h"

#include "dsp/patch/content/Sample.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace
{
using namespace GranularTests;

// A rendering thread plays notes and reads a frame of every sounding voice's sample after each
// block, as grains do, while another thread swaps the sample and runs the content manager's
// maintenance. No read lands on a released sample, ThreadSanitizer sees no unordered access,
// and once every voice has ended only the current sample is still loaded.
TEST(GranularSampleSwap, RenderingThreadAndSwapsInterleave)
{
    GranularRig rig;
    rig.writeWav("one.wav", 1, std::vector<float>(2048, 0.5f));
    rig.writeWav("two.wav", 2, std::vector<float>(4096, -0.25f));
    GranularSynth& g = rig.engine();
    g.setParameter(GranularSynth::pPolyphony, 1.0f);
    rig.loadSample("one.wav");
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<int> badReads{0};
    std::thread audio(
        [&]
        {
            for (int b = 0; !stop.load(); ++b)
            {
                rig.harness->noteOn(40 + b % 30, 100, b % 64);
                rig.harness->noteOff(40 + (b + 20) % 30, b % 64);
                rig.harness->processBlock(64);
                for (size_t i = 0; i < g.getActiveVoiceCount(); ++i)
                {
                    const auto* v = static_cast<const GranularSynth::Voice*>(g.getActiveVoice(i));
                    if (v->finished || v->sample == nullptr) continue;
                    const float x = v->sample->getFloats()[v->sample->frames - 1];
                    if (x != 0.5f && std::fabs(x + 0.25f) > 1e-3f) badReads.fetch_add(1);
                }
                blocks.fetch_add(1);
            }
        });
    const char* names[] = {"two.wav", "missing.wav", "one.wav", "two.wav", "one.wav"};
    for (int swap = 0; swap < 150; ++swap)
    {
        const int before = blocks.load();
        while (blocks.load() < before + 2)
            std::this_thread::yield();
        rig.command(GranularSynth::commandSample, names[swap % 5]);
        g.reset();
        // Enough passes to unload at once whatever nobody holds.
        rig.maintain(content::gracePasses + 1);
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(badReads.load(), 0);
    EXPECT_GT(blocks.load(), 300);

    // Every voice ends; the retired samples go back one per block.
    rig.harness->controller(123, 0);
    for (int b = 0; b < 200; ++b)
    {
        rig.harness->processBlock(64);
        rig.maintain(1);
    }
    rig.maintain(2 * content::gracePasses);
    int held = 0;
    for (const char* name : {"one.wav", "two.wav"})
        held += rig.contentLog.count(ContentObserver::loaded, name) -
                rig.contentLog.count(ContentObserver::unloaded, name);
    EXPECT_EQ(held, g.currentSample() != nullptr ? 1 : 0);
}
// Engines built on several threads at once share one target list and one sample list, built
// once: every engine sees the same lists, complete, and ThreadSanitizer sees no unordered write.
TEST(GranularSampleSwap, EnginesOnSeveralThreadsBuildTheSharedListsOnce)
{
    struct Side
    {
        Side() : pool(1024, 8), patch(nullptr, stream.get(), &manager, &pool, nullptr)
        {
            std::filesystem::create_directories(folder.path());
            std::ofstream(folder.path() / "list.txt", std::ios::binary) << sampleListText;
        }
        TestSupport::TempFolder folder;
        TestSupport::Dsp::StreamDescription stream{44100.0f, 512};
        content manager;
        TarnVoiceManager pool;
        TarnPatch patch;
        std::unique_ptr<GranularSynth> engine;
        const vqParameterType* targets = nullptr;
        const vqParameterType* samples = nullptr;
        int32_t sampleCount = -1;
        int32_t targetCount = -1;
    };
    Side sides[4];
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (Side& side : sides)
        threads.emplace_back(
            [&]
            {
                ready.fetch_add(1);
                while (ready.load() < 4)
                    std::this_thread::yield();
                side.engine = std::make_unique<GranularSynth>(&side.patch, side.stream.get());
                const std::string folder = side.folder.path().string();
                side.engine->handleCommand(GranularSynth::commandContentFolder, int64_t(folder.size() + 1),
                                           const_cast<char*>(folder.c_str()));
                side.samples = side.engine->getParameterDescriptor(75)->type;
                side.targets = side.engine->getParameterDescriptor(139)->type;
                side.samples->getOptions(&side.sampleCount);
                side.targets->getOptions(&side.targetCount);
                char text[64];
                side.samples->valueToText(text, sizeof text, 0.0f);
            });
    for (auto& t : threads)
        t.join();
    for (const Side& side : sides)
    {
        EXPECT_EQ(side.samples, sides[0].samples);
        EXPECT_EQ(side.targets, sides[0].targets);
        EXPECT_EQ(side.sampleCount, 3);
        EXPECT_EQ(side.targetCount, 72);
    }
}
} // namespace

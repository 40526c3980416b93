// Background loading and kit replacement while audio runs on its own thread.
// plume-sanitize: thread
#include "SamplerRig.h"

#include "framework/threads/Executionner.h"
#include "sampler/SampleKit.h"
#include "sampler/SampleLoaderThread.h"
#include "tools/DemoKit/DemoKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using Reru::Sampler::Engine;
using SamplerTest::Rig;

namespace
{
const char* const backgroundDescription =
    R"({"name": "Plume Darur", "vendorName": "Fenwright", "vstid": "KELP",
    "loadSamplesInBackground": true, "backgroundSampleLoaderQueueSize": 4})";

/** A one-region kit of a sample made here, whose audio tells on which thread it is freed. */
std::shared_ptr<Reru::SampleKit> kitOfOneSample(std::atomic<std::thread::id>& freedOn)
{
    auto data = std::shared_ptr<Reru::InMemorySampleData>(new Reru::InMemorySampleData(1, 48000),
                                                          [&freedOn](Reru::InMemorySampleData* d)
                                                          {
                                                              freedOn = std::this_thread::get_id();
                                                              delete d;
                                                          });
    float* frames = data->getChannelData(0);
    for (int i = 0; i < 48000; ++i)
        frames[i] = (i / 24) % 2 == 0 ? 0.5f : -0.5f;
    auto kit = std::make_shared<Reru::SampleKit>();
    Reru::KitSample sample;
    sample.data = data;
    sample.numFrames = 48000;
    sample.numChannels = 1;
    sample.sampleRate = 48000.0;
    sample.rootKey = 60;
    kit->samples.push_back(sample);
    Reru::SampleKit::Region region;
    region.samples = {0};
    kit->regions.push_back(region);
    return kit;
}
} // namespace

TEST(SamplerLoading, ABackgroundLoadReportsStartProgressAndFinish)
{
    Rig rig(SamplerTest::demoKitFolder(), backgroundDescription);
    SamplerTest::LoadingLog log;
    rig.recordLoading(log);
    Engine* sampler = rig.addSampler("drums");
    ASSERT_NE(sampler, nullptr);
    auto* loader = Vuvazi::Executionner<Reru::SampleLoaderThread>::getInstanceIfExists();
    ASSERT_NE(loader, nullptr);

    EXPECT_EQ(sampler->loadMultisample(DemoKit::multisampleFileName), Engine::LoadResult::started);
    EXPECT_TRUE(sampler->isLoading());
    EXPECT_EQ(sampler->getKit(), nullptr);
    // Nothing sounds before the kit is in place.
    rig.noteOn(36, 100);
    rig.render(1024);
    EXPECT_EQ(SamplerTest::energy(rig.left, 0, rig.left.size()), 0.0);

    loader->waitUntilIdle();
    rig.hub.idle.fire();
    EXPECT_FALSE(sampler->isLoading());
    ASSERT_NE(sampler->getKit(), nullptr) << sampler->getLastError();
    EXPECT_TRUE(sampler->isSampleSource());

    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[0], std::string("started drums: Loading ") + DemoKit::multisampleFileName);
    EXPECT_EQ(log.events[1], "finished drums");
    ASSERT_FALSE(log.fractions.empty());
    EXPECT_EQ(log.fractions.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(log.fractions.begin(), log.fractions.end()));

    rig.noteOn(36, 100);
    rig.render(4800);
    EXPECT_GT(SamplerTest::energy(rig.left, 1024, rig.left.size()), 1.0);
}

TEST(SamplerLoading, ANewerRequestReplacesAnOlderOneStillLoading)
{
    Rig rig(SamplerTest::demoKitFolder(), backgroundDescription);
    SamplerTest::LoadingLog log;
    rig.recordLoading(log);
    Engine* sampler = rig.addSampler("drums");
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(sampler->loadMultisample("Missing.velmm"), Engine::LoadResult::started);
    EXPECT_EQ(sampler->loadMultisample(DemoKit::multisampleFileName), Engine::LoadResult::started);
    Vuvazi::Executionner<Reru::SampleLoaderThread>::getInstanceIfExists()->waitUntilIdle();
    while (sampler->pollBackgroundLoad())
    {
    }
    ASSERT_NE(sampler->getKit(), nullptr);
    EXPECT_EQ(sampler->getLastError(), "");
    // One load as far as the listeners can tell.
    EXPECT_EQ(log.events, (std::vector<std::string>{std::string("started drums: Loading Missing.velmm"),
                                                    "finished drums"}));
}

// The audio thread plays notes of the kit without pause while the message thread puts another kit
// in its place: the old kit's audio is freed on the message thread, never under the audio thread.
TEST(SamplerLoading, AReplacedKitIsFreedOffTheAudioThread)
{
    Rig rig;
    Engine* sampler = rig.addSampler();
    ASSERT_NE(sampler, nullptr);
    std::atomic<std::thread::id> firstFreedOn{};
    std::atomic<std::thread::id> secondFreedOn{};
    std::weak_ptr<const Reru::InMemorySampleData> firstAudio;
    {
        auto first = kitOfOneSample(firstFreedOn);
        firstAudio = first->samples[0].data;
        sampler->installKit(std::move(first));
    }

    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    double heard = 0.0;
    std::atomic<std::thread::id> audioThread{};
    std::thread audio(
        [&]
        {
            audioThread = std::this_thread::get_id();
            std::vector<float> l(128), r(128);
            float* outputs[2] = {l.data(), r.data()};
            // The note goes in with its block, as a host delivers it: a kit install waits for
            // the block, so the note's start never reads a kit being freed.
            SamplerTest::BlockEvents note;
            note.add(0, 0x90, 60, 100);
            int n = 0;
            while (running.load())
            {
                note.rewind();
                rig.instrument->processReplacingBlockSplitByEvents(n++ % 8 == 0 ? &note : nullptr, nullptr,
                                                                   outputs, 128);
                heard += SamplerTest::energy(l, 0, l.size());
                blocks.fetch_add(1);
            }
        });
    while (blocks.load() < 50)
        std::this_thread::yield();
    sampler->installKit(kitOfOneSample(secondFreedOn));
    EXPECT_TRUE(firstAudio.expired());
    EXPECT_EQ(firstFreedOn.load(), std::this_thread::get_id());
    const int after = blocks.load();
    while (blocks.load() < after + 50)
        std::this_thread::yield();
    running = false;
    audio.join();
    EXPECT_GT(heard, 1.0);
    EXPECT_NE(firstFreedOn.load(), audioThread.load());
    sampler->installKit(nullptr);
    EXPECT_EQ(secondFreedOn.load(), std::this_thread::get_id());
}

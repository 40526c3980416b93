// Golden renders of the sampler played through a layer of the instrument: the demo kit's drums,
// a layer of 64 voices, a pitched voice, a layer's level and pan, a sampler panned hard right,
// a note on the last frame of a block and a dense burst that steals. The references were
// written by the audio path before it was made faster; the renders must not move from them.
#include "SamplerRig.h"

#include "engine/layers/ReruLayer.h"
#include "tests/support/GoldenRender.h"
#include "tools/DemoKit/DemoKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
using DemoKit::Drum;
using SamplerTest::BlockEvents;
using SamplerTest::Rig;
using TestSupport::StereoRender;

struct Hit
{
    int frame;
    Drum drum;
    int velocity;
};

/** Plays the hits (channel 10 note-ons at their frames) and renders frames in blocks; after each
    block, between runs. */
StereoRender play(Rig& rig, const std::vector<Hit>& hits, int frames, int block,
                  const std::function<void()>& between = {})
{
    StereoRender render;
    std::vector<float> l(static_cast<std::size_t>(block)), r(static_cast<std::size_t>(block));
    for (int done = 0; done < frames; done += block)
    {
        const int n = std::min(block, frames - done);
        BlockEvents events;
        for (const Hit& hit : hits)
            if (hit.frame >= done && hit.frame < done + n)
                events.add(hit.frame - done, 0x99, static_cast<std::uint8_t>(DemoKit::noteOf(hit.drum)),
                           static_cast<std::uint8_t>(hit.velocity));
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        float* outputs[2] = {l.data(), r.data()};
        rig.instrument->processReplacingBlockSplitByEvents(&events, nullptr, outputs, n);
        render.left.insert(render.left.end(), l.begin(), l.begin() + n);
        render.right.insert(render.right.end(), r.begin(), r.begin() + n);
        if (between) between();
    }
    return render;
}

/** A groove of the kit: kick, snare, hats and a clap in sixteenths at 240 beats per minute. */
std::vector<Hit> groove()
{
    constexpr int sixteenth = 3000;
    std::vector<Hit> hits;
    for (int step = 0; step < 8; ++step)
    {
        const int at = step * sixteenth + 37 * step; // off the block grid
        hits.push_back({at, Drum::closedHat, step % 2 == 0 ? 110 : 60});
        if (step % 4 == 0) hits.push_back({at, Drum::kick, 120});
        if (step % 4 == 2) hits.push_back({at + 11, Drum::snare, 100});
    }
    hits.push_back({5 * sixteenth + 200, Drum::clap, 90});
    hits.push_back({7 * sixteenth, Drum::openHat, 127});
    hits.push_back({7 * sixteenth + 1500, Drum::crash, 127});
    return hits;
}

/** Hits every spacing frames on the drums that last half a second or more, so that they all
    sound together. */
std::vector<Hit> burst(int count, int spacing)
{
    const Drum drums[] = {Drum::kick,   Drum::snare,  Drum::clap,    Drum::openHat,
                          Drum::lowTom, Drum::midTom, Drum::highTom, Drum::crash};
    std::vector<Hit> hits;
    for (int i = 0; i < count; ++i)
        hits.push_back({i * spacing, drums[i % 8], 40 + (i * 37) % 88});
    return hits;
}

void setPolyphony(Rig& rig, int voices)
{
    rig.layer->layerSettings.polyphony = voices;
    rig.layer->applyPolyphony(voices);
    // The manager takes the new polyphony at its next call on the audio thread.
    rig.render(64);
    rig.left.clear();
    rig.right.clear();
}

class SamplerGoldenRender : public ::testing::Test
{
protected:
    Rig rig;
    Reru::Sampler::Engine* sampler = nullptr;

    void SetUp() override
    {
        sampler = rig.addSampler();
        ASSERT_NE(sampler, nullptr);
        ASSERT_EQ(sampler->loadMultisample(DemoKit::multisampleFileName),
                  Reru::Sampler::Engine::LoadResult::loaded);
    }

    static std::filesystem::path golden(const std::string& name)
    {
        return TestSupport::goldenPath("sampler", name);
    }
};
} // namespace

TEST_F(SamplerGoldenRender, DemoKitGroove)
{
    const StereoRender render = play(rig, groove(), 8 * 3000 + 12000, 256);
    ASSERT_GT(render.peak(), 0.1f);
    EXPECT_TRUE(TestSupport::matchesGolden(golden("demo-kit-groove"), render));
}

TEST_F(SamplerGoldenRender, LayerOfSixtyFourVoices)
{
    setPolyphony(rig, 64);
    std::int32_t most = 0;
    const StereoRender render = play(rig, burst(64, 150), 12288, 256,
                                     [&] { most = std::max(most, rig.layer->getNumActiveVoices()); });
    EXPECT_EQ(most, 64) << "every hit of the burst sounds at once";
    EXPECT_TRUE(TestSupport::matchesGolden(golden("layer-64-voices"), render));
}

TEST_F(SamplerGoldenRender, DenseBurstStealsAtSixteenVoices)
{
    setPolyphony(rig, 16);
    const StereoRender render = play(rig, burst(64, 150), 12288, 256);
    EXPECT_TRUE(TestSupport::matchesGolden(golden("burst-16-voices"), render));
}

TEST_F(SamplerGoldenRender, PitchedVoice)
{
    sampler->setParameter(5, 19.0f / 24.0f); // a fifth up
    sampler->setParameter(6, 0.6f);          // and ten cents
    const StereoRender render = play(rig, {{0, Drum::snare, 100}, {9000, Drum::highTom, 127}}, 24000, 256);
    EXPECT_TRUE(TestSupport::matchesGolden(golden("pitched-voice"), render));
}

TEST_F(SamplerGoldenRender, LayerLevelAndPan)
{
    // Level 0.5 and pan 0.75: left gain 0.25, right 0.5, so a swap of the sides shows.
    rig.layer->setParameter(3, 0.5f);
    rig.layer->setParameter(4, 0.75f);
    const StereoRender render = play(rig, {{100, Drum::snare, 100}}, 12000, 256);
    ASSERT_GT(render.peak(), 0.05f);
    // The demo kit is mono and the sampler centred: once the gains settle, right is twice left.
    for (std::size_t i = 6000; i < render.frames(); ++i)
        ASSERT_NEAR(render.right[i], 2.0f * render.left[i], 1e-6f) << "frame " << i;
    EXPECT_TRUE(TestSupport::matchesGolden(golden("layer-level-pan"), render));
}

TEST_F(SamplerGoldenRender, SamplerPannedHardRight)
{
    sampler->setParameter(4, 1.0f);
    const StereoRender render = play(rig, {{0, Drum::kick, 127}, {3000, Drum::clap, 80}}, 12000, 256);
    ASSERT_GT(render.peak(), 0.05f);
    for (std::size_t i = 0; i < render.frames(); ++i)
        ASSERT_EQ(render.left[i], 0.0f) << "the left side is silent, frame " << i;
    EXPECT_TRUE(TestSupport::matchesGolden(golden("sampler-hard-right"), render));
}

TEST_F(SamplerGoldenRender, NoteOnTheLastFrameOfABlock)
{
    const StereoRender render = play(rig, {{63, Drum::snare, 127}, {64 * 5 + 63, Drum::kick, 100}}, 4096, 64);
    for (std::size_t i = 0; i < 63; ++i)
        ASSERT_EQ(render.left[i], 0.0f) << "nothing before the note, frame " << i;
    EXPECT_TRUE(TestSupport::matchesGolden(golden("note-at-last-frame"), render));

    // The same note a frame later, at the start of the next block, sounds the same one frame on.
    Rig later;
    Reru::Sampler::Engine* other = later.addSampler();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->loadMultisample(DemoKit::multisampleFileName),
              Reru::Sampler::Engine::LoadResult::loaded);
    const StereoRender shifted = play(later, {{64, Drum::snare, 127}}, 64 * 5 + 63, 64);
    for (std::size_t i = 63; i + 1 < shifted.frames(); ++i)
        ASSERT_NEAR(shifted.left[i + 1], render.left[i], 1e-6f) << "frame " << i;
}

// The sampler at engine level: a project over the demo kit, an instrument with one layer holding a
// sampler made through the module-type registry, notes in as MIDI, audio out of the instrument.
#include "SamplerRig.h"

#include "engine/layers/ReruLayer.h"
#include "engine/modules/OscSettings.h"
#include "framework/state/JsonText.h"
#include "sampler/InMemorySampleData.h"
#include "sampler/SampleKit.h"
#include "sampler/SampleStreamerThread.h"
#include "sampler/SamplerModules.h"
#include "sampler/SamplerVoice.h"
#include "tools/ContentPacker/ContentPacker.h"
#include "tools/DemoKit/DemoKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

using Reru::Sampler::Engine;
using SamplerTest::Rig;

namespace
{
constexpr double rate = 48000.0;
// Ten buffer bits give a head of 1024 frames and a ring of the same length, so in streaming mode
// most of a longer hit comes through the streamer rather than from the head in memory.
const char* const streamingDescription =
    R"({"name": "Plume Darur", "vendorName": "Fenwright", "vstid": "KELP",
    "samplerVoiceStreamingBufferBits": 10})";

// Returns null when the rig gives no sampler, which the tests assert against. The mode is set
// before the load, so the kit is loaded for that mode; a failed load is reported here but the
// sampler is still returned.
Engine* addKit(Rig& rig, bool streaming)
{
    Engine* sampler = rig.addSampler();
    if (sampler == nullptr) return nullptr;
    sampler->setStreaming(streaming);
    EXPECT_EQ(sampler->loadMultisample(DemoKit::multisampleFileName), Engine::LoadResult::loaded)
        << sampler->getLastError();
    return sampler;
}

/** Between blocks in streaming mode: the streamer catches up, as it does in real time. */
std::function<void()> keepStreaming(Engine* sampler)
{
    // Holds the bare pointer, so the function must not be called once the rig has gone. In memory
    // mode getStreamer may give null, and the call then does nothing.
    return [sampler]
    {
        if (Reru::SampleStreamerThread* streamer = sampler->getStreamer()) streamer->flush();
    };
}
} // namespace

TEST(SamplerEngine, TheRegistryMakesTheSamplerForItsKey)
{
    Reru::registerSamplerModules();
    const auto* entry = getOscFactory().getRegistry().find("@Sampler");
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->creator, nullptr);

    Rig rig;
    Engine* sampler = rig.addSampler("kit");
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(sampler->getPluginKey(), "@Sampler");
    EXPECT_EQ(sampler->getPluginName(), "Sampler");
    EXPECT_EQ(sampler->getUid(), "kit");
    // A sampler counts as a sample source once it has a kit: false here, true after the load.
    // Asking for the same file again is answered with alreadyLoaded rather than loaded.
    EXPECT_FALSE(sampler->isSampleSource());
    EXPECT_EQ(sampler->loadMultisample(DemoKit::multisampleFileName), Engine::LoadResult::loaded);
    EXPECT_TRUE(sampler->isSampleSource());
    EXPECT_EQ(sampler->loadMultisample(DemoKit::multisampleFileName), Engine::LoadResult::alreadyLoaded);
}

/** How closely a rendering follows a reference from their first frames on: 1 for the same shape. */
double similarity(const std::vector<float>& rendered, const std::vector<float>& reference, std::size_t frames)
{
    // A normalised correlation: a difference in level does not count, one in shape or timing does.
    // For rendered {2, 4} against reference {1, 2}, xy is 10, xx 20 and yy 5, and 10 / sqrt(100)
    // is 1. Frames past the shorter of the two are left out.
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::size_t i = 0; i < frames && i < rendered.size() && i < reference.size(); ++i)
    {
        xy += static_cast<double>(rendered[i]) * reference[i];
        xx += static_cast<double>(rendered[i]) * rendered[i];
        yy += static_cast<double>(reference[i]) * reference[i];
    }
    // With either side silent the quotient would be 0 / 0, so the answer is 0, which fails a test
    // for likeness.
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
}

// Each drum's note plays that drum's hit of the velocity's layer, unchanged in pitch, in memory and
// streaming mode alike; a tonal drum's tail rings at the drum's own pitch.
TEST(SamplerEngine, TheDemoKitPlaysEveryDrumAtItsPitch)
{
    for (const bool streaming : {false, true})
        for (const DemoKit::DrumSpec& drum : DemoKit::drums())
        {
            SCOPED_TRACE(std::string(drum.name) + (streaming ? " streamed" : " in memory"));
            // A new rig for each drum, so no earlier tail is mixed in and the round robin starts
            // at its first sample.
            Rig rig(SamplerTest::demoKitFolder(), streamingDescription);
            Engine* sampler = addKit(rig, streaming);
            ASSERT_NE(sampler, nullptr);
            rig.noteOn(DemoKit::noteOf(drum.drum), 100);
            rig.render(static_cast<int>(rate * 0.5), 256, keepStreaming(sampler));

            EXPECT_GT(SamplerTest::energy(rig.left, 0, rig.left.size()), 1.0);
            // Velocity 100 is expected to pick layer 3, and a first hit the first round robin.
            const std::vector<float> hit = DemoKit::renderHit(drum.drum, 3, 1);
            // Compares the first 12000 frames. The level the rig plays at drops out of the
            // similarity, so the threshold can be this tight.
            EXPECT_GT(similarity(rig.left, hit, static_cast<std::size_t>(rate * 0.25)), 0.9999);
            const bool tonal = drum.drum == DemoKit::Drum::kick || drum.drum == DemoKit::Drum::lowTom ||
                               drum.drum == DemoKit::Drum::midTom || drum.drum == DemoKit::Drum::highTom;
            if (!tonal) continue;
            // From 150 ms on the settled sine is all that is left of a kick or a tom.
            const auto from = static_cast<std::size_t>(rate * 0.15);
            const auto to = static_cast<std::size_t>(rate * 0.45);
            EXPECT_NEAR(SamplerTest::zeroCrossingFrequency(rig.left, from, to, rate), drum.pitchHz,
                        drum.pitchHz * 0.02);
        }
}

TEST(SamplerEngine, TheHeadInMemoryFollowsTheBufferBitsAndTheVoiceRingsStaySmall)
{
    struct Case
    {
        const char* setting; // the description's member, or nothing for the default
        int headBits;
        int ringBits;
    };
    // Without the setting the head has 18 bits and the ring 14, with 10 both have 10, and 30 is
    // cut to 22 with a ring of 14. In these cases the ring takes the head's bits up to 14, or
    // 16384 frames.
    for (const Case c : {Case{"", 18, 14}, Case{R"(, "samplerVoiceStreamingBufferBits": 10)", 10, 10},
                         Case{R"(, "samplerVoiceStreamingBufferBits": 30)", 22, 14}})
    {
        SCOPED_TRACE(c.setting);
        // The case's text goes between the last member and the closing brace, hence its leading
        // comma; the empty text leaves the member out.
        Rig rig(SamplerTest::demoKitFolder(),
                std::string(R"({"name": "Plume Darur", "vendorName": "Fenwright", "vstid": "KELP")") +
                    c.setting + "}");
        Engine* sampler = addKit(rig, true);
        ASSERT_NE(sampler, nullptr);
        EXPECT_EQ(sampler->getStreamingBufferBits(), c.headBits);
        EXPECT_EQ(sampler->getVoiceRingBits(), c.ringBits);
        rig.noteOn(DemoKit::noteOf(DemoKit::Drum::crash), 127);
        rig.render(256);
        Vuvazi::InternalSynth::VoiceManagerUse use(*sampler);
        ASSERT_NE(use.manager, nullptr);
        ASSERT_GT(use.manager->getNumActiveVoices(), 0);
        auto* voice = dynamic_cast<Engine::Voice*>(use.manager->getActiveVoice(0));
        // The order matters: each pointer is tested before the next step goes through it.
        ASSERT_TRUE(voice != nullptr && voice->getPlayer() != nullptr &&
                    voice->getPlayer()->getRing() != nullptr);
        EXPECT_EQ(voice->getPlayer()->getRing()->getCapacity(), std::int64_t(1) << c.ringBits);
    }
}

TEST(SamplerEngine, MemoryAndStreamingGiveTheSameSamples)
{
    // A head as long as the ring, and a head four times the ring that the crash outlasts.
    for (const int bits : {10, 16})
    {
        SCOPED_TRACE(bits);
        const std::string description = R"({"name": "Plume Darur", "vendorName": "Fenwright", "vstid": "KELP",
        "samplerVoiceStreamingBufferBits": )" +
                                        std::to_string(bits) + "}";
        std::vector<float> outputs[2][2];
        for (const bool streaming : {false, true})
        {
            Rig rig(SamplerTest::demoKitFolder(), description);
            Engine* sampler = addKit(rig, streaming);
            ASSERT_NE(sampler, nullptr);
            EXPECT_EQ(sampler->getKit()->streams(), streaming);
            const auto between = keepStreaming(sampler);
            int velocity = 30;
            for (const DemoKit::DrumSpec& drum : DemoKit::drums())
            {
                rig.noteOn(DemoKit::noteOf(drum.drum), velocity);
                velocity = velocity % 120 + 41;
                // The next drum starts 3000 frames later, while a long hit still sounds, so
                // several voices can be streaming together.
                rig.render(3000, 128, between);
            }
            rig.noteOn(36, 127);
            rig.noteOn(36, 127);
            rig.render(static_cast<int>(rate), 512, between);
            outputs[streaming][0] = rig.left;
            outputs[streaming][1] = rig.right;
            if (streaming)
            {
                // Equal output is to come from streaming that kept up, so no request may have been
                // refused. The check needs streaming mode, as getStreamer may be null otherwise.
                EXPECT_EQ(sampler->getStreamer()->getRefusedRequests(), 0u);
            }
        }
        ASSERT_EQ(outputs[0][0].size(), outputs[1][0].size());
        EXPECT_GT(SamplerTest::energy(outputs[0][0], 0, outputs[0][0].size()), 1.0);
        for (int channel = 0; channel < 2; ++channel)
        {
            // Compares without a tolerance and counts the mismatches, so that a failure reports
            // one number a channel rather than one message a frame.
            std::size_t differences = 0;
            for (std::size_t i = 0; i < outputs[0][channel].size(); ++i)
                if (outputs[0][channel][i] != outputs[1][channel][i]) ++differences;
            EXPECT_EQ(differences, 0u) << "channel " << channel;
        }
    }
}

TEST(SamplerEngine, ALoadDuringTheInitialPresetIsSkippedAndALaterOneLoads)
{
    Rig rig;
    Engine* sampler = rig.addSampler();
    ASSERT_NE(sampler, nullptr);
    // While this flag is up a load is dropped, not queued: clearing it below loads nothing by
    // itself, and the caller has to ask again.
    rig.instrument->loadingInitialPreset = true;
    EXPECT_EQ(sampler->loadMultisample(DemoKit::multisampleFileName), Engine::LoadResult::skipped);
    EXPECT_EQ(sampler->getKit(), nullptr);
    // The state still names what was asked for.
    EXPECT_EQ(sampler->getMultisamplePath(), DemoKit::multisampleFileName);
    rig.instrument->loadingInitialPreset = false;
    // The path already matches from the skipped call, yet the answer is loaded and not
    // alreadyLoaded, because no kit was installed then.
    EXPECT_EQ(sampler->loadMultisample(DemoKit::multisampleFileName), Engine::LoadResult::loaded);
    EXPECT_NE(sampler->getKit(), nullptr);
}

TEST(SamplerEngine, AFailedLoadKeepsTheKitThatPlays)
{
    struct Case
    {
        const char* path;
        const char* error;
    };
    // A plain missing name, a path that climbs out of the content folder and a name with a
    // bracketed prefix must all end in the same message.
    const Case cases[] = {
        {"Missing.velmm", "cannot read the multisample"},
        {"../escape.velmm", "cannot read the multisample"},
        {"<ZZZZ>:Missing.velmm", "cannot read the multisample"},
    };
    Rig rig;
    Engine* sampler = addKit(rig, false);
    ASSERT_NE(sampler, nullptr);
    const auto kit = sampler->getKit();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(sampler->loadMultisample(c.path), Engine::LoadResult::failed);
        EXPECT_NE(sampler->getLastError().find(c.error), std::string::npos) << sampler->getLastError();
        EXPECT_EQ(sampler->getKit(), kit);
        // The settings go on naming the kit that plays.
        EXPECT_EQ(sampler->getMultisamplePath(), DemoKit::multisampleFileName);
    }
    rig.noteOn(36, 100);
    rig.render(4800);
    EXPECT_GT(SamplerTest::energy(rig.left, 0, rig.left.size()), 1.0);
}

TEST(SamplerEngine, SettingsNameTheMultisampleAndTheMode)
{
    Rig rig(SamplerTest::demoKitFolder(), streamingDescription);
    Engine* sampler = rig.addSampler();
    ASSERT_NE(sampler, nullptr);
    picojson::value settings;
    std::string error;
    ASSERT_TRUE(
        Vuvazi::parseJson(R"({"multisample": "Demo Kit.velmm", "streaming": true})", settings, error));
    // One call takes both members: the load must happen in the mode the settings name, so the kit
    // itself streams as well as the sampler.
    sampler->readSamplerSettings(settings);
    ASSERT_NE(sampler->getKit(), nullptr);
    EXPECT_TRUE(sampler->isStreaming());
    EXPECT_TRUE(sampler->getKit()->streams());

    // The oscillator settings carry the sampler's own members.
    picojson::value written;
    sampler->getOscSettings().writeToJson(written);
    const auto& object = written.get<picojson::object>();
    EXPECT_EQ(object.at("multisample").get<std::string>(), "Demo Kit.velmm");
    EXPECT_TRUE(object.at("streaming").get<bool>());
    EXPECT_TRUE(object.count("transposeMin"));

    // No multisample named: nothing plays.
    sampler->readSamplerSettings(picojson::value(picojson::object()));
    EXPECT_EQ(sampler->getKit(), nullptr);
    // The streaming member is missing too, and falls back to false instead of keeping the true of
    // the settings before.
    EXPECT_FALSE(sampler->isStreaming());
    EXPECT_FALSE(sampler->isSampleSource());
}

// The kit packed into a container (its data masked or scrambled, as shipped content may be) plays
// from memory and streams exactly as from its folder.
TEST(SamplerEngine, APackedKitPlaysAsItsFolderDoes)
{
    // Lives through all the cases, so a container packed for one can be opened by a later one.
    TestSupport::TempFolder packs;
    std::vector<float> reference;
    struct Case
    {
        const char* name;
        std::uint8_t flags;
        bool streaming;
    };
    // The folder played from memory has to come first, as its output becomes the reference. The
    // two plain cases share one container, since its name is made from the flags: both use
    // 0.zodod.
    const Case cases[] = {
        {"folder", 0, false},          {"plain container", 0, false},    {"plain container", 0, true},
        {"masked container", 1, true}, {"scrambled container", 2, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.name << (c.streaming ? " streamed" : " in memory"));
        std::filesystem::path content = SamplerTest::demoKitFolder();
        if (std::string(c.name) != "folder")
        {
            content = packs.path() / (std::to_string(c.flags) + ".zodod");
            Reru::ContentPacker::Options options;
            options.entryFlags = c.flags;
            options.maskWord = 777u;
            if (!std::filesystem::exists(content))
            {
                ASSERT_TRUE(Reru::ContentPacker::pack(SamplerTest::demoKitFolder().string(), content.string(),
                                                      options)
                                .ok);
            }
        }
        Rig rig(content, streamingDescription);
        Engine* sampler = addKit(rig, c.streaming);
        ASSERT_NE(sampler, nullptr);
        ASSERT_NE(sampler->getKit(), nullptr);
        for (const int note : {36, 42, 49, 41})
        {
            rig.noteOn(note, 90);
            rig.render(6000, 256, keepStreaming(sampler));
        }
        // The first case fills the reference and the later ones must match it frame for frame; the
        // energy check after the loop keeps a silent reference from passing.
        if (reference.empty())
            reference = rig.left;
        else
            EXPECT_EQ(rig.left, reference);
    }
    EXPECT_GT(SamplerTest::energy(reference, 0, reference.size()), 1.0);
}

// The sampler of the demo content's initial preset, set up from the settings the preset stores,
// plays every drum of the kit.
TEST(SamplerEngine, TheInitialPresetsSamplerPlaysTheKit)
{
    const char* data = std::getenv("PLUME_TEST_DATA");
    // A path made from a null pointer is undefined, so the test stops here when the variable is
    // not set.
    ASSERT_NE(data, nullptr);
    std::ifstream in(std::filesystem::path(data) / ".." / ".." / "demo" / "content" / "presets" /
                     "Init.velmp");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    picojson::value preset;
    std::string error;
    ASSERT_TRUE(Vuvazi::parseJson(text, preset, error)) << error;
    // The kit's layer, beside the synthesised hat's.
    const auto& layers = preset.get("layers").get<picojson::array>();
    // The type is checked before the value is read, as picojson does not convert: a layer without
    // a string uid is passed over instead of raising an error.
    const auto kit = std::find_if(layers.begin(), layers.end(),
                                  [](const picojson::value& layer) {
                                      return layer.get("uid").is<std::string>() &&
                                             layer.get("uid").get<std::string>() == "drums";
                                  });
    ASSERT_NE(kit, layers.end());
    const auto& oscs = kit->get("oscs").get<picojson::array>();
    ASSERT_EQ(oscs.size(), 1u);
    const picojson::value& entry = oscs[0];
    EXPECT_EQ(entry.get("path").get<std::string>(), "@Sampler");

    Rig rig;
    Engine* sampler = rig.addSampler(entry.get("uid").get<std::string>());
    ASSERT_NE(sampler, nullptr);
    picojson::value settings = entry.get("pluginSettings");
    // Reading the oscillator settings also loads the kit: no loadMultisample call is made here,
    // and getKit must give one right after.
    ASSERT_TRUE(sampler->getOscSettings().readFromJson(settings));
    ASSERT_NE(sampler->getKit(), nullptr) << sampler->getLastError();
    EXPECT_EQ(sampler->getMultisamplePath(), DemoKit::multisampleFileName);
    const auto& values = entry.get("parameters").get<picojson::array>();
    // The preset stores the parameters as a plain list, so the position in it is the parameter's
    // index.
    for (std::size_t i = 0; i < values.size(); ++i)
        sampler->setParameter(static_cast<std::int32_t>(i), static_cast<float>(values[i].get<double>()));

    for (const DemoKit::DrumSpec& drum : DemoKit::drums())
    {
        SCOPED_TRACE(drum.name);
        const std::size_t from = rig.left.size();
        rig.noteOn(DemoKit::noteOf(drum.drum), 64);
        rig.render(2400);
        EXPECT_GT(SamplerTest::energy(rig.left, from, rig.left.size()), 0.1);
    }
}

TEST(SamplerEngine, ASampleThatIsNotFiniteSilencesItsPieceEndsItsNoteAndIsNamed)
{
    // The player checks what it adds at the sample's own rate; what the layer did with a pass
    // over the output must still happen: the piece holding the sample is silenced, the note
    // ends and the sampler is named once. At a fifth up the player's pass over the sums it
    // interpolated declines to vouch, and the layer's own pass finds it.
    struct Case
    {
        const char* name;
        float spoiled;
        int transpose;
    };
    const Case cases[] = {{"a NaN at its own rate", std::numeric_limits<float>::quiet_NaN(), 0},
                          {"an infinity at its own rate", -std::numeric_limits<float>::infinity(), 0},
                          {"a NaN a fifth up", std::numeric_limits<float>::quiet_NaN(), 7},
                          {"an infinity a fifth up", std::numeric_limits<float>::infinity(), 7}};
    constexpr std::int64_t spoiledFrame = 3000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        Engine* sampler = rig.addSampler();
        ASSERT_NE(sampler, nullptr);
        // A kit built by hand, with no file behind it: one sample, and one region that plays it
        // untransposed at key 60.
        auto kit = std::make_shared<Reru::SampleKit>();
        auto data = std::make_shared<Reru::InMemorySampleData>(1, 48000);
        // A constant of 0.25 has no zeros of its own, so zeros found after the spoiled frame come
        // from the silencing and not from the wave.
        std::fill(data->getChannelData(0), data->getChannelData(0) + 48000, 0.25f);
        data->getChannelData(0)[spoiledFrame] = c.spoiled;
        Reru::KitSample sample;
        sample.data = data;
        sample.numFrames = 48000;
        sample.numChannels = 1;
        sample.sampleRate = rate;
        kit->samples.push_back(sample);
        Reru::SampleKit::Region region;
        region.rootKey = 60;
        region.samples.push_back(0);
        kit->regions.push_back(region);
        sampler->installKit(kit);
        rig.render(2048); // the parameters and gains settle
        // Frame 0 of the output is now where the note starts, which the positions below count
        // from.
        rig.left.clear();
        rig.right.clear();

        rig.noteOn(60 + c.transpose, 100);
        rig.render(8192);
        // The output frame at which the spoiled sample is reached. At key 60 it is 3000; a fifth
        // up the sample runs 2^(7/12), about 1.498, times as fast, and 3000 / 1.498 is 2002 after
        // rounding down.
        const auto reached = static_cast<std::size_t>(static_cast<double>(spoiledFrame) /
                                                      std::exp2(static_cast<double>(c.transpose) / 12.0));
        for (std::size_t i = 0; i < rig.left.size(); ++i)
            ASSERT_TRUE(std::isfinite(rig.left[i]) && std::isfinite(rig.right[i])) << i;
        // Sound up to a piece before the spoiled frame, silence from its frame on.
        EXPECT_NE(rig.left[reached - 200], 0.0f);
        // Frames between reached - 200 and reached are held only to being finite, since the piece
        // that is silenced starts somewhere before the spoiled frame.
        for (std::size_t i = reached; i < rig.left.size(); ++i)
            ASSERT_EQ(rig.left[i], 0.0f) << i;
        // No note-off was sent and the sample had some 45000 frames left at that point, so the
        // voice ended because of the bad value.
        EXPECT_EQ(rig.layer->getNumActiveVoices(), 0);
        std::string text;
        EXPECT_TRUE(rig.hub.nonFiniteReport.takeReport(text));
        EXPECT_NE(text.find("Sampler"), std::string::npos) << text;
    }
}

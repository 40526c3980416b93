// Golden renders through the whole engine plug-in (shell, instrument, layer, sampler) on the demo
// content: the demo kit played by its initial preset, and a host parameter whose mapping ends
// below the top of the host range. The references were written before the audio path was made
// faster (the demo kit's again when its preset gained the effects bus, and both when the hat layer
// got its own key and a voice's first note stopped gliding in over its first control tick: over
// 99 % of what that changed lies in the ticks that hold an onset); the renders must not move from
// them.
#include "engine/instrument/ReruInstrument.h"
#include "plugin/EngineVst.h"
#include "plugin/PlumeDarur.h"
#include "tests/plugin/EngineTestSupport.h"
#include "tests/support/GoldenRender.h"
#include "tools/DemoKit/DemoKit.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace EngineTests;

namespace
{
constexpr float rate = 48000.0f;
constexpr int blockSize = 512;

/** The demo content's files as built, with host parameters of the test's own: one maps onto
    the drum layer's level over host values 0 to 0.5 only, between 0.2 and 0.8. */
std::map<std::string, std::string> demoContentWithParameters()
{
    std::map<std::string, std::string> files;
    const std::filesystem::path root = PLUME_DEMO_CONTENT_FOLDER;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[std::filesystem::relative(entry.path(), root).generic_string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    files["parameters.json"] =
        R"({"p":[{"n":"Drums level","id":"level","m":{"t":"drums","p":3,"l":0.2,"h":0.8,"x2":0.5}}]})";
    // The references hold the kit with its effects bus, written before the preset gained its
    // output compressor and limiter (whose renders their own tests hold): those two are left out.
    picojson::value preset;
    if (picojson::parse(preset, files["presets/Init.velmp"]).empty() && preset.is<picojson::object>())
    {
        picojson::value& rack = preset.get<picojson::object>()["fxs"];
        if (rack.is<picojson::object>() && rack.get("a").is<picojson::array>())
        {
            picojson::array& modules = rack.get<picojson::object>()["a"].get<picojson::array>();
            std::erase_if(modules,
                          [](const picojson::value& module)
                          {
                              const std::string& path = module.get("path").is<std::string>()
                                                            ? module.get("path").get<std::string>()
                                                            : "";
                              return path == "@Compressor" || path == "@AMBLMT";
                          });
        }
        files["presets/Init.velmp"] = preset.serialize();
    }
    return files;
}

struct Hit
{
    int frame;
    DemoKit::Drum drum;
    int velocity;
};

/** One product instance opened as JUCE opens it, at 48 kHz in blocks of 512. */
struct Instance
{
    explicit Instance(TestSupport::ScriptedHost& host)
        : effect(Reru::entryPoint_detailsFromJsonFiles(host.callback()))
    {
        if (effect == nullptr) return;
        replayHostStartup(effect);
        dispatch(effect, effSetSampleRate, 0, 0, nullptr, rate);
        dispatch(effect, effSetBlockSize, 0, blockSize);
        dispatch(effect, effMainsChanged, 0, 1);
        dispatch(effect, effStartProcess);
    }
    ~Instance()
    {
        if (effect == nullptr) return;
        dispatch(effect, effStopProcess);
        dispatch(effect, effMainsChanged, 0, 0);
        closeEffect(effect);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    Reru::EngineVst& engine() const
    {
        return dynamic_cast<Reru::EngineVst&>(*AudioEffect::fromAeffect(effect));
    }

    /** Sends each block's hits as channel 10 note-ons, then renders it. */
    TestSupport::StereoRender play(const std::vector<Hit>& hits, int frames)
    {
        TestSupport::StereoRender render;
        std::array<float, blockSize> l{}, r{};
        for (int done = 0; done < frames; done += blockSize)
        {
            std::vector<VstMidiEvent> notes;
            for (const Hit& hit : hits)
                if (hit.frame >= done && hit.frame < done + blockSize)
                {
                    VstMidiEvent on{};
                    on.type = kVstMidiType;
                    on.byteSize = sizeof(VstMidiEvent);
                    on.deltaFrames = hit.frame - done;
                    on.midiData[0] = static_cast<char>(0x99);
                    on.midiData[1] = static_cast<char>(DemoKit::noteOf(hit.drum));
                    on.midiData[2] = static_cast<char>(hit.velocity);
                    notes.push_back(on);
                }
            // VstEvents holds two pointers in place; a longer list follows it in memory.
            std::vector<VstEvent*> pointers(notes.size() + 2, nullptr);
            std::vector<char> storage(sizeof(VstEvents) + sizeof(VstEvent*) * pointers.size());
            auto* list = reinterpret_cast<VstEvents*>(storage.data());
            list->numEvents = static_cast<VstInt32>(notes.size());
            for (std::size_t i = 0; i < notes.size(); ++i)
                list->events[i] = reinterpret_cast<VstEvent*>(&notes[i]);
            if (!notes.empty()) dispatch(effect, effProcessEvents, 0, 0, list);
            l.fill(0.0f);
            r.fill(0.0f);
            float* outputs[] = {l.data(), r.data()};
            effect->processReplacing(effect, nullptr, outputs, blockSize);
            const int n = std::min(blockSize, frames - done);
            render.left.insert(render.left.end(), l.begin(), l.begin() + n);
            render.right.insert(render.right.end(), r.begin(), r.begin() + n);
        }
        return render;
    }

    AEffect* effect;
};

/** Kick, snare, hats, toms and a crash in sixteenths at 120 beats per minute, off the block grid. */
std::vector<Hit> groove()
{
    using DemoKit::Drum;
    constexpr int sixteenth = 6000;
    std::vector<Hit> hits;
    for (int step = 0; step < 4; ++step)
    {
        const int at = 300 + step * sixteenth + 101 * step;
        hits.push_back({at, Drum::closedHat, step % 2 == 0 ? 120 : 70});
        hits.push_back({at + 3, step % 2 == 0 ? Drum::kick : Drum::snare, 110});
        hits.push_back({at + 2000, step < 2 ? Drum::lowTom : Drum::rim, 50 + 20 * step});
    }
    hits.push_back({sixteenth * 3 + 777, Drum::crash, 127});
    return hits;
}

class EngineGoldenRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::string(PLUME_DEMO_CONTENT_FOLDER).empty())
            GTEST_SKIP() << "this build packs no demo content";
        content.emplace(demoContentWithParameters());
        ASSERT_TRUE(content->isPacked());
    }

    TestSupport::AlertRecorder alerts;
    std::optional<InstalledContent> content;
    TestSupport::ScriptedHost host;
};
} // namespace

TEST_F(EngineGoldenRender, DemoKitGroove)
{
    Instance instance(host);
    ASSERT_NE(instance.effect, nullptr);
    ASSERT_NE(instance.engine().getInstrument(), nullptr);
    const TestSupport::StereoRender render = instance.play(groove(), 30720);
    ASSERT_GT(render.peak(), 0.1f);
    EXPECT_TRUE(TestSupport::matchesGolden(TestSupport::goldenPath("plugin", "demo-kit-groove"), render));
}

TEST_F(EngineGoldenRender, HostParameterWhoseRangeEndsBelowOne)
{
    Instance instance(host);
    ASSERT_NE(instance.effect, nullptr);
    Reru::ReruInstrument* instrument = instance.engine().getInstrument();
    ASSERT_NE(instrument, nullptr);
    Vuvazi::InternalPlugin* layer = instrument->findModule("drums");
    ASSERT_NE(layer, nullptr);

    struct Case
    {
        float host;
        float level;
    };
    // Inputs above 0.5 are past the mapping's upper bound: they give its top value.
    const Case cases[] = {{0.25f, 0.5f}, {0.5f, 0.8f}, {0.75f, 0.8f}, {0.0f, 0.2f}, {0.75f, 0.8f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.host);
        instance.effect->setParameter(instance.effect, 0, c.host);
        EXPECT_FLOAT_EQ(layer->getParameter(3), c.level);
    }
    const TestSupport::StereoRender render = instance.play(groove(), 15360);
    EXPECT_FLOAT_EQ(layer->getParameter(3), 0.8f);
    ASSERT_GT(render.peak(), 0.05f);
    EXPECT_TRUE(
        TestSupport::matchesGolden(TestSupport::goldenPath("plugin", "host-level-upper-bound"), render));
}

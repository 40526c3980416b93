// Golden renders through the whole engine plug-in (shell, instrument, layer, sampler) on the demo
// content: the demo kit played by its initial preset, and a host parameter whose mapping ends
// below the top of the host range. The references were written before the audio path was made
// faster (the demo kit's again when its preset gained the effects bus, and both when the hat layer
// got its own key and a voice's first note stopped gliding in over its first control tick: over
// 99 % of what that changed lies in the ticks that hold an onset, and all three when the kit's
// drums took their places in the stereo field and the echo went under the plate); the renders must
// not move from them. Those two leave the preset's output compressor and limiter out; a third keeps them in and
// holds its levels to a model of the two as well as to its own reference.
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
#include <cmath>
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
    the drum layer's level over host values 0 to 0.5 only, between 0.2 and 0.8. Without
    keepDynamics the preset's output compressor and limiter are left out. */
std::map<std::string, std::string> demoContentWithParameters(bool keepDynamics = false)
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
    if (keepDynamics) return files;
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
        if (effect != nullptr) startProcessing(effect, rate, blockSize);
    }
    ~Instance() { stopAndClose(effect); }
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

namespace
{
/** A number at the start of a display text ("10.0 ms", "-24.0 dB", "4.00:1"); seconds for a text
    that ends in " s" are turned into milliseconds. */
double displayedNumber(const std::string& text)
{
    const double number = std::stod(text);
    return text.size() > 2 && text.ends_with(" s") ? number * 1000.0 : number;
}

/** The preset's output dynamics modelled in double precision from their displayed settings: an
    RMS-detecting compressor (one-pole mean square over the window, a dB envelope rising at the
    attack and falling at the release, a soft-knee curve held to its range) into a peak limiter
    (a level rising by a fixed step per sample while the mid signal is above it and falling in
    proportion to itself, smoothed one sample behind, dividing the signal down to its threshold).
    Both work before the instrument's level, which the render without them already holds. */
struct DynamicsModel
{
    double window = 0.0, attack = 0.0, release = 0.0;
    double threshold = 0.0, slope = 1.0, knee = 0.0, range = 0.0;
    double limiterRise = 0.0, limiterFall = 0.0, limiterThreshold = 1.0;
    /** The instrument's level, which scales the output after its effects. */
    double levelGain = 1.0;
    /** False: the compressor mixed fully dry, the limiter alone at work. */
    bool compress = true;

    static double onePole(double milliseconds, double rate)
    {
        return std::exp(-1.0 / std::max(1.0, std::trunc(rate * milliseconds * 0.001)));
    }

    /** The curve's change in dB at the envelope e. */
    double change(double e) const
    {
        const double below = threshold - knee / 2.0;
        const double above = threshold + knee / 2.0;
        if (e < below) return 0.0;
        const double value = e > above ? (e - threshold) * (slope - 1.0)
                                       : (slope - 1.0) / (2.0 * knee) * (e - below) * (e - below);
        return std::max(value, range);
    }

    TestSupport::StereoRender run(const TestSupport::StereoRender& in) const
    {
        TestSupport::StereoRender out = in;
        double meanSquare = 1e-25, envelope = 0.0, peak = 0.0, smoothed = 0.0;
        for (std::size_t i = 0; i < in.frames(); ++i)
        {
            const double l = in.left[i] / levelGain, r = in.right[i] / levelGain;
            const double power = l * l + r * r + 1e-25;
            meanSquare = (meanSquare - power) * window + power;
            const double level = meanSquare >= 1e-15 ? 10.0 * std::log10(meanSquare) : -150.0;
            envelope = (envelope - level) * (level > envelope ? attack : release) + level;
            const double gain = compress ? std::pow(10.0, change(envelope) / 20.0) : 1.0;
            const double cl = l * gain, cr = r * gain;
            const double held = std::max(peak, 0.0);
            peak += (std::fabs((cl + cr) * 0.5) - peak > 0.0 ? limiterRise : 0.0) - limiterFall * held;
            smoothed = 0.8 * smoothed + 0.2 * held;
            const double limit = smoothed > limiterThreshold ? limiterThreshold / smoothed : 1.0;
            out.left[i] = static_cast<float>(cl * limit * levelGain);
            out.right[i] = static_cast<float>(cr * limit * levelGain);
        }
        return out;
    }
};

/** The RMS in dB of each 10 ms window of one channel (48 kHz), -200 for silence. */
std::vector<double> windowLevels(const std::vector<float>& x)
{
    std::vector<double> levels;
    for (std::size_t at = 0; at + 480 <= x.size(); at += 480)
    {
        double sum = 0.0;
        for (std::size_t i = at; i < at + 480; ++i)
            sum += static_cast<double>(x[i]) * x[i];
        levels.push_back(sum > 0.0 ? 10.0 * std::log10(sum / 480.0) : -200.0);
    }
    return levels;
}
} // namespace

// The whole demo preset, its glue compressor and peak limiter in: a frozen render, and the same
// groove without them run through a double-precision model of both built from the settings the
// two modules display, window by window within 0.05 dB.
TEST_F(EngineGoldenRender, DemoKitGrooveThroughTheOutputDynamics)
{
    TestSupport::StereoRender dry;
    {
        Instance instance(host);
        ASSERT_NE(instance.effect, nullptr);
        dry = instance.play(groove(), 30720);
    }
    content.reset();
    content.emplace(demoContentWithParameters(true));
    ASSERT_TRUE(content->isPacked());
    Instance instance(host);
    ASSERT_NE(instance.effect, nullptr);
    Reru::ReruInstrument* instrument = instance.engine().getInstrument();
    ASSERT_NE(instrument, nullptr);
    auto* glue = dynamic_cast<Reru::ReruPlugin*>(instrument->findModule("glue"));
    auto* limiter = dynamic_cast<Reru::ReruPlugin*>(instrument->findModule("limiter"));
    ASSERT_NE(glue, nullptr);
    ASSERT_NE(limiter, nullptr);
    const auto shown = [](Vuvazi::InternalPlugin* module, std::int32_t index)
    { return displayedNumber(module->getParameterDisplay(index, module->getParameter(index))); };
    // No make-up gain, and a limit at -3 dB.
    EXPECT_EQ(glue->getParameterDisplay(10, glue->getParameter(10)), "OFF");
    EXPECT_EQ(limiter->getParameterDisplay(7, limiter->getParameter(7)), "-3.0 dB");
    DynamicsModel model;
    model.attack = DynamicsModel::onePole(shown(glue, 5), rate);
    model.release = DynamicsModel::onePole(shown(glue, 6), rate);
    model.window = DynamicsModel::onePole(shown(glue, 7), rate);
    model.threshold = shown(glue, 8);
    model.slope = 1.0 / shown(glue, 9);
    model.range = shown(glue, 11);
    model.knee = shown(glue, 13);
    // The limiter's times from its ranges (1 to 10 ms, 5 to 100 ms): its display rounds 52.5 ms.
    EXPECT_EQ(limiter->getParameterDisplay(6, limiter->getParameter(6)), "53 ms");
    const double limiterAttackMs = 1.0 + 9.0 * static_cast<double>(limiter->getParameter(5));
    const double limiterReleaseMs = 5.0 + 95.0 * static_cast<double>(limiter->getParameter(6));
    model.limiterRise = 1.0 - std::exp(-2.2 / (rate * limiterAttackMs * 0.001));
    model.limiterFall = 1.0 - std::exp(-2.2 / (rate * limiterReleaseMs * 0.001));
    model.limiterThreshold = std::pow(10.0, shown(limiter, 7) / 20.0);
    // The instrument's level is a plain factor, shown in decibels.
    model.levelGain = instrument->getParameter(0);
    EXPECT_NEAR(20.0 * std::log10(model.levelGain), shown(instrument, 0), 0.05);
    EXPECT_NEAR(model.threshold, -24.0, 1e-9);
    EXPECT_NEAR(model.knee, 6.0, 1e-9);

    // The preset as it is, then its compressor mixed fully dry, so that the limiter works alone
    // on peaks the compressor no longer holds under its ceiling.
    for (const bool compress : {true, false})
    {
        SCOPED_TRACE(compress ? "compressor and limiter" : "limiter alone");
        Instance fresh(host);
        ASSERT_NE(fresh.effect, nullptr);
        auto* freshGlue = dynamic_cast<Reru::ReruPlugin*>(fresh.engine().getInstrument()->findModule("glue"));
        ASSERT_NE(freshGlue, nullptr);
        if (!compress) freshGlue->setParameter(3, 0.0f);
        model.compress = compress;
        const TestSupport::StereoRender render = fresh.play(groove(), 30720);
        ASSERT_GT(render.peak(), 0.1f);
        const TestSupport::StereoRender expected = model.run(dry);
        const std::vector<double> got = windowLevels(render.left);
        const std::vector<double> want = windowLevels(expected.left);
        const std::vector<double> before = windowLevels(dry.left);
        ASSERT_EQ(got.size(), want.size());
        double reduction = 0.0;
        for (std::size_t w = 0; w < got.size(); ++w)
        {
            if (want[w] < -60.0) continue;
            EXPECT_NEAR(got[w], want[w], 0.05) << "window " << w;
            reduction = std::max(reduction, before[w] - got[w]);
        }
        // Each works on this groove: somewhere it takes decibels off.
        EXPECT_GT(reduction, compress ? 3.0 : 0.5);
        if (compress)
        {
            EXPECT_TRUE(TestSupport::matchesGolden(
                TestSupport::goldenPath("plugin", "demo-kit-groove-dynamics"), render));
        }
    }
}

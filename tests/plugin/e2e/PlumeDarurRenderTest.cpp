// "Plume Darur.vst3" rendering through JUCE's VST3 hosting: every rate and block size a host may
// use, automation and bypass, and the demo groove on each demo preset in stereo with a tail.
// plume-sanitize: address
#include "tests/plugin/e2e/BundleHost.h"

#include "tools/RenderHost/Performance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace E2E;
using namespace RenderHost::DemoNotes;

/** Click metric: the largest jump between neighbouring samples of a render in which something
    moves, relative to the largest jump of the same notes rendered with nothing moving (the
    signal's own steepest edge). Below -80 dBFS a jump counts as silence, so that silence
    compares with silence. A click is a ratio above clickBound. */
constexpr float clickBound = 1.5f;
constexpr float silentStep = 1.0e-4f;

float clickRatio(const juce::AudioBuffer<float>& moving, float stillStep)
{
    return juce::jmax(analyse(moving).largestStep, silentStep) / juce::jmax(stillStep, silentStep);
}

/** Drums whose tails are near sines, where a jump in the output stands out. */
std::vector<Note> tonalHits()
{
    return {{0, kick}, {6000, lowTom}, {11000, midTom}, {16000, highTom}, {21000, kick}};
}

/** The energy of the side signal (left minus right) over that of the mid signal (left plus
    right), in decibels, over frames from `start` on. */
double sideOverMidDecibels(const juce::AudioBuffer<float>& audio, int start)
{
    double mid = 0.0, side = 0.0;
    const float* left = audio.getReadPointer(0);
    const float* right = audio.getReadPointer(1);
    for (int i = start; i < audio.getNumSamples(); ++i)
    {
        mid += (double(left[i]) + right[i]) * (double(left[i]) + right[i]);
        side += (double(left[i]) - right[i]) * (double(left[i]) - right[i]);
    }
    return 10.0 * std::log10(std::max(side, 1.0e-300) / std::max(mid, 1.0e-300));
}

/** The instance plays the named preset of the installed content, chosen as a host's saved state
    of an unchanged preset names it. */
bool playsPreset(juce::AudioPluginInstance& plugin, const std::string& preset)
{
    const auto chosen = withEngineState(stateOf(plugin), "{\"internalPresetPath\":\"" + preset + ".velmp\"}");
    if (chosen.isEmpty()) return false;
    plugin.setStateInformation(chosen.getData(), int(chosen.getSize()));
    return engineStateOf(stateOf(plugin)).find("\"programName\":\"" + preset + "\"") != std::string::npos;
}

using PlumeDarurRenderTest = BundleTest;

TEST_F(PlumeDarurRenderTest, EachDemoPresetPlaysTheGrooveInStereoAndRingsOnAfterTheLastHit)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    // The render tool's "--check-tail 0.5": not silent (-90 dBFS) in the half second after the
    // last hit.
    constexpr float silence = 3.1622776e-5f;
    const auto groove = RenderHost::makeDemoGroove();
    const int lastHit = int(std::lround(groove.getLastNoteOnSeconds() * rate));
    const int grooveEnd = int(std::lround(groove.getLengthSeconds() * rate));
    for (const std::string preset : {"Init", "Kit FX"})
    {
        SCOPED_TRACE(preset);
        auto plugin = create(rate, blockSize);
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(playsPreset(*plugin, preset));
        // The groove and the tail the effects ring for.
        const int total = grooveEnd + int(std::lround(plugin->getTailLengthSeconds() * rate));
        const auto played = render(*plugin, groove.events, rate, blockSize, total);
        ASSERT_EQ(played.getNumChannels(), 2);
        EXPECT_EQ(analyse(played).nonFinite, 0);
        // The kit is spread over the stereo field: the side within 20 dB of the mid.
        const double whole = sideOverMidDecibels(played, 0);
        EXPECT_GT(whole, -20.0);
        EXPECT_LT(whole, 20.0);
        // After the last hit only the effects bus rings: the plate and the echo are stereo too.
        EXPECT_GT(sideOverMidDecibels(played, lastHit + int(rate / 2)), -20.0);
        const int window = int(rate / 2);
        EXPECT_GE(std::max(played.getMagnitude(0, lastHit, window), played.getMagnitude(1, lastHit, window)),
                  silence);
    }
}

TEST_F(PlumeDarurRenderTest, EveryRateAndBlockSizeRendersCleanNumbers)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        // A quarter second of the groove; 512-sample blocks are the yardstick.
        const int length = int(rate / 4);
        const auto groove = RenderHost::makeDemoGroove().events;
        SignalStats yardstick;
        for (const int blockSize : {512, 1, 16, 31, 64, 2048})
        {
            SCOPED_TRACE(std::to_string(int(rate)) + " Hz, blocks of " + std::to_string(blockSize));
            auto plugin = create(rate, blockSize);
            ASSERT_NE(plugin, nullptr);
            const auto stats = analyse(render(*plugin, groove, rate, blockSize, length));
            EXPECT_EQ(stats.nonFinite, 0);
            EXPECT_EQ(stats.denormal, 0);
            EXPECT_LE(stats.peak, 4.0f);
            if (blockSize == 512)
                yardstick = stats;
            else
                // The notes land where they are due whatever the blocks: the same energy within 1 dB.
                EXPECT_NEAR(juce::Decibels::gainToDecibels(stats.rms + 1.0e-5),
                            juce::Decibels::gainToDecibels(yardstick.rms + 1.0e-5), 1.0);
        }
    }
}

TEST_F(PlumeDarurRenderTest, BlocksLargerThanPreparedRenderCleanNumbers)
{
    struct Case
    {
        double rate;
        int prepared;
        int played;
    };
    for (const Case c : {Case{48000.0, 64, 256}, Case{44100.0, 512, 4096}, Case{96000.0, 16, 2049}})
    {
        SCOPED_TRACE(std::to_string(c.played) + " samples after preparing " + std::to_string(c.prepared));
        auto plugin = create(c.rate, c.prepared);
        ASSERT_NE(plugin, nullptr);
        const auto stats =
            analyse(render(*plugin, toSequence(tonalHits(), c.rate), c.rate, c.played, c.played * 8));
        EXPECT_EQ(stats.nonFinite, 0);
        EXPECT_EQ(stats.denormal, 0);
    }
}

TEST_F(PlumeDarurRenderTest, AutomatingEachParameterEvery32SamplesMakesNoClick)
{
    constexpr double rate = 48000.0;
    constexpr int step = 32;
    constexpr int length = 24000;
    const auto hits = toSequence(tonalHits(), rate);
    auto probe = create(rate, step);
    ASSERT_NE(probe, nullptr);
    const auto parameters = userParameters(*probe);
    int automatable = 0;
    for (const auto& entry : declaredParameters())
        automatable += !entry.hasProperty("cba") || bool(entry["cba"]) ? 1 : 0;
    // Every parameter the content lets a host automate: the demo's output level and pan, its kit level and
    // tuning.
    EXPECT_EQ(int(parameters.size()), automatable);
    EXPECT_GE(automatable, 4);
    for (size_t p = 0; p < parameters.size(); ++p)
    {
        const int index = parameters[p]->getParameterIndex();
        SCOPED_TRACE(parameters[p]->getName(64).toStdString());
        const auto renderWith = [&](const std::function<float(juce::int64)>& valueAt)
        {
            auto plugin = create(rate, step);
            auto* parameter = plugin->getParameters()[index];
            return render(*plugin, hits, rate, step, length,
                          [&](juce::int64 position, int) { parameter->setValue(valueAt(position)); });
        };
        const float stillStep = juce::jmax(analyse(renderWith([](juce::int64) { return 0.0f; })).largestStep,
                                           analyse(renderWith([](juce::int64) { return 1.0f; })).largestStep);
        // End to end, every 32 samples: the harshest automation a host sends.
        const auto moving = renderWith([](juce::int64 position) { return float((position / step) % 2); });
        const auto stats = analyse(moving);
        EXPECT_EQ(stats.nonFinite, 0);
        EXPECT_EQ(stats.denormal, 0);
        EXPECT_LE(clickRatio(moving, stillStep), clickBound);
    }
}

TEST_F(PlumeDarurRenderTest, BypassOnAndOffWhileNotesSoundMakesNoClick)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 32;
    constexpr int length = 28800;
    constexpr int fadeSamples = 480;
    // Bypassed over [4800, 9600) and [14400, 19200): each switch lands on a sounding note, and a
    // note starts while bypassed.
    const auto hits = toSequence({{0, kick}, {8000, lowTom}, {13000, midTom}, {17000, kick}}, rate);
    const auto bypassedAt = [](juce::int64 position) { return (position / 4800) % 2 == 1; };

    auto still = create(rate, blockSize);
    ASSERT_NE(still, nullptr);
    const auto reference = render(*still, hits, rate, blockSize, length);

    auto plugin = create(rate, blockSize);
    ASSERT_NE(plugin, nullptr);
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    const auto bypassed =
        render(*plugin, hits, rate, blockSize, length,
               [&](juce::int64 position, int) { bypass->setValue(bypassedAt(position) ? 1.0f : 0.0f); });
    const auto stats = analyse(bypassed);
    EXPECT_EQ(stats.nonFinite, 0);
    EXPECT_EQ(stats.denormal, 0);
    EXPECT_LE(clickRatio(bypassed, analyse(reference).largestStep), clickBound);
    // Silent once faded out (a change reaches the plug-in with the next block).
    for (const int start : {4800, 14400})
        for (int c = 0; c < bypassed.getNumChannels(); ++c)
            EXPECT_EQ(
                bypassed.getMagnitude(c, start + blockSize + fadeSamples, 4800 - blockSize - fadeSamples),
                0.0f);
}
} // namespace

// The demo preset's output rack (a glue compressor, then a peak limiter) through the built bundle:
// a groove of the demo kit peaks lower with the rack than the same preset without it.
#include "tests/plugin/e2e/BundleHost.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using namespace E2E;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int renderSamples = 96000;

/** Kick, snare and hats in eighths, louder on the beats. */
juce::MidiMessageSequence groove()
{
    std::vector<Note> notes;
    for (int step = 0; step < 16; ++step)
    {
        const juce::int64 at = 600 + step * 6000;
        notes.push_back({at, 42, step % 2 == 0 ? 120 : 80, 2400});
        notes.push_back({at + 5, step % 4 == 0 ? 36 : (step % 4 == 2 ? 38 : 36), 127, 2400});
    }
    return toSequence(notes, rate);
}

/** The peak of the groove through a fresh instance of the bundle on the content in place. */
float peakOfGroove()
{
    BundleHost host;
    juce::String error;
    auto plugin = host.create(rate, blockSize, error);
    if (plugin == nullptr)
    {
        ADD_FAILURE() << error;
        return 0.0f;
    }
    const SignalStats stats = analyse(render(*plugin, groove(), rate, blockSize, renderSamples));
    EXPECT_EQ(stats.nonFinite, 0);
    return stats.peak;
}

/** The demo preset with an empty instrument effect rack. */
bool withoutOutputRack(const std::filesystem::path& folder)
{
    const auto preset = folder / "presets" / "Init.velmp";
    std::ifstream in(preset, std::ios::binary);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    juce::var state = juce::JSON::parse(juce::String(text));
    auto* object = state.getDynamicObject();
    if (object == nullptr || !object->hasProperty("fxs")) return false;
    auto* rack = new juce::DynamicObject();
    rack->setProperty("a", juce::Array<juce::var>());
    object->setProperty("fxs", juce::var(rack));
    std::ofstream(preset, std::ios::binary | std::ios::trunc) << juce::JSON::toString(state).toStdString();
    return true;
}

TEST(PlumeDarurOutputRackTest, TheDemoOutputRackLowersThePeaksOfAGroove)
{
    float without = 0.0f;
    {
        ChangedDemoContent content(&withoutOutputRack);
        ASSERT_TRUE(content.isInstalled());
        without = peakOfGroove();
    }
    float with = 0.0f;
    {
        InstalledDemoContent content;
        with = peakOfGroove();
    }
    RecordProperty("peakWithout", std::to_string(without));
    RecordProperty("peakWith", std::to_string(with));
    ASSERT_GT(without, 0.05f);
    EXPECT_GT(with, 0.05f);
    EXPECT_LT(with, without * 0.9f) << "with the rack " << with << ", without " << without;
}
} // namespace

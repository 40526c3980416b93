// "Plume Darur.vst3" plays the demo kit exactly as the engine does on its own: each drum through
// the bundle and JUCE's VST3 hosting, then through the engine's entry function driven directly
// the way the bundle's VST2 hosting drives it, sample for sample.
// plume-libs: plume_plugin plume_demokit
#include "tests/plugin/e2e/BundleHost.h"

#include "tests/plugin/e2e/EngineRender.h"
#include "tools/DemoKit/DemoKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace E2E;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int renderSamples = 24000;

using PlumeDarurKitTest = BundleTest;

TEST_F(PlumeDarurKitTest, ANoteOfEachDrumSoundsAsTheEngineRendersIt)
{
    // Each drum on the note the kit's multisample maps it to.
    for (const DemoKit::DrumSpec& spec : DemoKit::drums())
    {
        const int drum = DemoKit::noteOf(spec.drum);
        SCOPED_TRACE(std::string(spec.name) + " on note " + std::to_string(drum));
        const auto hit = toSequence({{64, drum, 100, 12000}}, rate);
        juce::String error;
        auto plugin = host.create(rate, blockSize, error);
        ASSERT_NE(plugin, nullptr) << error;
        const auto throughBundle = render(*plugin, hit, rate, blockSize, renderSamples);
        plugin.reset();
        const auto throughEngine = renderThroughEngine(hit, rate, blockSize, renderSamples);

        const auto stats = analyse(throughBundle);
        EXPECT_GT(stats.peak, 0.01f) << "the drum is silent";
        EXPECT_EQ(stats.nonFinite, 0);
        EXPECT_EQ(countDifferences(throughBundle, throughEngine), 0);
    }
}
} // namespace

// The kit the demo ships: each drum off centre a stereo hit under a constant-power pan law, its
// louder side at the velocity's peak; the drums in the middle mono.
#include "tools/DemoKit/DemoKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
double peakOf(const std::vector<float>& interleaved, int channel)
{
    double peak = 0.0;
    for (std::size_t i = static_cast<std::size_t>(channel); i < interleaved.size(); i += 2)
        peak = std::max(peak, std::abs(double(interleaved[i])));
    return peak;
}
} // namespace

TEST(DemoKitPlacementTest, EachDrumOffCentreIsTheMonoHitPannedWithItsLouderSideAtTheVelocitysPeak)
{
    for (const DemoKit::DrumSpec& spec : DemoKit::drums())
    {
        SCOPED_TRACE(spec.name);
        EXPECT_GE(spec.pan, -1.0);
        EXPECT_LE(spec.pan, 1.0);
        EXPECT_EQ(DemoKit::channelsOf(spec, DemoKit::Placement::centred), 1);
        EXPECT_EQ(DemoKit::channelsOf(spec, DemoKit::Placement::placed), spec.pan != 0.0 ? 2 : 1);
        if (spec.pan == 0.0) continue;
        const int velocity = 3;
        const auto mono = DemoKit::renderHit(spec.drum, velocity, 1);
        const auto placed = DemoKit::renderPlacedHit(spec.drum, velocity, 1);
        ASSERT_EQ(placed.size(), 2 * mono.size());
        // The pan law in double precision: left cos, right sin of (pan + 1) quarter turns / 2.
        const double angle = (spec.pan + 1.0) * std::numbers::pi / 4.0;
        const double scale = 1.0 / std::max(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < mono.size(); i += 97)
        {
            EXPECT_NEAR(placed[2 * i], mono[i] * std::cos(angle) * scale, 1e-6);
            EXPECT_NEAR(placed[2 * i + 1], mono[i] * std::sin(angle) * scale, 1e-6);
        }
        const double louder = std::max(peakOf(placed, 0), peakOf(placed, 1));
        EXPECT_NEAR(louder, DemoKit::peakOfVelocity(velocity), 1e-6);
        // Its own side is the louder one.
        EXPECT_EQ(peakOf(placed, spec.pan < 0.0 ? 0 : 1), louder);
    }
}

TEST(DemoKitPlacementTest, ThePlacedKitsFilesCarryTwoChannelsForTheDrumsOffCentreOnly)
{
    for (const DemoKit::DrumSpec& spec : DemoKit::drums())
    {
        SCOPED_TRACE(spec.name);
        const auto placed =
            DemoKit::renderFile(spec.drum, 2, 2, DemoKit::defaultSeed, DemoKit::Placement::placed);
        const auto centred = DemoKit::renderFile(spec.drum, 2, 2);
        ASSERT_GT(placed.size(), 44u);
        ASSERT_GT(centred.size(), 44u);
        // The channel count: byte 22 of a WAV header; in a FLAC stream information block the
        // three bits after the 20-bit rate (byte 20 of the file, bits 3..1) hold channels - 1.
        const auto channelsIn = [&](const std::vector<std::uint8_t>& file)
        { return spec.format == DemoKit::FileFormat::wav ? int(file[22]) : ((file[20] >> 1) & 7) + 1; };
        EXPECT_EQ(channelsIn(centred), 1);
        EXPECT_EQ(channelsIn(placed), spec.pan != 0.0 ? 2 : 1);
        if (spec.pan == 0.0) EXPECT_EQ(placed, centred);
    }
}

/*
 * Pins down a stored single-period waveform: its symmetry and extremes, the strength of its first
 * six harmonics, and the phase lookup between its points. The first two tests read the table
 * directly; the third uses it as the reference for the lookup.
 */
#include "dsp/effects/modulation/VibratoWaveform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using Duzar::Ruzave::VibratoWaveform;

namespace
{
constexpr int points = VibratoWaveform::points;

TEST(VibratoWaveform, IsOddWithItsTroughAndCrestWhereTheWaveHasThem)
{
    const float* w = VibratoWaveform::table();
    // Point 0 has no mirror inside the period, so the loop starts at 1. The middle point mirrors
    // itself, which forces it to zero.
    for (int i = 1; i < points; ++i)
        ASSERT_EQ(w[points - i], -w[i]) << i;
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_EQ(w[5000], 0.0f);

    // The first point of each flat extreme.
    const auto trough = std::min_element(w, w + points);
    const auto crest = std::max_element(w, w + points);
    // Both searches return the first of equal values. With 10000 points, 2449 mirrors to 7551, so
    // the crest runs from 7545 to 7551 and the trough from 2449 to 2455.
    EXPECT_EQ(trough - w, 2449);
    EXPECT_EQ(crest - w, 7545);
    EXPECT_NEAR(*trough, -1.00046, 5e-6);
    EXPECT_NEAR(*crest, 1.00046, 5e-6);

    EXPECT_NEAR(w[1250], -0.71875, 5e-6);
    EXPECT_NEAR(w[3750], -0.69196, 5e-6);
    // Guard points repeat the start, so a read at the very end needs no wrap.
    EXPECT_EQ(w[points], w[0]);
    EXPECT_EQ(w[points + 1], w[1]);
}

TEST(VibratoWaveform, CarriesTheHarmonicsOfTheWornTransport)
{
    struct Case
    {
        int harmonic;
        double sine;
    };
    const Case cases[] = {{1, -0.998487}, {2, -0.012773}, {3, 0.002363},
                          {4, 0.001905},  {5, 0.00119},   {6, 0.000756}};
    const float* w = VibratoWaveform::table();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.harmonic);
        double s = 0.0, k = 0.0;
        // Leaves out the guard points, which would count the start of the period twice.
        for (int i = 0; i < points; ++i)
        {
            const double theta = 2.0 * M_PI * c.harmonic * i / points;
            s += w[i] * std::sin(theta);
            k += w[i] * std::cos(theta);
        }
        EXPECT_NEAR(2.0 * s / points, c.sine, 2e-6);
        EXPECT_NEAR(2.0 * k / points, 0.0, 1e-9);
    }
}

TEST(VibratoWaveform, ReadsBetweenPointsLinearly)
{
    const float* w = VibratoWaveform::table();
    struct Case
    {
        float phase;
        float expected;
    };
    // Phase 0.24495 is point 2449.5, so its two neighbours weigh half each.
    const Case cases[] = {
        {0.0f, w[0]},   {0.125f, w[1250]}, {0.24495f, 0.5f * (w[2449] + w[2450])},
        {1.0f, w[0]}, // the end of the period is its start
        {1.5f, w[0]}, // beyond it: the nearer end
        {-0.25f, w[0]}, {NAN, w[0]},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.phase);
        EXPECT_NEAR(VibratoWaveform::at(c.phase), c.expected, 1e-6);
    }
}
} // namespace

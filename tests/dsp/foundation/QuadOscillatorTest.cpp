// The four-lane oscillator shared by the three-oscillator engine and the ZazeZ module: its
// waveform setter and its band-limited shapes.
#include "dsp/foundation/QuadOscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

using Duzar::Ruzave::MiniClone::QuadOscillator;
using Duzar::Ruzave::MiniClone::QuadShapes;

TEST(QuadOscillatorTest, WaveformSetterMovesThePhaseByTheShapesOffsets)
{
    QuadOscillator oscillator;
    oscillator.restart();
    struct Case
    {
        // A negative start leaves the phase as the previous row left it, so the order of the rows
        // matters.
        float start;
        std::int32_t type;
        float phase;
        // The type the lane holds afterwards; it differs from the requested one for 6 and 8, which
        // both end up as pulse.
        std::int32_t kept;
    };
    // Each row continues from the last: Saw leads by a quarter, leaving it moves back.
    const Case cases[] = {
        {0.1f, QuadOscillator::saw, 0.35f, QuadOscillator::saw},
        {-1.0f, QuadOscillator::triangle, 0.1f, QuadOscillator::triangle},
        {0.9f, QuadOscillator::saw, 0.15f, QuadOscillator::saw},
        {-1.0f, QuadOscillator::ramp, 0.9f, QuadOscillator::ramp},
        {-1.0f, 6, 0.9f, QuadOscillator::pulse},
        {-1.0f, 8, 0.9f, QuadOscillator::pulse},
    };
    // Offsets wrap within one cycle: entering saw from 0.9 gives 1.15, kept as 0.15, and leaving
    // it gives -0.1, kept as 0.9. Going from ramp to pulse moves nothing.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        if (c.start >= 0.0f) oscillator.phase[1] = c.start;
        oscillator.setWaveform(1, c.type);
        EXPECT_NEAR(oscillator.phase[1], c.phase, 1e-6f);
        EXPECT_EQ(oscillator.types[1], c.kept);
    }
    EXPECT_FLOAT_EQ(oscillator.pulsePosition[1], 0.285f);
    oscillator.setWaveform(4, QuadOscillator::saw); // no such lane: nothing
    // Lane 0 was not set in this test, so it still has its starting type; an index of 4 wrapped
    // round to 0 would have made it a saw.
    EXPECT_EQ(oscillator.types[0], QuadOscillator::triangle);
}

// The 48 samples hold exactly five cycles, so the true harmonics fall wholly on bins 5, 10, 15 and
// 20. Harmonics above 24 kHz fold back between them: the fifth, at 25 kHz, lands on bin 23. Energy
// in the other bins therefore measures aliasing.
TEST(QuadOscillatorTest, BandLimitedSawHasLessEnergyBetweenItsHarmonics)
{
    // 5 kHz at 48 kHz repeats every 48 samples: bins at multiples of 1 kHz, harmonics every fifth.
    constexpr int period = 48;
    // The phase step in cycles per sample, about 0.104. compute also takes its reciprocal, so the
    // two must be changed together.
    const double o = 5000.0 / 48000.0;
    QuadOscillator oscillator;
    oscillator.restart();
    oscillator.setWaveform(0, QuadOscillator::saw);
    const Vuvazi::Dsp::FourLanes increment = Vuvazi::Dsp::FourLanes::all(static_cast<float>(o));
    const Vuvazi::Dsp::FourLanes inverse = Vuvazi::Dsp::FourLanes::all(static_cast<float>(1.0 / o));
    const Vuvazi::Dsp::FourLanes widths = Vuvazi::Dsp::FourLanes::all(0.5f);
    std::vector<double> limited(period), naive(period);
    // The phase is read after setWaveform has shifted it, then advanced here in double, so both
    // signals are sampled at the same points.
    double w = oscillator.phase[0];
    for (int i = 0; i < period; ++i)
    {
        alignas(16) float shapes[4];
        QuadShapes::compute(Vuvazi::Dsp::FourLanes::all(static_cast<float>(w)), increment, inverse, widths)
            .shapes[QuadOscillator::saw]
            .store(shapes);
        limited[static_cast<std::size_t>(i)] = shapes[0];
        // The plain saw falls from 1 to -1 and jumps back at the wrap; this unsmoothed edge is the
        // reference for aliasing.
        naive[static_cast<std::size_t>(i)] = 1.0 - 2.0 * w;
        w += o;
        if (w >= 1.0) w -= 1.0;
    }
    // Adds up the squared magnitudes of a direct Fourier transform over bins 1 to 24, leaving out
    // the constant term and the multiples of 5.
    const auto betweenHarmonics = [&](const std::vector<double>& x)
    {
        double energy = 0.0;
        for (int bin = 1; bin <= period / 2; ++bin)
        {
            if (bin % 5 == 0) continue;
            std::complex<double> sum;
            for (int n = 0; n < period; ++n)
                sum += x[static_cast<std::size_t>(n)] *
                       std::polar(1.0, -2.0 * std::numbers::pi * bin * n / period);
            energy += std::norm(sum);
        }
        return energy;
    };
    const double decibels = 10.0 * std::log10(betweenHarmonics(naive) / betweenHarmonics(limited));
    // 10 dB means the band-limited saw keeps at most a tenth of the plain saw's energy between the
    // harmonics.
    EXPECT_GE(decibels, 10.0);
}

TEST(QuadOscillatorTest, ShapesStayFiniteForAStillLane)
{
    // An increment of 0 (a frequency of 0) must not turn the edge terms into NaN.
    const auto shapes =
        QuadShapes::compute(Vuvazi::Dsp::FourLanes::all(0.3f), Vuvazi::Dsp::FourLanes::zero(),
                            Vuvazi::Dsp::FourLanes::all(1.0e6f), Vuvazi::Dsp::FourLanes::all(0.5f));
    for (const auto& shape : shapes.shapes)
    {
        alignas(16) float lanes[4];
        shape.store(lanes);
        // All four lanes receive the same inputs, so looking at the first is enough.
        EXPECT_TRUE(std::isfinite(lanes[0]));
    }
}

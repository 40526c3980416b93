#pragma once

#include "tests/support/dsp/DspTestKit.h"

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

// Signals and measures shared by the pitch effects' tests.
namespace PitchTest
{
/** n samples of a tone at frequency: its first four harmonics at 1/h, 0.3 overall. */
inline std::vector<float> harmonicTone(std::size_t n, double frequency, double rate)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        double v = 0.0;
        for (int h = 1; h <= 4; ++h)
            v += std::sin(2.0 * std::numbers::pi * h * frequency * double(i) / rate) / h;
        x[i] = 0.3f * float(v);
    }
    return x;
}

/** The frequency with the largest Goertzel level between from and to, in steps of step. */
inline double strongestFrequency(const std::vector<float>& x, double from, double to, double rate,
                                 double step = 0.1)
{
    double best = from, level = -1.0;
    for (double f = from; f <= to; f += step)
    {
        const double m = TestSupport::Dsp::goertzelMagnitude(x, f, rate);
        if (m > level)
        {
            level = m;
            best = f;
        }
    }
    return best;
}
} // namespace PitchTest

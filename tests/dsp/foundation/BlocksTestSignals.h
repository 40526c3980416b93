#pragma once

// Signals and measurements for the tests of the DSP building blocks.

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace BlocksTest
{
constexpr double pi = 3.14159265358979323846;

inline std::vector<float> sine(double frequency, double sampleRate, std::size_t frames,
                               double amplitude = 1.0)
{
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * pi * frequency * double(i) / sampleRate));
    return out;
}

inline std::vector<float> impulse(std::size_t frames, float height = 1.0f)
{
    std::vector<float> out(frames, 0.0f);
    if (frames > 0) out[0] = height;
    return out;
}

/** |H| at cycles per sample f (frequency / rate) of the filter whose (decayed) impulse response this is. */
inline double responseMagnitude(const std::vector<float>& impulseResponse, double f)
{
    std::complex<double> sum = 0.0;
    for (std::size_t i = 0; i < impulseResponse.size(); ++i)
        sum += double(impulseResponse[i]) * std::polar(1.0, -2.0 * pi * f * double(i));
    return std::abs(sum);
}

/** |H| at cycles per sample f of (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2), in double. */
inline double biquadMagnitude(const double b[3], const double a[3], double f)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * f);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((b[0] + b[1] * z1 + b[2] * z2) / (a[0] + a[1] * z1 + a[2] * z2));
}

inline double decibels(double magnitude)
{
    return 20.0 * std::log10(magnitude);
}
} // namespace BlocksTest

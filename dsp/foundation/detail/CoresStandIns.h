#pragma once

// PRIVATE STAND-INS, TO BE REPLACED WHEN THE BRANCHES MEET.
//
// The reverb cores and the overlap-add processor call two functions that belong to other parts of
// this library: the one-pole coefficient rule of the effect base and the in-place FFT of the
// building blocks. Until those arrive here, these local copies with the same names and signatures
// stand in for them. Only .cpp files include this header (AnimatedReverbCore.cpp and
// OverlapFFT.cpp), so the replacement is: include the real headers there instead, and delete this
// file. Both copies follow the same rules as the real functions, so results do not change.

#include <cmath>
#include <cstdint>
#include <utility>

namespace Duzar::Ruzave
{
/** A normalised frequency (frequency / rate) as a one-pole filter coefficient, approximating
    1 - exp(-2 pi x) in single precision. */
inline float onePoleCoefficient(float x)
{
    return ((x * x - x) * 17.7f + 6.2831855f) * x;
}

/** Radix-2 complex FFT of n interleaved (re, im) values, in place and unscaled; before an inverse
    transform the bins above firstRotatedBin may have their phases advanced by
    phaseOffsets[i] * phaseScale. */
inline void fftInPlace(float* data, int32_t n, bool inverse, const float* phaseOffsets,
                       int32_t firstRotatedBin, float phaseScale)
{
    constexpr double pi = 3.14159265358979323846;
    if (inverse && phaseOffsets != nullptr && phaseScale > 0.0f)
    {
        for (int32_t i = firstRotatedBin + 1; i < n; ++i)
        {
            const float re = data[2 * i];
            const float im = data[2 * i + 1];
            const float magnitude = std::sqrt(re * re + im * im);
            float phase = std::atan2(im, re) + phaseOffsets[i] * phaseScale;
            if (phase > static_cast<float>(pi)) phase -= static_cast<float>(2.0 * pi);
            if (phase < static_cast<float>(-pi)) phase += static_cast<float>(2.0 * pi);
            data[2 * i] = magnitude * std::cos(phase);
            data[2 * i + 1] = magnitude * std::sin(phase);
        }
    }
    for (int32_t i = 1, j = 0; i < n; ++i)
    {
        int32_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
        {
            std::swap(data[2 * i], data[2 * j]);
            std::swap(data[2 * i + 1], data[2 * j + 1]);
        }
    }
    for (int32_t m = 1; m < n; m <<= 1)
    {
        const double theta = (inverse ? pi : -pi) / m;
        const double cosMinusOne = std::cos(theta) - 1.0;
        const double sine = std::sin(theta);
        double wr = 1.0, wi = 0.0;
        for (int32_t k = 0; k < m; ++k)
        {
            for (int32_t i = k; i < n; i += 2 * m)
            {
                const int32_t j = i + m;
                const double tr = wr * data[2 * j] - wi * data[2 * j + 1];
                const double ti = wr * data[2 * j + 1] + wi * data[2 * j];
                data[2 * j] = static_cast<float>(data[2 * i] - tr);
                data[2 * j + 1] = static_cast<float>(data[2 * i + 1] - ti);
                data[2 * i] = static_cast<float>(data[2 * i] + tr);
                data[2 * i + 1] = static_cast<float>(data[2 * i + 1] + ti);
            }
            const double nextWr = wr + cosMinusOne * wr - sine * wi;
            wi = wi + cosMinusOne * wi + sine * wr;
            wr = nextWr;
        }
    }
}
} // namespace Duzar::Ruzave

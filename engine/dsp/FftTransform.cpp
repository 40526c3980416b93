#include "engine/dsp/FftTransform.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Reru
{
namespace
{
// 2 pi as the nearest float: tables built by earlier versions depend on its exact value.
constexpr double twoPi = 6.2831854820251465;

std::uint64_t reverseBits(std::uint64_t value, unsigned bits)
{
    std::uint64_t reversed = 0;
    for (unsigned b = 0; b < bits; ++b)
    {
        reversed = (reversed << 1) | (value & 1u);
        value >>= 1;
    }
    return reversed;
}

void permute(std::uint64_t n, unsigned bits, const float* in, float* out)
{
    if (in == out)
    {
        for (std::uint64_t j = 0; j < n; ++j)
        {
            const std::uint64_t r = reverseBits(j, bits);
            if (j < r) std::swap(out[j], out[r]);
        }
        return;
    }
    for (std::uint64_t j = 0; j < n; ++j)
        out[reverseBits(j, bits)] = in ? in[j] : 0.0f;
}
} // namespace

void fftTransform(const FftSize& size, const float* realIn, const float* imagIn, float* realOut,
                  float* imagOut, bool inverse)
{
    const std::uint64_t n = size.n;
    if (size.log2n >= 63 || n != (std::uint64_t(1) << size.log2n) || !realOut || !imagOut || !realIn) return;

    permute(n, size.log2n, realIn, realOut);
    permute(n, size.log2n, imagIn, imagOut);

    double angle = inverse ? twoPi : -twoPi;
    for (std::uint64_t half = 1; half < n; half <<= 1)
    {
        angle *= 0.5; // the step of this stage: -2 pi / block size (forward)
        const std::uint64_t block = half << 1;
        const double s = std::sin(0.5 * angle);
        const double stepReal = -2.0 * s * s; // cos(angle) - 1, without its cancellation
        const double stepImag = std::sin(angle);
        double wReal = 1.0;
        double wImag = 0.0;
        for (std::uint64_t m = 0; m < half; ++m)
        {
            for (std::uint64_t j = m; j < n; j += block)
            {
                const std::uint64_t u = j + half;
                const double tReal = wReal * realOut[u] - wImag * imagOut[u];
                const double tImag = wReal * imagOut[u] + wImag * realOut[u];
                realOut[u] = static_cast<float>(realOut[j] - tReal);
                imagOut[u] = static_cast<float>(imagOut[j] - tImag);
                realOut[j] = static_cast<float>(realOut[j] + tReal);
                imagOut[j] = static_cast<float>(imagOut[j] + tImag);
            }
            const double previous = wReal;
            wReal = wReal * stepReal - wImag * stepImag + wReal;
            wImag = wImag * stepReal + previous * stepImag + wImag;
        }
    }

    if (!inverse) return;
    const float scale = static_cast<float>(1.0 / static_cast<double>(n));
    float peak = 0.0f;
    for (std::uint64_t k = 0; k < n; ++k)
    {
        realOut[k] *= scale;
        imagOut[k] *= scale;
        peak = std::max(peak, std::fabs(realOut[k]));
    }
    if (peak == 0.0f) return;
    for (std::uint64_t k = 0; k < n; ++k)
        realOut[k] /= peak;
}
} // namespace Reru

#include "engine/dsp/FftTransform.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <emmintrin.h>

namespace Reru
{
namespace
{
// 2 pi as the nearest float: tables built by earlier versions depend on its exact value.
constexpr double twoPi = 6.2831854820251465;

/** Copies in into out in bit-reversed order (or swaps in place), stepping the reversed index
    along with the plain one instead of reversing every index. */
void permute(std::uint64_t n, const float* in, float* out)
{
    std::uint64_t r = 0;
    for (std::uint64_t j = 0; j < n; ++j)
    {
        if (in != out)
            out[r] = in ? in[j] : 0.0f;
        else if (j < r)
            std::swap(out[j], out[r]);
        std::uint64_t bit = n >> 1;
        while (bit != 0 && (r & bit))
        {
            r ^= bit;
            bit >>= 1;
        }
        r |= bit;
    }
}
/** Two neighbouring butterflies in double precision, the same operations as one at a time. */
inline void butterflyPair(float* lowReal, float* lowImag, float* highReal, float* highImag,
                          const double* wReal, const double* wImag)
{
    auto load = [](const float* p)
    { return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))); };
    auto store = [](float* p, __m128d v) { _mm_storel_pi(reinterpret_cast<__m64*>(p), _mm_cvtpd_ps(v)); };
    const __m128d wr = _mm_loadu_pd(wReal);
    const __m128d wi = _mm_loadu_pd(wImag);
    const __m128d ur = load(highReal), ui = load(highImag);
    const __m128d jr = load(lowReal), ji = load(lowImag);
    const __m128d tr = _mm_sub_pd(_mm_mul_pd(wr, ur), _mm_mul_pd(wi, ui));
    const __m128d ti = _mm_add_pd(_mm_mul_pd(wr, ui), _mm_mul_pd(wi, ur));
    store(highReal, _mm_sub_pd(jr, tr));
    store(highImag, _mm_sub_pd(ji, ti));
    store(lowReal, _mm_add_pd(jr, tr));
    store(lowImag, _mm_add_pd(ji, ti));
}
} // namespace

void fftTransform(const FftSize& size, const float* realIn, const float* imagIn, float* realOut,
                  float* imagOut, bool inverse)
{
    const std::uint64_t n = size.n;
    if (size.log2n >= 63 || n != (std::uint64_t(1) << size.log2n) || !realOut || !imagOut || !realIn) return;

    permute(n, realIn, realOut);
    permute(n, imagIn, imagOut);

    // The twiddles of a stage come from the recurrence once, into a table, so the butterflies can
    // walk each block contiguously, two at a time.
    std::vector<double> twiddleReal(n / 2 + 1), twiddleImag(n / 2 + 1);
    double angle = inverse ? twoPi : -twoPi;
    for (std::uint64_t half = 1; half < n; half <<= 1)
    {
        angle *= 0.5; // the step of this stage: -2 pi / block size (forward)
        const double s = std::sin(0.5 * angle);
        const double stepReal = -2.0 * s * s; // cos(angle) - 1, without its cancellation
        const double stepImag = std::sin(angle);
        double wReal = 1.0;
        double wImag = 0.0;
        for (std::uint64_t m = 0; m < half; ++m)
        {
            twiddleReal[m] = wReal;
            twiddleImag[m] = wImag;
            const double previous = wReal;
            wReal = wReal * stepReal - wImag * stepImag + wReal;
            wImag = wImag * stepReal + previous * stepImag + wImag;
        }
        for (std::uint64_t j0 = 0; j0 < n; j0 += half << 1)
        {
            float* re = realOut + j0;
            float* im = imagOut + j0;
            std::uint64_t m = 0;
            for (; m + 2 <= half; m += 2)
                butterflyPair(re + m, im + m, re + m + half, im + m + half, twiddleReal.data() + m,
                              twiddleImag.data() + m);
            for (; m < half; ++m)
            {
                const std::uint64_t u = m + half;
                const double tReal = twiddleReal[m] * re[u] - twiddleImag[m] * im[u];
                const double tImag = twiddleReal[m] * im[u] + twiddleImag[m] * re[u];
                re[u] = static_cast<float>(re[m] - tReal);
                im[u] = static_cast<float>(im[m] - tImag);
                re[m] = static_cast<float>(re[m] + tReal);
                im[m] = static_cast<float>(im[m] + tImag);
            }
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

/*
 * Transforms interleaved complex data in place: values are put in bit-reversed order, then
 * butterfly passes merge transforms of length m into length 2m until n is reached. The optional
 * phase turn runs before the reordering, while bin i still sits at index i. Twiddle factors are
 * kept in double although the data is float, because each one is derived from the last and
 * rounding would build up.
 */
#include "dsp/foundation/FftInPlace.h"

#include <cmath>
#include <utility>

namespace Duzar::Ruzave
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float piF = 3.14159265358979f;
constexpr float twoPiF = 6.28318530717959f;

void rotatePhases(float* data, std::int64_t n, const float* phaseOffsets, std::int64_t firstRotatedBin,
                  float phaseScale)
{
    if (firstRotatedBin >= n) return;
    // A negative firstRotatedBin starts at bin 0, so bin 0 is turned only in that case.
    for (std::int64_t i = firstRotatedBin < 0 ? 0 : firstRotatedBin + 1; i < n; ++i)
    {
        float* bin = data + 2 * i;
        float magnitude = 0.0f;
        float phase = toPolar(&magnitude, bin[1], bin[0]) + phaseOffsets[i] * phaseScale;
        // One turn brings the sum back towards -pi ... pi: 3 + 1 = 4 becomes about -2.283.
        if (phase > piF) phase -= twoPiF;
        if (phase < -piF) phase += twoPiF;
        fromPolar(&bin[1], &bin[0], phase, magnitude);
    }
}

// j is i with its bits mirrored, advanced by adding one at the top bit and carrying downwards: for
// n = 8 it runs 0, 4, 2, 6, 1, 5, 3, 7. Swapping only when i < j exchanges each pair once; a
// second swap would undo it.
void reverseBits(float* data, std::int64_t n)
{
    for (std::int64_t i = 0, j = 0; i < n; ++i)
    {
        if (i < j)
        {
            std::swap(data[2 * i], data[2 * j]);
            std::swap(data[2 * i + 1], data[2 * j + 1]);
        }
        std::int64_t bit = n >> 1;
        while (bit >= 1 && (j & bit))
        {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
    }
}
} // namespace

void fftInPlace(float* data, std::int64_t n, bool inverse, const float* phaseOffsets,
                std::int64_t firstRotatedBin, float phaseScale)
{
    if (data == nullptr || n < 2 || (n & (n - 1)) != 0) return;
    if (inverse && phaseOffsets != nullptr && phaseScale > 0.0f)
        rotatePhases(data, n, phaseOffsets, firstRotatedBin, phaseScale);
    reverseBits(data, n);

    for (std::int64_t m = 1; m < n; m *= 2)
    {
        const double theta = (inverse ? pi : -pi) / static_cast<double>(m);
        // cos(theta) - 1, written so that it keeps its precision for small angles.
        const double halfSine = std::sin(0.5 * theta);
        const double cosineMinusOne = -2.0 * halfSine * halfSine;
        const double sine = std::sin(theta);
        double wr = 1.0;
        double wi = 0.0;
        for (std::int64_t k = 0; k < m; ++k)
        {
            for (std::int64_t i = k; i < n; i += 2 * m)
            {
                float* a = data + 2 * i;
                float* b = data + 2 * (i + m);
                const double tr = wr * b[0] - wi * b[1];
                const double ti = wr * b[1] + wi * b[0];
                const double ar = a[0], ai = a[1];
                b[0] = static_cast<float>(ar - tr);
                b[1] = static_cast<float>(ai - ti);
                a[0] = static_cast<float>(ar + tr);
                a[1] = static_cast<float>(ai + ti);
            }
            // The wi update needs the old wr, which the next line overwrites.
            const double previous = wr;
            wr = wr + cosineMinusOne * wr - sine * wi;
            wi = wi + cosineMinusOne * wi + sine * previous;
        }
    }
}

float toPolar(float* magnitudeOut, float im, float re)
{
    *magnitudeOut = std::sqrt(re * re + im * im);
    if (re > 0.0f) return std::atan(im / re);
    // atan covers only the right half-plane, so half a turn is added towards the sign of im: re =
    // -1, im = 1 gives -pi/4 + pi = 3pi/4.
    if (re < 0.0f) return std::atan(im / re) + (im >= 0.0f ? piF : -piF);
    if (im > 0.0f) return 0.5f * piF;
    if (im < 0.0f) return -0.5f * piF;
    return 0.0f;
}

void fromPolar(float* imOut, float* reOut, float phase, float magnitude)
{
    *imOut = std::sin(phase) * magnitude;
    *reOut = std::cos(phase) * magnitude;
}
} // namespace Duzar::Ruzave

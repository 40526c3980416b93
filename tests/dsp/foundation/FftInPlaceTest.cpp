// The in-place FFT against a direct DFT, its round trip, and the phase rotation of the inverse.
#include "BlocksTestSignals.h"

#include "dsp/foundation/FftInPlace.h"
#include "dsp/foundation/Random.h"

#include <gtest/gtest.h>

#include <complex>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using BlocksTest::pi;

// The data holds n complex values as 2n floats, real part at even indices and imaginary part at
// odd ones, so n counts complex values and not floats. The values come from the random state of
// the calling thread, so a test seeds it first to get the same data on each run.
std::vector<float> randomComplex(std::int64_t n)
{
    std::vector<float> data(static_cast<std::size_t>(2 * n));
    fillRandomBipolar(data.data(), 2 * n);
    return data;
}

// Reference transform: the plain O(n²) sum in double precision, with a negative exponent forward
// and a positive one for the inverse. Neither direction divides by n, which is the convention
// fftInPlace is held to.
std::vector<std::complex<double>> directDft(const std::vector<float>& data, bool inverse)
{
    const std::size_t n = data.size() / 2;
    std::vector<std::complex<double>> twiddle(n), out(n);
    for (std::size_t k = 0; k < n; ++k)
        twiddle[k] = std::polar(1.0, (inverse ? 2.0 : -2.0) * pi * double(k) / double(n));
    for (std::size_t k = 0; k < n; ++k)
    {
        std::complex<double> sum = 0.0;
        // The twiddle factors repeat with period n, so the table needs just n entries and the
        // product k·j wraps: for n = 8, k = 3, j = 5 the product 15 uses entry 7.
        for (std::size_t j = 0; j < n; ++j)
            sum += std::complex<double>(data[2 * j], data[2 * j + 1]) * twiddle[(k * j) % n];
        out[k] = sum;
    }
    return out;
}

TEST(FftInPlace, MatchesADirectTransformAtEverySize)
{
    seedRandomForThisThread(31);
    // Single-precision data: the error grows with log2(n) roundings of values of size sqrt(n).
    for (std::int64_t n = 2; n <= 4096; n *= 2)
        for (const bool inverse : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "n " << n << (inverse ? " inverse" : " forward"));
            std::vector<float> data = randomComplex(n);
            const auto expected = directDft(data, inverse);
            fftInPlace(data.data(), n, inverse);
            // The bound follows the size: about 1.4e-6 for n = 2 and 1e-6 · 64 · 12 = 7.7e-4 for n
            // = 4096. The largest error over the bins is compared with it, so a single bad bin
            // fails the size.
            const double tolerance = 1e-6 * std::sqrt(double(n)) * std::log2(double(n));
            double worst = 0.0;
            for (std::int64_t k = 0; k < n; ++k)
                worst = std::max(worst,
                                 std::abs(std::complex<double>(data[2 * k], data[2 * k + 1]) - expected[k]));
            EXPECT_LT(worst, tolerance);
        }
}

// Neither direction scales, so a caller that wants its input back must divide by n itself. The
// tolerance grows with n as the output does: about 0.01 for n = 1024.
TEST(FftInPlace, ForwardThenInverseGivesNTimesTheInput)
{
    seedRandomForThisThread(8);
    for (const std::int64_t n : {2, 64, 1024})
    {
        SCOPED_TRACE(n);
        const std::vector<float> input = randomComplex(n);
        std::vector<float> data = input;
        fftInPlace(data.data(), n, false);
        fftInPlace(data.data(), n, true);
        for (std::size_t i = 0; i < data.size(); ++i)
            ASSERT_NEAR(data[i], float(n) * input[i], 1e-5 * double(n)) << i;
    }
}

// A size that is not a power of two, or is below 2, must leave the buffer exactly as it was. The
// 12 floats hold six complex values, enough for the largest size tried here.
TEST(FftInPlace, LeavesOtherSizesAlone)
{
    for (const std::int64_t n : {0, 1, 3, 6, -8})
    {
        SCOPED_TRACE(n);
        std::vector<float> data = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f, 12.0f};
        const auto before = data;
        fftInPlace(data.data(), n, false);
        EXPECT_EQ(data, before);
    }
}

TEST(FftInPlace, InverseRotatesThePhasesAboveTheFirstRotatedBin)
{
    constexpr std::int64_t n = 64;
    seedRandomForThisThread(77);
    const std::vector<float> spectrum = randomComplex(n);
    std::vector<float> offsets(n);
    fillRandomBipolar(offsets.data(), n);
    constexpr std::int64_t first = 5;
    constexpr float scale = 2.5f;

    // The expected result is built by hand: turn each bin by offsets[i] · scale radians, then run
    // the plain inverse. The loop begins at first + 1, so bin 5 itself keeps its phase and bins 6
    // to 63 are turned.
    std::vector<float> rotated = spectrum;
    for (std::int64_t i = first + 1; i < n; ++i)
    {
        const auto bin = std::complex<double>(spectrum[2 * i], spectrum[2 * i + 1]) *
                         std::polar(1.0, double(offsets[i]) * double(scale));
        rotated[2 * i] = float(bin.real());
        rotated[2 * i + 1] = float(bin.imag());
    }
    std::vector<float> expected = rotated;
    fftInPlace(expected.data(), n, true);

    std::vector<float> data = spectrum;
    fftInPlace(data.data(), n, true, offsets.data(), first, scale);
    for (std::size_t i = 0; i < data.size(); ++i)
        ASSERT_NEAR(data[i], expected[i], 2e-4) << i;

    // No rotation without offsets, with a scale of 0, or forward.
    std::vector<float> plain = spectrum;
    fftInPlace(plain.data(), n, true);
    struct Case
    {
        const char* name;
        const float* offsets;
        float scale;
    };
    // The comparison is exact: with no offsets or a scale of 0 the result must equal the plain
    // inverse bit for bit in value, not just come close to it.
    for (const Case c : {Case{"no offsets", nullptr, 1.0f}, Case{"scale 0", offsets.data(), 0.0f}})
    {
        SCOPED_TRACE(c.name);
        data = spectrum;
        fftInPlace(data.data(), n, true, c.offsets, first, c.scale);
        EXPECT_EQ(data, plain);
    }
    // The forward transform takes the same arguments but must ignore them, even with valid offsets
    // and a scale other than 0.
    std::vector<float> forward = spectrum, forwardWithOffsets = spectrum;
    fftInPlace(forward.data(), n, false);
    fftInPlace(forwardWithOffsets.data(), n, false, offsets.data(), first, scale);
    EXPECT_EQ(forward, forwardWithOffsets);
}

// toPolar returns the phase and writes the magnitude; fromPolar does the reverse. Both take the
// imaginary part before the real one, so swapped arguments would show up in the cases where the
// two differ.
TEST(FftInPlace, PolarConversionsCoverEveryQuadrant)
{
    struct Case
    {
        float re, im, phase, magnitude;
    };
    const float p = float(pi);
    // Phases lie between -π and π: (-1, -1) gives -3π/4 and not 5π/4, and the negative real axis
    // gives +π. The origin has no direction of its own and is expected to give phase 0.
    const Case cases[] = {{1, 1, p / 4, std::sqrt(2.0f)},
                          {-1, 1, 3 * p / 4, std::sqrt(2.0f)},
                          {-1, -1, -3 * p / 4, std::sqrt(2.0f)},
                          {1, -1, -p / 4, std::sqrt(2.0f)},
                          {-2, 0, p, 2},
                          {0, 3, p / 2, 3},
                          {0, -3, -p / 2, 3},
                          {0, 0, 0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.re << ", " << c.im);
        // Starts at a value no magnitude can have, so the case at the origin fails if nothing is
        // written.
        float magnitude = -1.0f;
        EXPECT_NEAR(toPolar(&magnitude, c.im, c.re), c.phase, 1e-6f);
        EXPECT_NEAR(magnitude, c.magnitude, 1e-6f);
        float re = 0.0f, im = 0.0f;
        fromPolar(&im, &re, c.phase, c.magnitude);
        EXPECT_NEAR(re, c.re, 1e-6f);
        EXPECT_NEAR(im, c.im, 1e-6f);
    }
}
} // namespace

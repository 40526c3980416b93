/*
 * Checks Reru::fftTransform, which takes real and imaginary parts in separate float arrays,
 * against a slow double-precision sum, closed-form values and its own output from a second call.
 * The forward direction is expected unscaled. The inverse treats its two outputs differently: the
 * real part is brought to peak 1, while the imaginary part keeps the plain 1/N scale. A forward
 * and inverse round trip therefore does not restore the input's level, and the expected values
 * allow for that. The tests share two small helpers but no state, so they can run in any order.
 */
#include "engine/dsp/FftTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace
{
using Complex = std::complex<double>;

// Sums all n inputs for each of the n bins, so the cost grows with n squared. Neither direction is
// scaled here; inverse only flips the sign of the angle. im must hold at least as many values as
// re.
std::vector<Complex> directDft(const std::vector<float>& re, const std::vector<float>& im, bool inverse)
{
    const std::size_t n = re.size();
    std::vector<Complex> out(n);
    const double sign = inverse ? 1.0 : -1.0;
    for (std::size_t k = 0; k < n; ++k)
    {
        Complex sum = 0.0;
        for (std::size_t j = 0; j < n; ++j)
        {
            // (j * k) mod n keeps the angle small, so the reference stays exact in double
            const double angle = sign * 2.0 * std::numbers::pi * double((j * k) % n) / double(n);
            sum += Complex(re[j], im[j]) * Complex(std::cos(angle), std::sin(angle));
        }
        out[k] = sum;
    }
    return out;
}

Reru::FftSize sizeOf(unsigned log2n)
{
    // Both fields must describe the same size: 6 gives {64, 6}.
    return {std::uint64_t(1) << log2n, log2n};
}
} // namespace

// Against a direct DFT in double: the error stays below 2e-7 of the input's total magnitude
// (float storage between stages, double twiddles) for every size from 2 to 4096.
TEST(FftTransformTest, ForwardMatchesDirectDftForEverySize)
{
    // The fixed seed makes the engine deliver the same sequence on every run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (unsigned log2n = 1; log2n <= 12; ++log2n)
    {
        const Reru::FftSize size = sizeOf(log2n);
        SCOPED_TRACE(size.n);
        std::vector<float> re(size.n), im(size.n);
        double total = 0.0;
        for (std::size_t j = 0; j < size.n; ++j)
        {
            re[j] = value(random);
            im[j] = value(random);
            // No bin can exceed the sum of the input magnitudes, so the tolerance grows with the
            // size. At 4096 points the mean magnitude is about 0.77, which gives a total near 3100
            // and a bound near 6e-4.
            total += std::abs(Complex(re[j], im[j]));
        }
        const auto expected = directDft(re, im, false);

        std::vector<float> outRe(size.n), outIm(size.n);
        Reru::fftTransform(size, re.data(), im.data(), outRe.data(), outIm.data(), false);

        double worst = 0.0;
        for (std::size_t k = 0; k < size.n; ++k)
            worst = std::max(worst, std::abs(Complex(outRe[k], outIm[k]) - expected[k]));
        EXPECT_LE(worst, 2e-7 * total);
    }
}

// A null imaginary input must act exactly like an array of zeros, hence the comparison without
// tolerance.
TEST(FftTransformTest, ForwardWithoutImaginaryInputIsTheTransformOfARealSignal)
{
    const Reru::FftSize size = sizeOf(6);
    std::vector<float> re(size.n), zeros(size.n, 0.0f);
    for (std::size_t j = 0; j < size.n; ++j)
        re[j] = std::sin(0.3f * float(j)) + 0.25f;
    std::vector<float> a(size.n), b(size.n), c(size.n), d(size.n);
    Reru::fftTransform(size, re.data(), nullptr, a.data(), b.data(), false);
    Reru::fftTransform(size, re.data(), zeros.data(), c.data(), d.data(), false);
    EXPECT_EQ(a, c);
    EXPECT_EQ(b, d);
}

// One bin of height 3 at k = 1: the inverse gives 3/N e^(2 pi i n/N); the real part comes out
// at peak 1, the imaginary part keeps 3/N.
TEST(FftTransformTest, InverseScalesByOneOverNAndPeakNormalisesTheRealPart)
{
    const Reru::FftSize size = sizeOf(5);
    std::vector<float> re(size.n, 0.0f), im(size.n, 0.0f);
    re[1] = 3.0f;
    std::vector<float> outRe(size.n), outIm(size.n);
    Reru::fftTransform(size, re.data(), im.data(), outRe.data(), outIm.data(), true);
    for (std::size_t j = 0; j < size.n; ++j)
    {
        const double angle = 2.0 * std::numbers::pi * double(j) / double(size.n);
        // At j = 8 of 32 the angle is a quarter turn: the real part is near 0 and the imaginary
        // part is 3/32 = 0.09375.
        EXPECT_NEAR(outRe[j], std::cos(angle), 1e-6) << j;
        EXPECT_NEAR(outIm[j], 3.0 / double(size.n) * std::sin(angle), 1e-7) << j;
    }
}

TEST(FftTransformTest, InverseOfForwardGivesTheSignalAtPeakOne)
{
    const Reru::FftSize size = sizeOf(10);
    std::vector<float> x(size.n);
    for (std::size_t j = 0; j < size.n; ++j)
        x[j] = 0.5f * std::sin(float(j) * 0.05f) + 0.2f * std::cos(float(j) * 0.7f);
    // The inverse divides the real part by its largest absolute sample, so the round trip is
    // compared with x / peak rather than with x.
    float peak = 0.0f;
    for (float v : x)
        peak = std::max(peak, std::fabs(v));

    std::vector<float> re(size.n), im(size.n), back(size.n), backIm(size.n);
    Reru::fftTransform(size, x.data(), nullptr, re.data(), im.data(), false);
    Reru::fftTransform(size, re.data(), im.data(), back.data(), backIm.data(), true);
    for (std::size_t j = 0; j < size.n; ++j)
    {
        EXPECT_NEAR(back[j], x[j] / peak, 1e-5) << j;
        EXPECT_NEAR(backIm[j], 0.0f, 1e-6) << j;
    }
}

TEST(FftTransformTest, InverseOfAnAllZeroSpectrumIsAllZero)
{
    const Reru::FftSize size = sizeOf(8);
    // The outputs start at 1 so that a call that writes nothing fails. A peak of 0 must not be
    // divided by either, since 0/0 gives NaN, which equals nothing.
    std::vector<float> zeros(size.n, 0.0f), outRe(size.n, 1.0f), outIm(size.n, 1.0f);
    Reru::fftTransform(size, zeros.data(), zeros.data(), outRe.data(), outIm.data(), true);
    for (std::size_t j = 0; j < size.n; ++j)
    {
        EXPECT_EQ(outRe[j], 0.0f);
        EXPECT_EQ(outIm[j], 0.0f);
    }
}

TEST(FftTransformTest, InPlaceEqualsOutOfPlace)
{
    const Reru::FftSize size = sizeOf(7);
    std::vector<float> re(size.n), im(size.n);
    for (std::size_t j = 0; j < size.n; ++j)
    {
        re[j] = std::sin(float(j));
        im[j] = std::cos(float(j) * 1.7f);
    }
    std::vector<float> outRe(size.n), outIm(size.n);
    // The separate-output call has to come first, because the in-place call below overwrites its
    // own input.
    Reru::fftTransform(size, re.data(), im.data(), outRe.data(), outIm.data(), false);
    Reru::fftTransform(size, re.data(), im.data(), re.data(), im.data(), false);
    EXPECT_EQ(re, outRe);
    EXPECT_EQ(im, outIm);
}

TEST(FftTransformTest, ASizeThatIsNotAPowerOfTwoLeavesTheOutputsAlone)
{
    std::vector<float> in(12, 1.0f), outRe(12, 7.0f), outIm(12, 7.0f);
    // 12 lies between 8 and 16, and the 3 given as its log2 would only fit 8. The outputs hold 7
    // beforehand, so any write of another value shows.
    Reru::fftTransform({12, 3}, in.data(), nullptr, outRe.data(), outIm.data(), false);
    EXPECT_EQ(outRe, std::vector<float>(12, 7.0f));
    EXPECT_EQ(outIm, std::vector<float>(12, 7.0f));
}

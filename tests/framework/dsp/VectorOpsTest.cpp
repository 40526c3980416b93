// The vector buffer operations against the plain loops they replace: the same bits for every
// length and alignment, in place as well.
#include "framework/dsp/VectorOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
std::vector<float> noise(std::size_t n, std::uint32_t seed)
{
    std::vector<float> v(n);
    for (float& x : v)
    {
        seed = seed * 1664525u + 1013904223u;
        x = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 3.0f;
    }
    return v;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}
} // namespace

TEST(VectorOps, EqualThePlainLoopsForEveryLengthAndAlignment)
{
    const float gains[] = {0.0f, 1.0f, 0.7071068f, -1.3f, 1e-30f};
    for (int offset = 0; offset < 4; ++offset)
        for (int n = 0; n <= 37; ++n)
            for (const float gain : gains)
            {
                SCOPED_TRACE(testing::Message() << "offset " << offset << ", n " << n << ", gain " << gain);
                const auto in = noise(static_cast<std::size_t>(n + 8), 7u + static_cast<std::uint32_t>(n));
                const auto start = noise(static_cast<std::size_t>(n + 8), 99u);

                auto want = start, got = start;
                for (int i = 0; i < n; ++i)
                    want[offset + i] += in[offset + i] * gain;
                Vuvazi::Dsp::addScaled(got.data() + offset, in.data() + offset, gain, n);
                EXPECT_TRUE(sameBits(want, got)) << "addScaled";

                want = start, got = start;
                for (int i = 0; i < n; ++i)
                    want[offset + i] += in[offset + i];
                Vuvazi::Dsp::add(got.data() + offset, in.data() + offset, n);
                EXPECT_TRUE(sameBits(want, got)) << "add";

                want = start, got = start;
                for (int i = 0; i < n; ++i)
                    want[offset + i] *= gain;
                Vuvazi::Dsp::scale(got.data() + offset, gain, n);
                EXPECT_TRUE(sameBits(want, got)) << "scale";

                // In place: the source is the destination.
                want = start, got = start;
                for (int i = 0; i < n; ++i)
                    want[offset + i] += want[offset + i] * gain;
                Vuvazi::Dsp::addScaled(got.data() + offset, got.data() + offset, gain, n);
                EXPECT_TRUE(sameBits(want, got)) << "addScaled in place";
            }
}

TEST(VectorOps, SilenceIsEveryZeroAndNothingElse)
{
    for (int n = 0; n <= 19; ++n)
    {
        SCOPED_TRACE(n);
        std::vector<float> buffer(static_cast<std::size_t>(n), 0.0f);
        EXPECT_TRUE(Vuvazi::Dsp::isSilent(buffer.data(), n));
        if (n == 0) continue;
        buffer[static_cast<std::size_t>(n / 2)] = -0.0f;
        EXPECT_TRUE(Vuvazi::Dsp::isSilent(buffer.data(), n)) << "a negative zero is silence";
        for (const float odd : {1e-38f, -1.0f, std::numeric_limits<float>::quiet_NaN()})
        {
            buffer[static_cast<std::size_t>(n - 1)] = odd;
            EXPECT_FALSE(Vuvazi::Dsp::isSilent(buffer.data(), n)) << odd;
            buffer[static_cast<std::size_t>(n - 1)] = 0.0f;
        }
    }
}

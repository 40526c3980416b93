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
// The same length and seed give the same samples, so a failing case repeats exactly, and equal
// seeds can serve as equal starting buffers.
std::vector<float> noise(std::size_t n, std::uint32_t seed)
{
    std::vector<float> v(n);
    for (float& x : v)
    {
        // Unsigned arithmetic wraps modulo 2^32, which the recurrence relies on. A signed seed
        // would overflow with undefined behaviour.
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly. The quotient lies in [0, 1), so
        // samples run from -1.5 up to just below 1.5, with both signs present.
        x = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 3.0f;
    }
    return v;
}

// Compares representations, not values: 0.0f and -0.0f differ here although == calls them equal.
// The size test comes first so that memcmp stays inside both buffers.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}
} // namespace

TEST(VectorOps, EqualThePlainLoopsForEveryLengthAndAlignment)
{
    // Zero and one tempt an implementation to take a shortcut. Scaling a negative sample by 0.0f
    // gives -0.0f, so filling the range with plain zeros would fail the bit comparison.
    const float gains[] = {0.0f, 1.0f, 0.7071068f, -1.3f, 1e-30f};
    // Offsets of 0 to 3 floats shift the start by 0, 4, 8 and 12 bytes, which covers each float
    // position within a 16-byte vector. Lengths up to 37 mix whole vectors with tails, for example
    // 37 = 9 * 4 + 1, and length 0 must change nothing.
    for (int offset = 0; offset < 4; ++offset)
        for (int n = 0; n <= 37; ++n)
            for (const float gain : gains)
            {
                SCOPED_TRACE(testing::Message() << "offset " << offset << ", n " << n << ", gain " << gain);
                // The eight spare samples leave at least five behind the range even at offset 3.
                // The whole buffers are compared, so a write before or after the range shows up as
                // a difference.
                const auto in = noise(static_cast<std::size_t>(n + 8), 7u + static_cast<std::uint32_t>(n));
                const auto start = noise(static_cast<std::size_t>(n + 8), 99u);

                // Both buffers begin as copies of the same noise. The loop fills the expected one
                // and the tested call fills the other.
                auto want = start, got = start;
                for (int i = 0; i < n; ++i)
                    want[offset + i] += in[offset + i] * gain;
                // The product and the sum must round separately, as in the loop. A fused
                // multiply-add on one side alone could change the last bit.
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
                // Each sample depends on its own index alone, so reading several samples before
                // writing them back gives the same result as this loop.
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
        // Length 0 counts as silent, and data() of an empty vector may be null.
        EXPECT_TRUE(Vuvazi::Dsp::isSilent(buffer.data(), n));
        if (n == 0) continue;
        // The sign bit is set here, so a test for all bits zero would wrongly report sound. From
        // length 3 on this sample stays in place during the loop below.
        buffer[static_cast<std::size_t>(n / 2)] = -0.0f;
        EXPECT_TRUE(Vuvazi::Dsp::isSilent(buffer.data(), n)) << "a negative zero is silence";
        // 1e-38f is below the smallest normal float and would vanish if denormals were flushed to
        // zero. NaN compares false with everything, so a test built on "greater than zero" would
        // miss it.
        for (const float odd : {1e-38f, -1.0f, std::numeric_limits<float>::quiet_NaN()})
        {
            // The last sample falls in the tail whenever the length is not a multiple of the
            // vector width.
            buffer[static_cast<std::size_t>(n - 1)] = odd;
            EXPECT_FALSE(Vuvazi::Dsp::isSilent(buffer.data(), n)) << odd;
            buffer[static_cast<std::size_t>(n - 1)] = 0.0f;
        }
    }
}

TEST(VectorOps, MixEqualsThePlainLoopInPlaceAndApart)
{
    const float gains[] = {0.0f, 1.0f, 0.25f, 0.7071068f};
    for (int offset = 0; offset < 4; ++offset)
        for (int n = 0; n <= 37; ++n)
            for (const float gain : gains)
            {
                SCOPED_TRACE(testing::Message() << "offset " << offset << ", n " << n << ", gain " << gain);
                const auto dry = noise(static_cast<std::size_t>(n + 8), 3u + static_cast<std::uint32_t>(n));
                const auto wet = noise(static_cast<std::size_t>(n + 8), 41u);
                const auto start = noise(static_cast<std::size_t>(n + 8), 5u);

                auto want = start, got = start;
                // The order of operations matters: at gain 1, dry + (wet - dry) can differ from
                // wet in the last bit, so copying wet would not match.
                for (int i = 0; i < n; ++i)
                    want[offset + i] = dry[offset + i] + (wet[offset + i] - dry[offset + i]) * gain;
                Vuvazi::Dsp::mix(got.data() + offset, dry.data() + offset, wet.data() + offset, gain, n);
                EXPECT_TRUE(sameBits(want, got)) << "apart";

                // The output is the dry buffer, as a chain mixes in place.
                want = dry, got = dry;
                // The old dry value is read twice before the slot is overwritten, so the buffer
                // can be input and output at once.
                for (int i = 0; i < n; ++i)
                    want[offset + i] = want[offset + i] + (wet[offset + i] - want[offset + i]) * gain;
                Vuvazi::Dsp::mix(got.data() + offset, got.data() + offset, wet.data() + offset, gain, n);
                EXPECT_TRUE(sameBits(want, got)) << "in place";
            }
}

// The scans read bits: a denormal is not zero, a negative zero is, and a NaN or an infinity is
// above any finite limit, wherever in the buffer (vector body or tail) the odd sample sits.
TEST(VectorOps, MagnitudeScansReadTheBitsOfEverySample)
{
    const float limit = 1e-4f;
    std::uint32_t limitBits;
    // With the sign bit cleared, float bit patterns sort as integers in the order of their
    // magnitudes. Infinity and NaN come after each finite value, so an integer comparison settles
    // them too.
    std::memcpy(&limitBits, &limit, sizeof(limitBits));
    struct Case
    {
        float value;
        bool nonZero;
        bool above;
    };
    const Case cases[] = {
        {-0.0f, false, false},
        {1e-40f, true, false}, // a denormal
        {-1e-5f, true, false},
        {1e-4f, true, false}, // at the limit is not above it
        {-1.0001e-4f, true, true},
        {std::numeric_limits<float>::infinity(), true, true},
        {-std::numeric_limits<float>::quiet_NaN(), true, true},
    };
    // Steps of three move the odd sample through the buffer: at length 19 it visits 0, 3, 6 and so
    // on to 18.
    for (int n = 1; n <= 19; ++n)
        for (int at = 0; at < n; at += 3)
            for (const Case& c : cases)
            {
                SCOPED_TRACE(testing::Message() << "n " << n << ", at " << at << ", value " << c.value);
                std::vector<float> buffer(static_cast<std::size_t>(n), 0.0f);
                buffer[static_cast<std::size_t>(at)] = c.value;
                EXPECT_EQ(Vuvazi::Dsp::magnitudeBits(buffer.data(), n) != 0, c.nonZero);
                EXPECT_EQ(Vuvazi::Dsp::anyMagnitudeAbove(buffer.data(), n, limitBits), c.above);
                // Preset to the opposite of the expected answer, so a call that leaves the flag
                // untouched fails.
                bool nonZero = !c.nonZero;
                EXPECT_EQ(Vuvazi::Dsp::anyMagnitudeAbove(buffer.data(), n, limitBits, nonZero), c.above);
                EXPECT_EQ(nonZero, c.nonZero);
            }
    // With length 0 the pointer must not be read.
    EXPECT_EQ(Vuvazi::Dsp::magnitudeBits(nullptr, 0), 0u);
    EXPECT_FALSE(Vuvazi::Dsp::anyMagnitudeAbove(nullptr, 0, limitBits));
}

// Integer sample data to floats and floats to packed 24-bit values, against values worked out
// by hand and a double-precision model of the dither.
#include "dsp/patch/io/SampleConversion.h"
#include "dsp/foundation/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

// Checks the conversions between packed 24-bit or 16-bit integers and floats, first with values
// worked out by hand, then with slow models that go value by value. Full scale is 8388608 for 24
// bits and 32768 for 16. The dither test seeds the random generator twice, so converter and model
// see the same draws. unpack24 joins three bytes, low byte first, and folds the upper half below
// zero: FF FF FF is 16777215, less 16777216 gives -1.
int32_t unpack24(const uint8_t* p)
{
    const int32_t v = int32_t(p[0]) | int32_t(p[1]) << 8 | int32_t(p[2]) << 16;
    return v >= 0x800000 ? v - 0x1000000 : v;
}

TEST(SampleConversion, FloatToInt24WithoutDither)
{
    struct Case
    {
        float value;
        int32_t expected;
    };
    // The value is scaled by 8388608, cut toward zero, lowered by one if negative, and held to the
    // 24-bit range. So -0.25 gives -2097152 and then -2097153, although it was exact, and -1e-9
    // gives -1. -1.0 would give -8388609 and is held at -8388608. Not-a-number becomes 0.
    const Case cases[] = {
        {1.0f, 8388607},       {-1.0f, -8388608}, {0.0f, 0},
        {-0.25f, -2097153}, // rounded down below 0
        {0.25f, 2097152},      {2.0f, 8388607},   {-3.0f, -8388608},
        {0.4999999f, 4194303}, {-1e-9f, -1},      {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        floatToInt24(out, &c.value, 1, false);
        EXPECT_EQ(unpack24(out), c.expected);
        EXPECT_EQ(out[3], 0xAA); // three bytes per value, nothing more
    }
}

TEST(SampleConversion, DitherAddsTheDifferenceOfSuccessiveDraws)
{
    constexpr int count = 1000; // several of the converter's internal blocks
    std::vector<float> in(count);
    // The factor 0.9 keeps the values clear of the range ends, since the model below does not
    // clamp.
    for (int i = 0; i < count; ++i)
        in[size_t(i)] = float(std::sin(i * 0.01) * 0.9);
    std::vector<uint8_t> out(size_t(count) * 3);
    seedRandomForThisThread(1234);
    floatToInt24(out.data(), in.data(), count, true);

    seedRandomForThisThread(1234);
    // Nothing is drawn before the first value, so that one gets its whole draw. Over a run the
    // differences cancel down to the last draw, so the dither does not build up an offset.
    double previous = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double r = randomUnipolar();
        const double x = double(in[size_t(i)]) * 8388608.0 + (r - previous);
        previous = r;
        // The same rounding as without dither: -2.5 becomes -3, and so does -2.0.
        const double expected = x >= 0 ? std::trunc(x) : std::trunc(x) - 1;
        // The converter works in single precision: a value a hair from an integer may fall
        // either way.
        ASSERT_NEAR(unpack24(&out[size_t(i) * 3]), expected, 1.0) << i;
        // Holds the result against the plain input as well, leaving one step for the dither and
        // one for the rounding.
        ASSERT_LE(std::abs(unpack24(&out[size_t(i) * 3]) - double(in[size_t(i)]) * 8388608.0), 2.0) << i;
    }
}

TEST(SampleConversion, Int24ToFloatBothByteOrders)
{
    // Both arrays hold the same four values, -8388608, 8388607, -1 and 1, with the bytes of each
    // reversed.
    const uint8_t little[] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00};
    const uint8_t big[] = {0x80, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01};
    const double expected[] = {-1.0, 8388607.0 / 8388608.0, -1.0 / 8388608.0, 1.0 / 8388608.0};
    for (bool bigEndian : {false, true})
    {
        SCOPED_TRACE(bigEndian);
        const uint8_t* src = bigEndian ? big : little;
        float dense[4] = {};
        int24ToFloat(dense, src, 4, bigEndian, 1);
        float strided[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        // The stride counts floats between results, so 2 fills one channel of an interleaved pair.
        int24ToFloat(strided, src, 4, bigEndian, 2);
        float added[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        addInt24ToFloat(added, src, 4, bigEndian, 2);
        for (int i = 0; i < 4; ++i)
        {
            // A 24-bit integer over a power of two fits a float exactly, so no tolerance is
            // needed; the sums below may round.
            EXPECT_DOUBLE_EQ(dense[i], expected[i]) << i;
            EXPECT_DOUBLE_EQ(strided[2 * i], expected[i]) << i;
            EXPECT_EQ(strided[2 * i + 1], 9.0f); // the other channel untouched
            EXPECT_FLOAT_EQ(added[2 * i], float(1.0 + expected[i])) << i;
        }
    }
    float untouched = 5.0f;
    // A count of zero or less writes nothing.
    int24ToFloat(&untouched, little, 0, false, 1);
    int24ToFloat(&untouched, little, -3, false, 1);
    EXPECT_EQ(untouched, 5.0f);
}

TEST(SampleConversion, LongRunsMatchAValueByValueModel)
{
    // Long enough for the block paths and their tails; odd lengths end inside a block.
    for (int count : {1, 5, 6, 7, 103, 1024})
        for (bool bigEndian : {false, true})
            for (int stride : {1, 2})
            {
                SCOPED_TRACE(::testing::Message()
                             << count << (bigEndian ? " big" : " little") << " stride " << stride);
                std::vector<uint8_t> src(size_t(count) * 3);
                // 151 is odd, so the bytes run through all 256 values before they repeat: 7, 158,
                // 53 and so on.
                for (size_t i = 0; i < src.size(); ++i)
                    src[i] = uint8_t(i * 151 + 7);
                std::vector<float> written(size_t(count * stride), 7.0f),
                    added(size_t(count * stride), 0.25f);
                int24ToFloat(written.data(), src.data(), count, bigEndian, stride);
                addInt24ToFloat(added.data(), src.data(), count, bigEndian, stride);
                std::vector<int16_t> pcm(static_cast<size_t>(count));
                // The narrowing wraps on purpose-sized input: at i = 65 the sum is 33505, which is
                // stored as -32031, so both signs occur.
                for (int i = 0; i < count; ++i)
                    pcm[size_t(i)] = int16_t(i * 977 - 30000);
                std::vector<float> pcmOut(size_t(count * stride), 7.0f);
                int16ToFloat(pcmOut.data(), pcm.data(), count, stride);
                for (int i = 0; i < count; ++i)
                {
                    const uint8_t* b = &src[size_t(i) * 3];
                    int32_t v = bigEndian ? (b[0] << 16 | b[1] << 8 | b[2]) : (b[2] << 16 | b[1] << 8 | b[0]);
                    if (v >= 0x800000) v -= 0x1000000;
                    const double expected = double(v) / 8388608.0;
                    ASSERT_DOUBLE_EQ(written[size_t(i * stride)], expected) << i;
                    ASSERT_FLOAT_EQ(added[size_t(i * stride)], float(0.25 + expected)) << i;
                    ASSERT_DOUBLE_EQ(pcmOut[size_t(i * stride)], double(pcm[size_t(i)]) / 32768.0) << i;
                    if (stride == 2)
                    {
                        ASSERT_EQ(written[size_t(i * 2 + 1)], 7.0f);
                        ASSERT_EQ(added[size_t(i * 2 + 1)], 0.25f);
                    }
                }
            }
}

TEST(SampleConversion, Int16ToFloatWrittenAndAdded)
{
    const int16_t src[] = {-32768, 32767, 1, 0};
    // Left unset, since the dense conversion must write all four.
    float dense[4];
    int16ToFloat(dense, src, 4, 1);
    float strided[8] = {};
    int16ToFloat(strided, src, 4, 2);
    float added[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    addInt16ToFloat(added, src, 4, 1);
    for (int i = 0; i < 4; ++i)
    {
        // The divisor is 32768, so -32768 gives exactly -1 while 32767 stays just below 1.
        const double v = double(src[i]) / 32768.0;
        EXPECT_DOUBLE_EQ(dense[i], v);
        EXPECT_DOUBLE_EQ(strided[2 * i], v);
        EXPECT_FLOAT_EQ(added[i], float(0.5 + v));
    }
}

TEST(SampleConversion, TinyValuesAreFound)
{
    struct Case
    {
        std::vector<float> values;
        bool expected;
    };
    // A single tiny value spoils the whole run. Zero of either sign is allowed, and the border for
    // the magnitude lies above 9e-8 and no higher than 1e-7. An empty run has none.
    const Case cases[] = {
        {{}, true},
        {{0.0f, -0.0f, 1e-7f, -1.0f}, true},
        {{0.5f, 9e-8f}, false},
        {{-1e-30f}, false},
        {{std::numeric_limits<float>::denorm_min()}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hasNoTinyValues(c.values.data(), int64_t(c.values.size())), c.expected);
    // With a negative count the null pointer is not read.
    EXPECT_TRUE(hasNoTinyValues(nullptr, -1));
}
} // namespace

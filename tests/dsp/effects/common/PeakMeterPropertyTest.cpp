/*
 * Checks the property read that turns a four-character code into one of four peaks, writes its
 * meter value to the caller's variable and halves the peak, so that repeated reads let the meter
 * fall.
 */
#include "dsp/effects/common/PeakMeterProperty.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Duzar::Ruzave;

TEST(PeakMeterProperty, EachCodeReadsItsPeakOnTheMeterScaleAndHalvesIt)
{
    const char codes[4][5] = {"imtl", "imtr", "omtl", "omtr"};
    for (int k = 0; k < 4; ++k)
    {
        SCOPED_TRACE(codes[k]);
        // The other three peaks differ from the chosen one, so reading the wrong peak gives the
        // wrong value.
        float peaks[4] = {0.125f, 0.125f, 0.125f, 0.125f};
        peaks[k] = 0.5f;
        float value = -1.0f;
        size_t size = 99;
        const void* answer =
            readPeakMeter(fourCharCode(codes[k]), &size, peaks[0], peaks[1], peaks[2], peaks[3], value);
        // The answer points at the caller's own variable, so it lasts only as long as that does.
        ASSERT_EQ(answer, &value);
        EXPECT_EQ(size, 4u);
        // 20·log10(0.5) dB on the scale dB·0.01 + 1.
        EXPECT_NEAR(value, 20.0 * std::log10(0.5) * 0.01 + 1.0, 1e-6);
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(peaks[j], j == k ? 0.25f : 0.125f) << j; // the read one halved, the rest kept
    }
}

TEST(PeakMeterProperty, OtherCodesAnswerNothing)
{
    float a = 1.0f, b = 1.0f, c = 1.0f, d = 1.0f, value = 7.0f;
    size_t size = 99;
    // An unknown code sets the size to 0 and leaves the value and all peaks alone.
    EXPECT_EQ(readPeakMeter(fourCharCode("rmet"), &size, a, b, c, d, value), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(value, 7.0f);
    EXPECT_EQ(a + b + c + d, 4.0f);
    EXPECT_EQ(readPeakMeter(fourCharCode("imtl"), nullptr, a, b, c, d, value), &value);
    EXPECT_EQ(value, 1.0f); // full scale reads 1
}

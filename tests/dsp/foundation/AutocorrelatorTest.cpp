/*
 * Feeds synthetic signals of known period to the autocorrelator and checks the lag and clarity it
 * reports. The fixture sizes an analyser before each test; analyse() hands it a buffer and returns
 * the lag, while the clarity comes back through the pointer. Some tests then read the correlation
 * curve, which compute() must have filled first. Where no peak exists, the answer expected is the
 * upper lag limit with clarity 0, and the edge-case tests use that to see which limit was applied.
 */
#include "dsp/foundation/Autocorrelator.h"

#include "tests/dsp/foundation/CoresTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using Duzar::Ruzave::Autocorrelator;

namespace
{
constexpr double twoPi = 6.283185307179586;

class AutocorrelatorTest : public testing::Test
{
public:
    static constexpr int frame = 1024;
    static constexpr int maxLag = 512;

protected:
    void SetUp() override { analyser.setSize(frame, maxLag); }

    float analyse(const std::vector<float>& samples, float* clarity, int minLag = 3, int lagLimit = maxLag)
    {
        return analyser.compute(samples.data(), minLag, lagLimit, clarity);
    }

    Autocorrelator analyser;
};

// Makes frame + maxLag = 1536 samples, so that a frame of 1024 shifted by the largest lag, 512,
// still ends inside the buffer. A nonzero subharmonic makes the signal repeat exactly only after 2
// * period.
std::vector<float> periodic(double period, double subharmonic = 0.0)
{
    std::vector<float> out(AutocorrelatorTest::frame + AutocorrelatorTest::maxLag);
    for (size_t t = 0; t < out.size(); ++t)
        out[t] =
            static_cast<float>(std::sin(twoPi * t / period) + 0.4 * std::sin(twoPi * 2.0 * t / period + 0.7) +
                               subharmonic * std::sin(twoPi * t / (2.0 * period)));
    return out;
}
} // namespace

TEST(Autocorrelator, WindowIsAHannWindowWithItsZerosOutsideTheFrame)
{
    std::vector<float> window(9);
    Autocorrelator::fillWindow(window.data(), 9);
    // The divisor is n + 1 = 10: the first value is 0.5 - 0.5·cos(36°) ≈ 0.095 rather than 0, and
    // the peak of 1 falls on index 4.
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(window[i], 0.5 - 0.5 * std::cos(twoPi * (i + 1) / 10.0), 1e-6) << i;
    EXPECT_GT(window[0], 0.0f);
    EXPECT_FLOAT_EQ(window[4], 1.0f);
    Autocorrelator::fillWindow(nullptr, 0); // nothing to fill
}

TEST_F(AutocorrelatorTest, NoPeakGivesMaxLagAndClarityZero)
{
    struct Case
    {
        const char* what;
        std::vector<float> samples;
        bool silent;
    };
    // The sine's 1536 samples cover under 4 % of its 40000-sample period and climb from 0 to about
    // 0.24, so no product of two samples is negative.
    const Case cases[] = {
        {"silence", std::vector<float>(frame + maxLag, 0.0f), true},
        {"a constant never turns negative", std::vector<float>(frame + maxLag, 0.5f), false},
        {"a slow ramp never turns negative", CoresTestSignals::sine(frame + maxLag, 40000.0), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Starts at a value the test rejects, so a compute() that left clarity unwritten would
        // fail.
        float clarity = -1.0f;
        EXPECT_EQ(analyse(c.samples, &clarity), static_cast<float>(maxLag));
        EXPECT_EQ(clarity, 0.0f);
        for (int lag = 2; c.silent && lag < maxLag; ++lag)
            ASSERT_EQ(analyser.getCorrelation()[lag], 0.0f) << lag;
    }
}

TEST_F(AutocorrelatorTest, FindsThePeriodWithinAFractionOfASample)
{
    // 57.3, 181.7 and 240.25 lie at least 0.25 from a whole number, so a lag merely rounded to an
    // integer would miss the 0.2 tolerance.
    for (double period : {20.0, 57.3, 100.0, 181.7, 240.25})
    {
        SCOPED_TRACE(period);
        float clarity = 0.0f;
        const float lag = analyse(periodic(period), &clarity);
        EXPECT_NEAR(lag, period, 0.2);
        EXPECT_GT(clarity, 0.9f);
        EXPECT_LE(clarity, 1.0f);
    }
}

TEST_F(AutocorrelatorTest, TheDoublePeriodMustBeatTheBestByTheLogPenalty)
{
    // A subharmonic of level a lowers the correlation at the period to about
    // (p - a²/2) / (p + a²/2), p = 0.58 being the power of the periodic part, while the double
    // period stays near 1: the double period wins only once that falls below 1 - 0.15·ln 2 ≈ 0.896
    // (between a = 0.2, 0.933, and a = 0.3, 0.856).
    struct Case
    {
        double subharmonic;
        double expectedLag;
    };
    const double period = 64.0;
    // Without a subharmonic both lags correlate equally well, and the penalty settles the tie for
    // the shorter one.
    const Case cases[] = {{0.0, period}, {0.2, period}, {0.3, 2 * period}, {0.6, 2 * period}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.subharmonic);
        float clarity = 0.0f;
        const float lag = analyse(periodic(period, c.subharmonic), &clarity);
        EXPECT_NEAR(lag, c.expectedLag, 0.5);
        // The raw curve may exceed 1 while clarity is capped there, so it is capped here too
        // before the two are compared.
        const float atPeriod = std::min(1.0f, analyser.getCorrelation()[static_cast<int>(period)]);
        const float penalty = 1.0f - 0.15f * std::log(2.0f);
        if (c.expectedLag == period)
        {
            EXPECT_GE(atPeriod, penalty * clarity - 0.02f);
        }
        else
        {
            EXPECT_LT(atPeriod, penalty * clarity);
        }
    }
}

TEST_F(AutocorrelatorTest, ARefinedPeakAboveOneIsReportedAsOne)
{
    // A swelling signal correlates above 1 with its own later, louder periods.
    auto samples = periodic(50.0);
    // The gain grows by 0.1 over one period of 50 samples, reaching about 4 at the end.
    for (size_t t = 0; t < samples.size(); ++t)
        samples[t] *= static_cast<float>(1.0 + 0.002 * t);
    float clarity = 0.0f;
    const float lag = analyse(samples, &clarity);
    EXPECT_NEAR(lag, 50.0, 0.5);
    EXPECT_EQ(clarity, 1.0f);
    EXPECT_GT(analyser.getCorrelation()[static_cast<int>(std::lround(lag))], 1.0f);
}

TEST_F(AutocorrelatorTest, LagsOutsideTheSizedRangeAreHeldInside)
{
    // The buffer is long enough even for the unclamped limit of 600. Silence returns the limit in
    // force, so 100 shows that 600 was cut to the sized range.
    Autocorrelator small;
    small.setSize(256, 100);
    std::vector<float> samples(256 + 600, 0.0f);
    float clarity = -1.0f;
    EXPECT_EQ(small.compute(samples.data(), 0, 600, &clarity), 100.0f);
    EXPECT_EQ(clarity, 0.0f);

    Autocorrelator unsized;
    EXPECT_EQ(unsized.compute(samples.data(), 3, 50, &clarity), 50.0f);
    EXPECT_EQ(clarity, 0.0f);

    // With no samples to sum the curve must still be filled with zeros, and a null clarity pointer
    // has to be accepted.
    Autocorrelator emptyFrame;
    emptyFrame.setSize(0, 64);
    emptyFrame.compute(samples.data(), 3, 64, nullptr);
    for (int lag = 2; lag < 64; ++lag)
        ASSERT_EQ(emptyFrame.getCorrelation()[lag], 0.0f);
}

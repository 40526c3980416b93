/*
 * Checks the lattice filter in both directions: the all-zero form turns a signal into its
 * prediction residual, and the all-pole form with the same reflections turns it back. The filter
 * keeps a history for each channel and the channel whose turn is next, and both carry over from
 * one process call to the next. The tests therefore also cover split blocks, strides and when
 * setup drops the history.
 */
#include "dsp/foundation/LatticeFilter.h"

#include "dsp/foundation/LinearPrediction.h"
#include "tests/dsp/foundation/CoresTestSignals.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Duzar::Ruzave;

TEST(LatticeFilter, ZeroReflectionsOnlyApplyTheGain)
{
    const std::vector<float> k(6, 0.0f);
    const float gain = 0.5f;
    LatticeFilter filter;
    filter.setup(k.data(), 6, &gain, 1);
    auto x = CoresTestSignals::noise(64);
    const auto original = x;
    filter.processAllPole(x.data(), 64, 1);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_FLOAT_EQ(x[i], 0.5f * original[i]) << i;
}

// The two forms undo each other only with equal coefficients and equal histories, so each
// direction gets its own filter, both starting from silence.
TEST(LatticeFilter, AnalysisThenSynthesisReturnsTheInput)
{
    const auto x = CoresTestSignals::secondOrderAllPole(4096, -1.2, 0.5);
    std::vector<float> k(10, 0.0f);
    computeReflectionCoefficients(k.data(), 10, x.data(), 4096);
    const float unity = 1.0f;
    LatticeFilter analysis, synthesis;
    analysis.setup(k.data(), 10, &unity, 1);
    synthesis.setup(k.data(), 10, &unity, 1);

    auto y = x;
    // With reflections near -0.8 and 0.5 the residual keeps about (1 - 0.64) · (1 - 0.25) = 0.27
    // of the signal's energy, well under the half allowed below.
    analysis.processAllZero(y.data(), 4096, 1);
    // The residual is whiter and quieter than the signal.
    EXPECT_LT(CoresTestSignals::energy(y.data(), 4096), 0.5 * CoresTestSignals::energy(x.data(), 4096));
    synthesis.processAllPole(y.data(), 4096, 1);
    // The allowed error grows with the sample's size, since the rounding error of single precision
    // does too.
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], x[i], 1e-4 * (1.0 + std::fabs(x[i]))) << i;
}

TEST(LatticeFilter, InterleavedChannelsKeepTheirOwnHistory)
{
    const float k[2] = {0.6f, -0.3f};
    const float gain = 1.0f;
    const auto left = CoresTestSignals::noise(48, 1u);
    const auto right = CoresTestSignals::noise(48, 2u);

    // After construction the stored channel is 0, so the first sample goes to channel 1.
    std::vector<float> interleaved;
    for (size_t i = 0; i < left.size(); ++i)
    {
        interleaved.push_back(right[i]);
        interleaved.push_back(left[i]);
    }
    LatticeFilter stereo;
    stereo.setup(k, 2, &gain, 2);
    // The first call ends after sample 30, a right one, so the second must begin with a left
    // sample. If each call restarted the channel cycle, the two histories would be swapped from
    // there on.
    stereo.processAllPole(interleaved.data(), 31, 1); // an odd split continues the cycle
    stereo.processAllPole(interleaved.data() + 31, static_cast<int64_t>(interleaved.size()) - 31, 1);

    auto expectLeft = left, expectRight = right;
    LatticeFilter mono;
    mono.setup(k, 2, &gain, 1);
    mono.processAllPole(expectLeft.data(), 48, 1);
    // Drops the left channel's history, so that the same filter can give the reference for the
    // right channel from silence.
    mono.clear();
    mono.processAllPole(expectRight.data(), 48, 1);
    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_FLOAT_EQ(interleaved[2 * i], expectRight[i]) << i;
        ASSERT_FLOAT_EQ(interleaved[2 * i + 1], expectLeft[i]) << i;
    }
}

TEST(LatticeFilter, ZeroChannelsCountAsOneAndAStrideSkipsSamples)
{
    const float k[1] = {0.5f};
    const float gain = 2.0f;
    LatticeFilter filter;
    filter.setup(k, 1, &gain, 0);
    EXPECT_EQ(filter.getChannels(), 1);
    // With a stride of 2, the three samples processed are at indices 0, 2 and 4; the nines between
    // them must stay.
    std::vector<float> samples = {1.0f, 9.0f, 0.0f, 9.0f, 0.0f, 9.0f};
    filter.processAllPole(samples.data(), 3, 2);
    // The second sample (index 2) is 0 - 0.5 · the stored output 2 of the first.
    EXPECT_FLOAT_EQ(samples[0], 2.0f);
    EXPECT_FLOAT_EQ(samples[2], -1.0f);
    EXPECT_FLOAT_EQ(samples[1], 9.0f);
    EXPECT_FLOAT_EQ(samples[3], 9.0f);
}

TEST(LatticeFilter, SetupKeepsHistoryUnlessTheShapeChanges)
{
    const float k[3] = {0.5f, 0.2f, 0.1f};
    const float gain = 1.0f;
    LatticeFilter filter;
    filter.setup(k, 2, &gain, 1);
    // An impulse leaves something in the history, so a later input of 0 gives a nonzero output
    // only if that history was kept.
    float warm[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    filter.processAllPole(warm, 4, 1);

    float probe = 0.0f;
    filter.setup(k, 2, &gain, 1); // same shape: the tail continues
    filter.processAllPole(&probe, 1, 1);
    EXPECT_NE(probe, 0.0f);

    probe = 0.0f;
    filter.setup(k, 3, &gain, 1); // a new order starts from silence
    filter.processAllPole(&probe, 1, 1);
    EXPECT_EQ(probe, 0.0f);
}

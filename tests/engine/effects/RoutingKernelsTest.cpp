#include "engine/effects/RoutingKernels.h"
#include "framework/dsp/VectorOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
namespace Kernels = Reru::RoutingKernels;

/** Samples of a few octaves of level, both signs, some denormal. */
std::vector<float> samples(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = unit(random) * (i % 5 == 4 ? 1e-39f : std::ldexp(1.0f, static_cast<int>(i % 7) - 3));
    return out;
}

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Lengths around the eight-frame steps and the pieces of a control period, gains that round
// differently, channels of their own data: each kernel stores what its plain per-sample formula
// gives, to the bit, in both channels (the clear a +0, over a -0 too, and nothing past the end).
TEST(RoutingKernelsTest, EveryKernelStoresThePlainFormulasResultsBitForBit)
{
    std::vector<std::int32_t> lengths;
    for (std::int32_t n = 0; n <= 35; ++n)
        lengths.push_back(n);
    for (const std::int32_t n : {120, 127, 128, 129, 136, 255, 256})
        lengths.push_back(n);
    for (const std::int32_t n : lengths)
        for (const float gain : {1.0f, 0.0f, 0.3f, 1.9952623f, -0.7f})
        {
            SCOPED_TRACE(testing::Message() << "n " << n << " gain " << gain);
            const std::size_t size = static_cast<std::size_t>(n);
            const std::vector<float> dry[2] = {samples(size, 1), samples(size, 11)};
            const std::vector<float> wet[2] = {samples(size, 2), samples(size, 12)};
            const std::vector<float> base[2] = {samples(size, 3), samples(size, 13)};
            std::vector<float> mixed[2] = {std::vector<float>(size), std::vector<float>(size)};
            std::vector<float> sums[2] = {base[0], base[1]}, scaled[2] = {base[0], base[1]};
            std::vector<float> stored[2] = {std::vector<float>(size, 7.0f), std::vector<float>(size, 7.0f)};
            std::vector<float> added = base[0];
            // One frame past the end, that the clear must leave.
            std::vector<float> cleared[2] = {std::vector<float>(size + 1, -0.0f),
                                             std::vector<float>(size + 1, 7.0f)};
            const float* dryPair[2] = {dry[0].data(), dry[1].data()};
            const float* wetPair[2] = {wet[0].data(), wet[1].data()};
            float* mixedPair[2] = {mixed[0].data(), mixed[1].data()};
            float* sumsPair[2] = {sums[0].data(), sums[1].data()};
            float* scaledPair[2] = {scaled[0].data(), scaled[1].data()};
            float* storedPair[2] = {stored[0].data(), stored[1].data()};
            float* clearedPair[2] = {cleared[0].data(), cleared[1].data()};
            Kernels::mixDryWet(mixedPair, dryPair, wetPair, gain, n);
            Kernels::clearPair(clearedPair, n);
            EXPECT_TRUE(Kernels::addDryWet(sumsPair, dryPair, wetPair, gain, n));
            EXPECT_TRUE(Kernels::addScaledSeeingInput(scaledPair, wetPair, gain, n));
            EXPECT_TRUE(Kernels::storeScaledSeeingInput(storedPair, wetPair, gain, n));
            Vuvazi::Dsp::add(added.data(), wet[0].data(), n);
            for (int c = 0; c < 2; ++c)
                for (std::size_t i = 0; i < size; ++i)
                {
                    SCOPED_TRACE(testing::Message() << "channel " << c << " frame " << i);
                    const float difference = wet[c][i] - dry[c][i];
                    const float product = difference * gain;
                    const float mix = dry[c][i] + product;
                    const float sum = base[c][i] + mix;
                    const float step = wet[c][i] * gain;
                    EXPECT_TRUE(sameBits(mixed[c][i], mix));
                    EXPECT_TRUE(sameBits(sums[c][i], sum));
                    EXPECT_TRUE(sameBits(scaled[c][i], base[c][i] + step));
                    // Stored over anything, it is what adding into a zero gives.
                    const float zero = 0.0f;
                    EXPECT_TRUE(sameBits(stored[c][i], zero + step));
                    EXPECT_TRUE(sameBits(cleared[c][i], zero));
                }
            EXPECT_TRUE(sameBits(cleared[0][size], -0.0f));
            EXPECT_EQ(cleared[1][size], 7.0f);
            for (std::size_t i = 0; i < size; ++i)
                EXPECT_TRUE(sameBits(added[i], base[0][i] + wet[0][i])) << i;
        }
}

// In place (the output a channel of the input, as in a rack) each kernel reads every sample
// before it writes it.
TEST(RoutingKernelsTest, InPlaceTheKernelsReadEachSampleBeforeTheyWriteIt)
{
    for (const std::int32_t n : {13, 128, 131})
    {
        SCOPED_TRACE(n);
        const std::size_t size = static_cast<std::size_t>(n);
        const std::vector<float> dry[2] = {samples(size, 21), samples(size, 22)};
        const std::vector<float> wet[2] = {samples(size, 23), samples(size, 24)};
        std::vector<float> mixed[2] = {dry[0], dry[1]};
        std::vector<float> sums[2] = {dry[0], dry[1]};
        std::vector<float> scaled[2] = {wet[0], wet[1]};
        std::vector<float> stored[2] = {wet[0], wet[1]};
        const float* wetPair[2] = {wet[0].data(), wet[1].data()};
        float* mixedPair[2] = {mixed[0].data(), mixed[1].data()};
        float* sumsPair[2] = {sums[0].data(), sums[1].data()};
        float* scaledPair[2] = {scaled[0].data(), scaled[1].data()};
        float* storedPair[2] = {stored[0].data(), stored[1].data()};
        Kernels::mixDryWet(mixedPair, mixedPair, wetPair, 0.3f, n);
        Kernels::addDryWet(sumsPair, sumsPair, wetPair, 0.3f, n);
        Kernels::addScaledSeeingInput(scaledPair, scaledPair, 0.5f, n);
        Kernels::storeScaledSeeingInput(storedPair, storedPair, 0.5f, n);
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < size; ++i)
            {
                SCOPED_TRACE(testing::Message() << "channel " << c << " frame " << i);
                const float mix = dry[c][i] + (wet[c][i] - dry[c][i]) * 0.3f;
                EXPECT_TRUE(sameBits(mixed[c][i], mix));
                EXPECT_TRUE(sameBits(sums[c][i], dry[c][i] + mix));
                EXPECT_TRUE(sameBits(scaled[c][i], wet[c][i] + wet[c][i] * 0.5f));
                EXPECT_TRUE(sameBits(stored[c][i], wet[c][i] * 0.5f + 0.0f));
            }
    }
}

// Where a scaled add into zeros would leave +0 for a product of -0 (or of a negative denormal
// flushed by nothing), the store leaves +0 too, in the eight-frame steps and the tail alike.
TEST(RoutingKernelsTest, TheStoreIntoAClearBufferLeavesWhatTheAddIntoZerosWould)
{
    constexpr std::int32_t n = 13;
    for (const float gain : {1.0f, -1.0f, 0.0f, -0.0f, 0.5f})
    {
        SCOPED_TRACE(gain);
        std::vector<float> in = {-0.0f, 0.0f,  -0.0f, 1e-45f,  -1e-45f, -0.0f, 0.0f,
                                 -0.0f, -0.0f, 0.0f,  -1e-45f, -0.0f,   3.0f};
        std::vector<float> reversed(in.rbegin(), in.rend());
        std::vector<float> added[2] = {std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
        std::vector<float> stored[2] = {std::vector<float>(n, -0.0f), std::vector<float>(n, -0.0f)};
        const float* inPair[2] = {in.data(), reversed.data()};
        float* addedPair[2] = {added[0].data(), added[1].data()};
        float* storedPair[2] = {stored[0].data(), stored[1].data()};
        Kernels::addScaledSeeingInput(addedPair, inPair, gain, n);
        Kernels::storeScaledSeeingInput(storedPair, inPair, gain, n);
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < in.size(); ++i)
                EXPECT_TRUE(sameBits(stored[c][i], added[c][i]))
                    << c << " " << i << ": " << stored[c][i] << " vs " << added[c][i];
    }
}

// The mix added where it goes answers for every sum it stored, the scaled passes for every input
// they read: one infinity or NaN, wherever it lies (in either channel, in an eight-frame step or
// in the tail, in a piece of a control period or not), or a sum that overflows, makes them answer
// false.
TEST(RoutingKernelsTest, TheAddsSeeEverySampleThatIsNotFinite)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const std::int32_t n : {21, 128})
        for (int channel = 0; channel < 2; ++channel)
            for (std::int32_t at = 0; at < n; ++at)
                for (const float bad : {infinity, -infinity, nan})
                {
                    SCOPED_TRACE(testing::Message()
                                 << "n " << n << " channel " << channel << " at " << at << " value " << bad);
                    const std::size_t size = static_cast<std::size_t>(n);
                    std::vector<float> dry[2] = {samples(size, 4), samples(size, 7)};
                    std::vector<float> wet[2] = {samples(size, 5), samples(size, 8)};
                    std::vector<float> sums[2] = {samples(size, 6), samples(size, 9)};
                    wet[channel][static_cast<std::size_t>(at)] = bad;
                    const float* dryPair[2] = {dry[0].data(), dry[1].data()};
                    const float* wetPair[2] = {wet[0].data(), wet[1].data()};
                    float* sumsPair[2] = {sums[0].data(), sums[1].data()};
                    EXPECT_FALSE(Kernels::addDryWet(sumsPair, dryPair, wetPair, 1.0f, n));
                    EXPECT_FALSE(Kernels::addScaledSeeingInput(sumsPair, wetPair, 0.5f, n));
                    EXPECT_FALSE(Kernels::storeScaledSeeingInput(sumsPair, wetPair, 0.5f, n));
                }
    constexpr std::int32_t n = 21;
    // Finite parts whose sum overflows, in either channel.
    for (int channel = 0; channel < 2; ++channel)
    {
        std::vector<float> dry(n, 0.0f), wet(n, 3e38f),
            sums[2] = {std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
        sums[channel][17] = 3e38f;
        const float* dryPair[2] = {dry.data(), dry.data()};
        const float* wetPair[2] = {wet.data(), wet.data()};
        float* sumsPair[2] = {sums[0].data(), sums[1].data()};
        EXPECT_FALSE(Kernels::addDryWet(sumsPair, dryPair, wetPair, 1.0f, n)) << channel;
        EXPECT_TRUE(std::isinf(sums[channel][17])) << channel;
    }
    // Denormals and zeros of either sign are finite.
    std::vector<float> small(n, -1e-40f), zeros(n, -0.0f),
        target[2] = {std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
    const float* smallPair[2] = {small.data(), small.data()};
    const float* zerosPair[2] = {zeros.data(), zeros.data()};
    float* targetPair[2] = {target[0].data(), target[1].data()};
    EXPECT_TRUE(Kernels::addDryWet(targetPair, smallPair, zerosPair, 0.5f, n));
    EXPECT_TRUE(Kernels::addScaledSeeingInput(targetPair, smallPair, 0.5f, n));
    EXPECT_TRUE(Kernels::storeScaledSeeingInput(targetPair, smallPair, 0.5f, n));
}
} // namespace

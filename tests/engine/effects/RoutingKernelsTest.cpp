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

// Lengths around the eight-frame steps, gains that round differently: each kernel stores what its
// plain per-sample formula gives, to the bit.
TEST(RoutingKernelsTest, EveryKernelStoresThePlainFormulasResultsBitForBit)
{
    for (std::int32_t n = 0; n <= 35; ++n)
        for (const float gain : {1.0f, 0.0f, 0.3f, 1.9952623f, -0.7f})
        {
            SCOPED_TRACE(testing::Message() << "n " << n << " gain " << gain);
            const std::size_t size = static_cast<std::size_t>(n);
            const std::vector<float> dry = samples(size, 1), wet = samples(size, 2), base = samples(size, 3);
            std::vector<float> mixed(size), sums = base, scaled = base, added = base, stored(size, 7.0f);
            Kernels::mixDryWet(mixed.data(), dry.data(), wet.data(), gain, n);
            EXPECT_TRUE(Kernels::addDryWet(sums.data(), dry.data(), wet.data(), gain, n));
            EXPECT_TRUE(Kernels::addScaledSeeingInput(scaled.data(), wet.data(), gain, n));
            EXPECT_TRUE(Kernels::storeScaledSeeingInput(stored.data(), wet.data(), gain, n));
            Vuvazi::Dsp::add(added.data(), wet.data(), n);
            for (std::size_t i = 0; i < size; ++i)
            {
                const float difference = wet[i] - dry[i];
                const float product = difference * gain;
                const float mix = dry[i] + product;
                const float sum = base[i] + mix;
                const float step = wet[i] * gain;
                EXPECT_TRUE(sameBits(mixed[i], mix)) << i;
                EXPECT_TRUE(sameBits(sums[i], sum)) << i;
                EXPECT_TRUE(sameBits(scaled[i], base[i] + step)) << i;
                EXPECT_TRUE(sameBits(added[i], base[i] + wet[i])) << i;
                // Stored over anything, it is what adding into a zero gives.
                const float zero = 0.0f;
                EXPECT_TRUE(sameBits(stored[i], zero + step)) << i;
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
        std::vector<float> added(n, 0.0f), stored(n, -0.0f);
        Kernels::addScaledSeeingInput(added.data(), in.data(), gain, n);
        Kernels::storeScaledSeeingInput(stored.data(), in.data(), gain, n);
        for (std::size_t i = 0; i < in.size(); ++i)
            EXPECT_TRUE(sameBits(stored[i], added[i])) << i << ": " << stored[i] << " vs " << added[i];
    }
}

// The mix added where it goes answers for every sum it stored, the scaled add for every input it
// read: one infinity or NaN, wherever it lies (in an eight-frame step or in the tail), or a sum
// that overflows, makes them answer false.
TEST(RoutingKernelsTest, TheAddsSeeEverySampleThatIsNotFinite)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr std::int32_t n = 21;
    for (std::int32_t at = 0; at < n; ++at)
        for (const float bad : {infinity, -infinity, nan})
        {
            SCOPED_TRACE(testing::Message() << "at " << at << " value " << bad);
            std::vector<float> dry = samples(n, 4), wet = samples(n, 5), sums = samples(n, 6);
            wet[static_cast<std::size_t>(at)] = bad;
            EXPECT_FALSE(Kernels::addDryWet(sums.data(), dry.data(), wet.data(), 1.0f, n));
            EXPECT_FALSE(Kernels::addScaledSeeingInput(sums.data(), wet.data(), 0.5f, n));
            EXPECT_FALSE(Kernels::storeScaledSeeingInput(sums.data(), wet.data(), 0.5f, n));
        }
    // Finite parts whose sum overflows.
    std::vector<float> dry(n, 0.0f), wet(n, 3e38f), sums(n, 0.0f);
    sums[17] = 3e38f;
    EXPECT_FALSE(Kernels::addDryWet(sums.data(), dry.data(), wet.data(), 1.0f, n));
    EXPECT_TRUE(std::isinf(sums[17]));
    // Denormals and zeros of either sign are finite.
    std::vector<float> small(n, -1e-40f), zeros(n, -0.0f), target(n, 0.0f);
    EXPECT_TRUE(Kernels::addDryWet(target.data(), small.data(), zeros.data(), 0.5f, n));
    EXPECT_TRUE(Kernels::addScaledSeeingInput(target.data(), small.data(), 0.5f, n));
    EXPECT_TRUE(Kernels::storeScaledSeeingInput(target.data(), small.data(), 0.5f, n));
}
} // namespace

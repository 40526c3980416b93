// The shared generator and FastRandom: their sequences, ranges and seeding; and the proof that a
// thread's first draw opens no file (the file-opening calls of this program are counted per thread).
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>

namespace
{
// One counter per thread, so files opened by other threads, such as the test runner's, do not
// disturb a measurement.
thread_local int filesOpenedOnThisThread = 0;

// RTLD_NEXT finds the definition that follows this program's own in the search order, which is the
// library's. Calling the function by name instead would enter the replacement again without end.
template <class F> F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
} // namespace

// Every way the standard library opens a file by name passes through one of these.
extern "C" int open(const char* path, int flags, ...)
{
    ++filesOpenedOnThisThread;
    va_list args;
    va_start(args, flags);
    const unsigned mode = va_arg(args, unsigned);
    va_end(args);
    return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}
extern "C" int open64(const char* path, int flags, ...)
{
    ++filesOpenedOnThisThread;
    va_list args;
    va_start(args, flags);
    const unsigned mode = va_arg(args, unsigned);
    va_end(args);
    return next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}
extern "C" int openat(int dir, const char* path, int flags, ...)
{
    ++filesOpenedOnThisThread;
    va_list args;
    va_start(args, flags);
    const unsigned mode = va_arg(args, unsigned);
    va_end(args);
    return next<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
}
// Counted separately because the C library's fopen may reach the system without passing through
// the replaced open functions.
extern "C" FILE* fopen(const char* path, const char* mode)
{
    ++filesOpenedOnThisThread;
    return next<FILE* (*)(const char*, const char*)>("fopen")(path, mode);
}
extern "C" FILE* fopen64(const char* path, const char* mode)
{
    ++filesOpenedOnThisThread;
    return next<FILE* (*)(const char*, const char*)>("fopen64")(path, mode);
}

#include "dsp/foundation/FastRandom.h"
#include "dsp/foundation/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

// The generator's step written out independently: a 23-bit multiplicative congruential sequence.
std::uint32_t referenceStep(std::uint32_t state)
{
    // The modulus is 2^23, so the low 23 bits of the product are kept: 1 leads to 48271 and then
    // to 6445025. An odd state times the odd multiplier stays odd, so such a sequence cannot reach
    // 0.
    return static_cast<std::uint32_t>((std::uint64_t{state} * 48271u) % 8388608u);
}

TEST(FastRandom, FollowsItsSixteenBitSequence)
{
    FastRandom random;
    EXPECT_EQ(random.next(), 22467); // (1234 * 13709 + 13849) mod 65536
    EXPECT_EQ(random.next(), (22467 * 13709 + 13849) % 65536);

    FastRandom seeded(7);
    EXPECT_EQ(seeded.next(), (7 * 13709 + 13849) % 65536);

    FastRandom a, b;
    // The two seeds share their low 16 bits, so equal sequences show that the higher bits have no
    // effect.
    a.setSeed(0x7FFF0000 + 4321);
    b.setSeed(4321);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(a.next(), b.next());
}

TEST(FastRandom, ScalesTheEndsOfItsRangeExactly)
{
    // The seed whose next state is the wanted one.
    const auto seedBefore = [](int wanted)
    {
        // Tries all 65536 seeds. The multiplier is odd, so the step maps 16-bit states one to one
        // and each wanted state has exactly one seed before it; the -1 is not reached for the
        // states below.
        for (int seed = 0; seed < 65536; ++seed)
            if ((seed * 13709 + 13849) % 65536 == wanted) return seed;
        return -1;
    };
    struct Case
    {
        int state;
        float unipolar;
        float bipolar;
    };
    // Multiplying by 65537 repeats the 16 bits in both halves of a 32-bit number. 65535 * 65537 is
    // 2^32 - 1, which divided by 2^32 rounds to exactly 1.0f.
    const Case cases[] = {
        {0, 0.0f, -1.0f}, {65535, 1.0f, 1.0f}, {32768, 32768.0f * 65537.0f / 4294967296.0f, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.state);
        FastRandom random;
        random.setSeed(seedBefore(c.state));
        EXPECT_EQ(random.nextUnipolar(), c.unipolar);
        random.setSeed(seedBefore(c.state));
        // State 32768 lies a little above the middle, at about 0.0000153, so the bipolar value is
        // compared with a tolerance.
        EXPECT_NEAR(random.nextBipolar(), c.bipolar, 1e-4f);
    }
}

// Each draw takes one step, whichever range it returns, so both kinds can be mixed in one
// sequence. Exact comparison works because a 23-bit state fits a float's precision and the
// divisors are powers of two.
TEST(SharedRandom, StepsTheTwentyThreeBitSequenceFromTheSeed)
{
    seedRandomForThisThread(12345);
    std::uint32_t state = 12345;
    for (int i = 0; i < 1000; ++i)
    {
        state = referenceStep(state);
        ASSERT_EQ(randomUnipolar(), static_cast<float>(state) / 8388608.0f) << i;
        state = referenceStep(state);
        ASSERT_EQ(randomBipolar(), static_cast<float>(state) / 4194304.0f - 1.0f) << i;
    }
}

TEST(SharedRandom, BlockFunctionsRepeatTheSingleSteps)
{
    // The counts lie on and around multiples of four, so blocks with and without leftover values
    // are covered, as is an empty one.
    for (const std::int64_t count : {0, 1, 4, 5, 7, 8, 9, 16, 37})
    {
        SCOPED_TRACE(count);
        for (const bool bipolar : {false, true})
        {
            // The extra element holds 42, which no draw can produce, and shows whether the fill
            // writes past count.
            std::vector<float> block(static_cast<std::size_t>(count) + 1, 42.0f);
            seedRandomForThisThread(99);
            bipolar ? fillRandomBipolar(block.data(), count) : fillRandomUnipolar(block.data(), count);
            // One more draw makes the state left by the block visible; it is compared below with
            // the draw that follows the same number of single steps.
            const float afterBlock = randomUnipolar();

            seedRandomForThisThread(99);
            for (std::int64_t i = 0; i < count; ++i)
                ASSERT_EQ(block[i], bipolar ? randomBipolar() : randomUnipolar()) << i;
            EXPECT_EQ(block[count], 42.0f);
            EXPECT_EQ(afterBlock, randomUnipolar()) << "the block left the state where single steps would";
        }
    }

    // The four-value functions must return the values in the order of four single draws. Reseeding
    // before each pass restarts the sequence for the comparison.
    float four[4];
    seedRandomForThisThread(5);
    randomBipolar4(four);
    seedRandomForThisThread(5);
    for (float value : four)
        EXPECT_EQ(value, randomBipolar());
    seedRandomForThisThread(5);
    randomUnipolar4(four);
    seedRandomForThisThread(5);
    for (float value : four)
        EXPECT_EQ(value, randomUnipolar());
}

TEST(SharedRandom, NoSeedLeadsToAStuckState)
{
    // A state divisible by 2^23 would step to 0 and stay there; seeds are made odd instead.
    for (const std::uint32_t seed : {0u, 1u << 23, 0xFFFFFFFFu, 2u})
    {
        SCOPED_TRACE(seed);
        seedRandomForThisThread(seed);
        float lowest = 1.0f;
        for (int i = 0; i < 100000; ++i)
        {
            const float u = randomUnipolar();
            ASSERT_GE(u, 0.0f);
            ASSERT_LT(u, 1.0f);
            lowest = std::min(lowest, u);
            const float b = randomBipolar();
            // A bipolar -1 could come only from state 0, just like a unipolar 0, so the strict
            // bound here and the check on lowest both catch a stuck generator.
            ASSERT_GT(b, -1.0f);
            ASSERT_LT(b, 1.0f);
        }
        EXPECT_GT(lowest, 0.0f);
    }
}

TEST(SharedRandom, HalfNormalStaysAtOrBelowOne)
{
    seedRandomForThisThread(2024);
    struct Case
    {
        float scale;
        double mean; // of the half-normal: scale * sqrt(2 / pi)
    };
    // For these scales the limit of 1 lies at least four standard deviations out, so it hardly
    // moves the mean: about 0.080 and 0.199 are expected.
    for (const Case c : {Case{0.1f, 0.1 * std::sqrt(2.0 / M_PI)}, Case{0.25f, 0.25 * std::sqrt(2.0 / M_PI)}})
    {
        SCOPED_TRACE(c.scale);
        double sum = 0;
        for (int i = 0; i < 1000000; ++i)
        {
            const float a = randomHalfNormal(c.scale);
            ASSERT_GE(a, 0.0f);
            ASSERT_LE(a, 1.0f);
            sum += a;
        }
        // With a million draws the random error of the mean is about 0.00015 at the larger scale,
        // well inside the tolerance.
        EXPECT_NEAR(sum / 1e6, c.mean, 0.002);
    }
    // At a scale of 3 about three in four unbounded values would exceed 1, so this really
    // exercises the limit.
    float highest = 0.0f;
    for (int i = 0; i < 1000000; ++i)
        highest = std::max(highest, randomHalfNormal(3.0f));
    EXPECT_LE(highest, 1.0f);
}

TEST(SharedRandom, FirstDrawInANewThreadOpensNoFile)
{
    // The starting values of -1 fail the checks below should the thread not store its results.
    int opened = -1;
    float drawn = -1.0f;
    std::thread(
        [&]
        {
            // Taking the difference leaves out whatever the thread opened before the draw.
            const int before = filesOpenedOnThisThread;
            drawn = randomUnipolar();
            opened = filesOpenedOnThisThread - before;
        })
        .join();
    // Reading the results is free of races because the thread was joined first.
    EXPECT_EQ(opened, 0);
    EXPECT_GE(drawn, 0.0f);
    EXPECT_LT(drawn, 1.0f);

    // The counting sees what a per-thread random device would do.
    int deviceOpened = -1;
    std::thread(
        [&]
        {
            const int before = filesOpenedOnThisThread;
            // Naming the device file makes the library open it, where the default source may need
            // no file. Without this counter-check, a count of 0 above could also mean that the
            // replaced functions were not being reached.
            std::random_device device("/dev/urandom");
            (void)device();
            deviceOpened = filesOpenedOnThisThread - before;
        })
        .join();
    EXPECT_GE(deviceOpened, 1);
}
} // namespace

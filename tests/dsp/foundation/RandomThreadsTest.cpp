// plume-sanitize: thread
// Each thread draws from its own state: threads running at once neither disturb one another's
// sequences nor start from the same seed.
#include "dsp/foundation/Random.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

// Must stay even: drawSeeded fills the values in pairs and would write one past the end for an odd
// count.
constexpr int drawCount = 20000;

// Alternates single draws with one-element blocks, so both ways of drawing must work on the same
// per-thread state.
std::vector<float> drawSeeded(std::uint32_t seed)
{
    seedRandomForThisThread(seed);
    std::vector<float> values(drawCount);
    for (int i = 0; i < drawCount; i += 2)
    {
        values[i] = randomBipolar();
        fillRandomBipolar(&values[i + 1], 1);
    }
    return values;
}

TEST(RandomThreads, ConcurrentThreadsKeepTheirOwnSequences)
{
    // Drawn before any other thread starts, so it gives the undisturbed sequence.
    const std::vector<float> reference = drawSeeded(777);

    std::array<std::vector<float>, 3> drawn;
    {
        std::thread first([&] { drawn[0] = drawSeeded(777); });
        std::thread second([&] { drawn[1] = drawSeeded(777); });
        // The calling thread draws while the other two may be running, with the same seed; shared
        // state would make the sequences differ from the reference.
        drawn[2] = drawSeeded(777);
        first.join();
        second.join();
    }
    for (const auto& values : drawn)
        EXPECT_EQ(values, reference);
}

// No thread sets a seed here. Each writes only to its own vector, and all are joined before the
// six pairs are compared.
TEST(RandomThreads, UnseededThreadsStartFromDifferentStates)
{
    std::array<std::vector<float>, 4> drawn;
    std::vector<std::thread> threads;
    for (auto& values : drawn)
        threads.emplace_back(
            [&values]
            {
                values.resize(64);
                fillRandomUnipolar(values.data(), 64);
            });
    for (auto& thread : threads)
        thread.join();
    for (std::size_t a = 0; a < drawn.size(); ++a)
        for (std::size_t b = a + 1; b < drawn.size(); ++b)
            EXPECT_NE(drawn[a], drawn[b]) << a << " and " << b;
}
} // namespace

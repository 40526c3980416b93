// The output check folded into an add: the sums it leaves, and what it answers about them.
#include "framework/shell/OutputGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

/** The plain loop, the product stored before the add so that nothing fuses them. */
std::vector<float> plainSums(const std::vector<float>& out, const std::vector<float>& in, float gain)
{
    std::vector<float> sums(out.size());
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        volatile float product = in[i] * gain;
        sums[i] = out[i] + product;
    }
    return sums;
}

bool allFiniteModel(const std::vector<float>& values)
{
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

struct Buffers
{
    std::vector<float> out;
    std::vector<float> in;
};

Buffers randomBuffers(std::mt19937& random, int frames)
{
    std::uniform_real_distribution<float> values(-2.0f, 2.0f);
    Buffers b{std::vector<float>(static_cast<std::size_t>(frames)),
              std::vector<float>(static_cast<std::size_t>(frames))};
    for (int i = 0; i < frames; ++i)
    {
        b.out[static_cast<std::size_t>(i)] = values(random);
        b.in[static_cast<std::size_t>(i)] = values(random);
    }
    return b;
}

/** The pair's add with b on one side and finite buffers on the other, each side in turn: both
    sides' sums bit for bit as the plain loop's, and the answer b's alone. */
void expectPairAsPlainLoops(const Buffers& b, float gain)
{
    std::mt19937 random(static_cast<std::uint32_t>(b.in.size()) + 3u);
    const Buffers other = randomBuffers(random, static_cast<int>(b.in.size()));
    const float otherGain = 0.75f;
    const std::vector<float> expected = plainSums(b.out, b.in, gain);
    const std::vector<float> otherExpected = plainSums(other.out, other.in, otherGain);
    const auto frames = static_cast<std::int32_t>(b.in.size());
    for (const bool bOnTheLeft : {true, false})
    {
        SCOPED_TRACE(bOnTheLeft ? "on the left" : "on the right");
        std::vector<float> out = b.out;
        std::vector<float> otherOut = other.out;
        out.push_back(std::numeric_limits<float>::quiet_NaN());
        otherOut.push_back(std::numeric_limits<float>::quiet_NaN());
        const bool finite =
            bOnTheLeft ? Vuvazi::OutputGuard::addScaledPairAllFinite(out.data(), b.in.data(), gain, otherOut.data(),
                                                                    other.in.data(), otherGain, frames)
                       : Vuvazi::OutputGuard::addScaledPairAllFinite(otherOut.data(), other.in.data(), otherGain,
                                                                    out.data(), b.in.data(), gain, frames);
        EXPECT_EQ(finite, allFiniteModel(expected));
        for (std::size_t i = 0; i < expected.size(); ++i)
        {
            ASSERT_EQ(bitsOf(out[i]), bitsOf(expected[i])) << "frame " << i;
            ASSERT_EQ(bitsOf(otherOut[i]), bitsOf(otherExpected[i])) << "frame " << i;
        }
        EXPECT_TRUE(std::isnan(out.back())) << "wrote past the end";
        EXPECT_TRUE(std::isnan(otherOut.back())) << "wrote past the end";
    }
}

/** Runs the checked add (and the pair's) on copies and compares its sums bit for bit and its
    answer with the plain loop's. */
void expectAsPlainLoop(const Buffers& b, float gain)
{
    const std::vector<float> expected = plainSums(b.out, b.in, gain);
    // One guard sample past the end, which the add must leave alone.
    std::vector<float> out = b.out;
    out.push_back(std::numeric_limits<float>::quiet_NaN());
    const bool finite = Vuvazi::OutputGuard::addScaledAllFinite(out.data(), b.in.data(), gain,
                                                                static_cast<std::int32_t>(b.in.size()));
    EXPECT_EQ(finite, allFiniteModel(expected));
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(bitsOf(out[i]), bitsOf(expected[i])) << "frame " << i;
    EXPECT_TRUE(std::isnan(out.back())) << "wrote past the end";
    expectPairAsPlainLoops(b, gain);
}
} // namespace

TEST(OutputGuardTest, TheCheckedAddSumsAsThePlainLoopAtEveryLengthAndGain)
{
    std::mt19937 random(7);
    const float gains[] = {0.0f, 1.0f, std::sqrt(0.5f), -3.5f, 1e-20f};
    for (int frames : {0, 1, 3, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100, 511, 512})
        for (float gain : gains)
        {
            SCOPED_TRACE(testing::Message() << frames << " frames, gain " << gain);
            expectAsPlainLoop(randomBuffers(random, frames), gain);
        }
}

TEST(OutputGuardTest, TheCheckedAddFindsASumThatIsNotFiniteAtAnyFrameAndStillWritesAll)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float out;
        float in;
        float gain;
    };
    // What the source adds, what was there before (earlier sources), and finite values whose sum
    // or product overflows.
    const Case cases[] = {{"a NaN added", 0.25f, nan, 0.5f},
                          {"an infinity added", 0.0f, -inf, 1.0f},
                          {"a NaN there before", nan, 0.5f, 1.0f},
                          {"an infinity there before", inf, 0.5f, 0.7f},
                          {"finite values whose sum overflows", 3e38f, 3e38f, 1.0f},
                          {"a finite product that overflows", 0.0f, 3e38f, 4.0f},
                          {"opposite infinities", inf, -inf, 1.0f}};
    std::mt19937 random(11);
    for (const Case& c : cases)
        for (int frames : {1, 5, 8, 13, 16, 40, 512})
            for (int at : {0, frames / 2, frames - 1})
            {
                SCOPED_TRACE(testing::Message() << c.name << ", " << frames << " frames, at " << at);
                Buffers b = randomBuffers(random, frames);
                b.out[static_cast<std::size_t>(at)] = c.out;
                b.in[static_cast<std::size_t>(at)] = c.in;
                expectAsPlainLoop(b, c.gain);
            }
}

TEST(OutputGuardTest, TheStereoCheckFindsASampleThatIsNotFiniteOnEitherSideAtAnyFrame)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Finite values that a careless check could take for faults: the largest, the smallest
    // subnormal, zeros of both signs, negatives.
    const float finite[] = {std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::denorm_min(),
                            -0.0f,
                            0.0f,
                            -1.5f};
    const float faults[] = {nan, -nan, inf, -inf};
    std::mt19937 random(13);
    for (int frames : {0, 1, 7, 8, 9, 15, 16, 17, 24, 31, 33, 128, 130})
    {
        Buffers b = randomBuffers(random, frames);
        std::vector<float>& left = b.out;
        std::vector<float>& right = b.in;
        const auto check = [&] {
            return Vuvazi::OutputGuard::allFinite(left.data(), right.data(),
                                                  static_cast<std::int32_t>(frames));
        };
        ASSERT_TRUE(check()) << frames << " frames";
        for (int at = 0; at < frames; ++at)
            for (std::vector<float>* side : {&left, &right})
            {
                float& sample = (*side)[static_cast<std::size_t>(at)];
                const float kept = sample;
                for (float value : finite)
                {
                    sample = value;
                    ASSERT_TRUE(check()) << frames << " frames, " << value << " at " << at;
                }
                for (float value : faults)
                {
                    sample = value;
                    ASSERT_EQ(check(), allFiniteModel(left) && allFiniteModel(right));
                    ASSERT_FALSE(check()) << frames << " frames, " << value << " at " << at;
                }
                sample = kept;
            }
    }
    // Blocks of huge finite samples, whose sum overflows: still finite, whatever the length;
    // one fault among them is still found.
    for (int frames : {1, 8, 16, 31, 32, 128, 130, 512})
    {
        for (float huge : {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()})
        {
            std::vector<float> left(static_cast<std::size_t>(frames), huge);
            std::vector<float> right(static_cast<std::size_t>(frames), huge);
            EXPECT_TRUE(Vuvazi::OutputGuard::allFinite(left.data(), right.data(), frames)) << frames;
            for (int at : {0, frames / 2, frames - 1})
            {
                right[static_cast<std::size_t>(at)] = -huge * 2.0f; // the opposite infinity
                EXPECT_FALSE(Vuvazi::OutputGuard::allFinite(left.data(), right.data(), frames))
                    << frames << " frames, at " << at;
                right[static_cast<std::size_t>(at)] = huge;
            }
        }
    }
    // A null side counts as finite; the other is still looked at.
    std::vector<float> one(20, 0.5f);
    EXPECT_TRUE(Vuvazi::OutputGuard::allFinite(one.data(), nullptr, 20));
    one[19] = nan;
    EXPECT_FALSE(Vuvazi::OutputGuard::allFinite(nullptr, one.data(), 20));
}

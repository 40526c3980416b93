// plume-sanitize: address
#include "dsp/effects/dynamics/SafetyLimiter.h"

#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using namespace TestSupport::Dsp;

namespace
{
// Members are built in declaration order, so parent and stream must stay above limiter, whose
// constructor takes their addresses.
struct LimiterFixture
{
    explicit LimiterFixture(std::initializer_list<std::pair<int64_t, float>> settings = {})
    {
        for (auto [index, value] : settings)
            limiter.setParameter(index, value);
        limiter.prepare(stream.get());
    }

    // Cuts the signal into calls of at most 512 frames, the block size of the stream; 1024 samples
    // become two calls. The length is read from left, so right must be at least as long.
    void run(std::vector<float>& left, std::vector<float>& right)
    {
        for (size_t start = 0; start < left.size(); start += 512)
        {
            const int64_t n = int64_t(std::min<size_t>(512, left.size() - start));
            // The same pointers serve as input and output, so the vectors are overwritten in
            // place.
            float* channels[2] = {left.data() + start, right.data() + start};
            int64_t word = 0;
            limiter.process(channels, channels, n, &word, 0);
        }
    }

    StubParent parent;
    StreamDescription stream{48000.0f, 512};
    SafetyLimiter limiter{&parent, stream.get()};
};

// The spike of 2.0 needs a gain of 1/2, which turns the constant 0.5 around it into 0.25. The
// bound of 0.26 therefore tells a gain near 1/2 from the untouched 0.5 on the samples just before
// and after the spike.
TEST(SafetyLimiter, SpikeComesOutAtFullScaleAnticipatedOnlyWithAttack)
{
    struct Case
    {
        float attack;
        bool anticipates;
    };
    for (const Case& c : {Case{0.5f, true}, Case{0.005f, false}})
    {
        SCOPED_TRACE(c.attack);
        LimiterFixture f({{SafetyLimiter::attack, c.attack}});
        std::vector<float> left(512, 0.0f), right(512, 0.5f);
        right[256] = 2.0f;
        f.run(left, right);
        EXPECT_EQ(right[256], 1.0f);
        EXPECT_EQ(right[0], 0.5f); // far enough ahead to be untouched either way
        if (c.anticipates)
            EXPECT_LT(right[255], 0.26f);
        else
            EXPECT_EQ(right[255], 0.5f);
        EXPECT_LT(right[257], 0.26f); // and it releases slowly afterwards
    }
}

// Both channels share one gain, taken from the larger demand. With right at 1.5 the gain is 1/1.5,
// so left falls from 0.5 to 0.333 although it is quiet itself.
TEST(SafetyLimiter, LeftIsHeldFromNinetyNineHundredthsRightFromOne)
{
    struct Case
    {
        const char* name;
        float left;
        float right;
        float outLeft;
        float outRight;
    };
    const Case cases[] = {
        {"left at 0.985 passes", 0.985f, 0.0f, 0.985f, 0.0f},
        {"left at 0.995 counts as 1.005", 0.995f, 0.0f, 0.995f / 1.005f, 0.0f},
        {"right at 0.995 passes", 0.0f, 0.995f, 0.0f, 0.995f},
        {"right at 1.5 comes out at 1", 0.5f, 1.5f, 0.5f / 1.5f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LimiterFixture f;
        std::vector<float> left(512, c.left), right(512, c.right);
        f.run(left, right);
        EXPECT_FLOAT_EQ(left[300], c.outLeft);
        EXPECT_FLOAT_EQ(right[300], c.outRight);
    }
}

TEST(SafetyLimiter, QuietBlocksPassBitExactlyOnceTheEnvelopeFell)
{
    LimiterFixture f({{SafetyLimiter::release, 0.5f}}); // 0.1 s
    std::vector<float> spike(512, 0.0f), other(512, 0.0f);
    spike[10] = 3.0f;
    f.run(spike, other);
    ASSERT_GT(f.limiter.getEnvelope(), 1.0f);

    // Amplitudes 0.98 and 0.999 lie under the levels where left (0.99) and right (1.0) start to be
    // held, so what limiting is left comes from the earlier spike. Sample 40000 is over eight
    // release times of 4800 samples later.
    std::vector<float> left = noise(48000, 31, 0.98f), right = noise(48000, 32, 0.999f);
    const std::vector<float> inLeft = left, inRight = right;
    f.run(left, right);
    EXPECT_NE(left[100], inLeft[100]); // still limiting right after the spike
    const std::vector<float> lateLeft(left.begin() + 40000, left.end());
    const std::vector<float> lateIn(inLeft.begin() + 40000, inLeft.end());
    EXPECT_EQ(lateLeft, lateIn);
    EXPECT_TRUE(std::equal(right.begin() + 40000, right.end(), inRight.begin() + 40000));
}

// Anticipation ends at the block edge: sample 512 opens the second call, so sample 511 has already
// been written at full gain.
TEST(SafetyLimiter, APeakAtABlockStartIsNotAnticipatedInThePreviousBlock)
{
    LimiterFixture f;
    std::vector<float> left(1024, 0.0f), right(1024, 0.5f);
    right[512] = 4.0f;
    f.run(left, right);
    EXPECT_EQ(right[511], 0.5f);
    EXPECT_EQ(right[512], 1.0f);
}
} // namespace

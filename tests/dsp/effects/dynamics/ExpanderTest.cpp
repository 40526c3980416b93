// plume-sanitize: address
#include "dsp/effects/dynamics/Expander.h"

#include "dsp/foundation/FourCharCode.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;
using namespace TestSupport::Dsp;

namespace
{
// Feeds the expander steady squares and a step out of silence, and compares output, meters and
// texts with figures worked from a −20 dB threshold. The fixture sets the parameters, then
// prepares, then processes in place, so a test judges the output against the amplitude it chose.
// Level meters read as 1 + dB/100 and the reduction meter as dB/100.
constexpr float rate = 48000.0f;

struct ExpanderFixture
{
    explicit ExpanderFixture(std::initializer_list<std::pair<int64_t, float>> settings = {})
    {
        for (auto [index, value] : settings)
            effect.setParameter(index, value);
        effect.prepare(stream.get());
    }

    void run(std::vector<float>& left, std::vector<float>& right)
    {
        for (size_t start = 0; start < left.size(); start += 512)
        {
            const int64_t n = int64_t(std::min<size_t>(512, left.size() - start));
            float* channels[2] = {left.data() + start, right.data() + start};
            // Starts at 0 each time, so no bit set by process reaches the next block.
            int64_t word = 0;
            effect.process(channels, channels, n, &word, 0);
        }
    }

    float read(const char (&code)[5])
    {
        size_t size = 0;
        const void* value = effect.getProperty(fourCharCode(code), &size);
        EXPECT_EQ(size, 4u);
        return value != nullptr ? *static_cast<const float*>(value) : 0.0f;
    }

    // Parent and stream stand ahead of the effect because its construction takes pointers to both.
    StubParent parent;
    StreamDescription stream{rate, 512};
    Expander effect{&parent, stream.get()};
};

// Under the threshold the gain falls by the distance times a slope, limited by the range. With a
// slope of 2.55, 10 dB under asks for 25.5 dB and stops at the 20 dB floor, while 2 dB under gives
// 5.1 dB and stays clear of it. A tolerance of 0 demands a gain of exactly 1.
TEST(Expander, SteadyLevelsAgainstThresholdRatioAndRange)
{
    struct Case
    {
        const char* name;
        float ratio;
        float range;
        double levelDb;
        double gainDb;
        double tolerance;
    };
    // Threshold −20 dB throughout.
    const Case cases[] = {
        {"10 dB under at 1:2 falls to the 20 dB floor", 0.505f, 0.5f, -30.0, -20.0, 0.05},
        {"2 dB under at 1:2 falls by 2·2.55 dB", 0.505f, 0.5f, -22.0, -5.1, 0.05},
        {"Range 0 never reduces", 0.505f, 0.0f, -35.0, 0.0, 0.0},
        {"Ratio 0 never expands", 0.0f, 1.0f, -35.0, 0.0, 0.0},
        {"at the threshold the gain is unity", 1.0f, 1.0f, -20.0, 0.0, 1e-4},
        {"above the threshold the gain is unity", 1.0f, 1.0f, -6.0, 0.0, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpanderFixture f({{Expander::ratio, c.ratio}, {Expander::range, c.range}});
        const float amplitude = float(amplitudeOf(c.levelDb));
        std::vector<float> left = square(24000, 480, amplitude), right = left;
        f.run(left, right);
        EXPECT_NEAR(decibels(peakOf(left, 20000) / amplitude), c.gainDb, c.tolerance);
    }
}

TEST(Expander, ReductionMeterReportsTheFloor)
{
    // At the 20 dB floor the gain is 0.1, and a read moves the held gain to (0.1 + 1)/2 = 0.55, or
    // −5.2 dB. The output lies at −30 − 20 = −50 dB, which reads 0.5.
    ExpanderFixture f;
    std::vector<float> left = square(24000, 480, float(amplitudeOf(-30.0))), right = left;
    f.run(left, right);
    EXPECT_NEAR(f.read("rmet"), -0.2f, 1e-3);
    EXPECT_NEAR(f.read("rmet"), decibels(0.55) / 100.0, 1e-3); // halfway back from 0.1
    EXPECT_NEAR(f.read("imtl"), 1.0f - 0.3f, 1e-3);
    EXPECT_NEAR(f.read("omtr"), 1.0f - 0.5f, 1e-3);
}

TEST(Expander, AttackUnderOnePercentOpensInOneSample)
{
    for (float attack : {0.0f, 0.25f})
    {
        SCOPED_TRACE(attack);
        ExpanderFixture f({{Expander::attack, attack}});
        // The silence lets the gain fall before the step, which lands on the first frame of the
        // third block.
        std::vector<float> left(2048, 0.0f), right = left;
        std::fill(left.begin() + 1024, left.end(), 0.15f); // 3.5 dB over the threshold
        f.run(left, right);
        // An instant attack passes the first loud sample whole; a slower one is still under half
        // the input there.
        if (attack < 0.01f)
            EXPECT_EQ(left[1024], 0.15f);
        else
            EXPECT_LT(left[1024], 0.075f);
    }
}

TEST(Expander, RatioTextsAndParsing)
{
    const auto* type = Expander::parameterTable()[Expander::ratio].type;
    struct Shown
    {
        float x;
        std::string text;
    };
    for (const Shown& s : {Shown{0.505f, "1:2.0"}, Shown{1.0f, "1:100"}, Shown{0.0f, "1:1.0"}})
    {
        char text[32];
        type->valueToText(text, sizeof(text), s.x);
        EXPECT_EQ(std::string(text), s.text);
    }
    // A ratio r is stored as (1 − 1/r)·1.010101, so 4 gives 0.7576 with or without the leading
    // "1:".
    EXPECT_NEAR(type->textToNormalised("1:4", 0.0f), 0.75f * 1.010101f, 1e-6);
    EXPECT_NEAR(type->textToNormalised("4", 0.0f), 0.75f * 1.010101f, 1e-6);
    // A ratio under 1 would come out negative, as 1 − 1/0.5 = −1; it is held at 0, and the 0.3
    // passed in is not returned.
    EXPECT_EQ(type->textToNormalised("1:0.5", 0.3f), 0.0f);
}
} // namespace

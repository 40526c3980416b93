// The settings both six-stage allpass chains share: the delay rule against its definition, and the
// numbered accessors, through both chains.
#include "dsp/foundation/SixStageSettings.h"
#include "dsp/foundation/AnimatedDiffuser.h"
#include "dsp/foundation/SixLineDiffuser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Duzar::Ruzave;

namespace
{
using Rule = SixStageSettings<SixLineDiffuser>;

// Each case gives a delay in samples and the last index of the line. The expected value is the
// delay cut to a whole number, plus one, then held between 1 and that index: 41.7 of 100 gives 41
// + 1 = 42, and 99.5 gives 99 + 1 = 100.
TEST(SixStageSettings, StageDelayIsTruncPlusOneHeldToOneAndLastIndex)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float samples;
        int32_t lastIndex, expected;
    };
    // The huge, infinite and NaN rows matter because converting such a float to int32_t is
    // undefined in C++, so the rule has to bound the value before it converts. NaN has to land on
    // 1, the low end. With a last index of 1 both limits meet and 1 is the one result left.
    const Case cases[] = {
        {0.0f, 100, 1},    {0.99f, 100, 1},          {1.0f, 100, 2},     {41.7f, 100, 42},  {98.5f, 100, 99},
        {99.0f, 100, 100}, {99.5f, 100, 100},        {100.0f, 100, 100}, {1e12f, 100, 100}, {inf, 100, 100},
        {-0.5f, 100, 1},   {-3.0f, 100, 1},          {-inf, 100, 1},     {nan, 100, 1},     {0.5f, 1, 1},
        {5.0f, 1, 1},      {3e9f, 1 << 28, 1 << 28},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.samples << " of " << c.lastIndex);
        EXPECT_EQ(Rule::stageDelay(c.samples, c.lastIndex), c.expected);
    }
}

template <class Chain> void numberedAccessorsReachTheirStage(Chain& chain)
{
    // Entry n of each array holds accessor n + 1, so one zero-based stage number drives the
    // numbered calls and the indexed getGain and getDelay alike.
    void (Chain::*setGains[6])(float) = {&Chain::setGain1, &Chain::setGain2, &Chain::setGain3,
                                         &Chain::setGain4, &Chain::setGain5, &Chain::setGain6};
    float (Chain::*getGains[6])() const = {&Chain::getGain1, &Chain::getGain2, &Chain::getGain3,
                                           &Chain::getGain4, &Chain::getGain5, &Chain::getGain6};
    void (Chain::*setDelays[6])(float) = {&Chain::setDelay1, &Chain::setDelay2, &Chain::setDelay3,
                                          &Chain::setDelay4, &Chain::setDelay5, &Chain::setDelay6};
    // The largest delay used below is 10.5 * 6 = 63 samples, stored as 64, so a length of 200
    // keeps the upper limit out of play.
    chain.setLength(200);
    for (int32_t stage = 0; stage < 6; ++stage)
    {
        SCOPED_TRACE(stage);
        (chain.*setGains[stage])(0.1f * float(stage + 1));
        (chain.*setDelays[stage])(10.5f * float(stage + 1));
    }
    // Reading starts only after all six stages are written. As every stage has its own values, a
    // setter wired to the wrong stage leaves a mismatch here.
    for (int32_t stage = 0; stage < 6; ++stage)
    {
        SCOPED_TRACE(stage);
        EXPECT_FLOAT_EQ(chain.getGain(stage), 0.1f * float(stage + 1));
        EXPECT_FLOAT_EQ((chain.*getGains[stage])(), 0.1f * float(stage + 1));
        EXPECT_EQ(chain.getDelay(stage), int32_t(10.5f * float(stage + 1)) + 1);
    }
}

TEST(SixStageSettings, NumberedAccessorsReachTheirStageInBothChains)
{
    SixLineDiffuser plain;
    numberedAccessorsReachTheirStage(plain);
    AnimatedDiffuser animated;
    numberedAccessorsReachTheirStage(animated);
}

TEST(SixStageSettings, NumberedDelaysGoThroughTheChainsOwnSetter)
{
    // The animated chain keeps its offset limit in step with its longest delay.
    AnimatedDiffuser chain;
    chain.setLength(100);
    // Accessor 4 is stage 3, and 59.5 samples become 59 + 1 = 60. With a length of 100 the last
    // index is 99, so the expected limit is 99 - 60 = 39, taken one float step toward zero.
    chain.setDelay4(59.5f);
    EXPECT_EQ(chain.getDelay(3), 60);
    EXPECT_FLOAT_EQ(chain.getOffsetLimit(), std::nextafter(float(99 - 60), 0.0f));
}
} // namespace

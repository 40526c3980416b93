// The oscillator bank's start state: fixed values, and six random phases in [0, 1).
#include "dsp/foundation/DetunedOscillatorBank.h"
#include "dsp/foundation/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
using Duzar::Ruzave::DetunedOscillatorBank;

TEST(DetunedOscillatorBank, StartsFromItsFixedState)
{
    const DetunedOscillatorBank bank;
    for (float x : bank.correctionRing)
        EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(bank.outputState, -3.0f);
    EXPECT_EQ(bank.resetLevel, 0.0f);
    EXPECT_EQ(bank.eventTime, 1.0f);
    // Index 6 is also the one entry whose two levels start at 1.0; entries 0 to 5 start at 0.707.
    EXPECT_EQ(bank.nextOscillator, 6);
    EXPECT_EQ(bank.nextEventTime, 1.0f);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(bank.levelsA[i], 0.707f);
        EXPECT_EQ(bank.levelsB[i], 0.707f);
    }
    EXPECT_EQ(bank.levelsA[6], 1.0f);
    EXPECT_EQ(bank.levelsB[6], 1.0f);
}

TEST(DetunedOscillatorBank, PhasesAreFifteenBitValuesBelowOne)
{
    // A fixed seed repeats the same phases on each run, so the spread checks below cannot pass or
    // fail by chance.
    Duzar::Ruzave::seedRandomForThisThread(4242);
    std::set<float> seen;
    float highest = 0.0f;
    for (int b = 0; b < 20000; ++b)
    {
        const DetunedOscillatorBank bank;
        for (float phase : bank.phases)
        {
            ASSERT_GE(phase, 0.0f);
            ASSERT_LT(phase, 1.0f);
            // A whole number here means the phase is k / 32768. Scaling by a power of two is exact
            // in float, so no tolerance is needed.
            ASSERT_EQ(phase * 32768.0f, std::floor(phase * 32768.0f));
            highest = std::max(highest, phase);
            seen.insert(phase);
        }
    }
    // The largest possible phase is 32767 / 32768, about 0.99997.
    EXPECT_GT(highest, 0.999f);
    // Six phases from 20000 banks make 120000 draws. Spread evenly, they would miss about 2.6% of
    // the 32768 values and see roughly 31900.
    EXPECT_GT(seen.size(), 30000u) << "the phases spread over the 32768 values";
}
} // namespace

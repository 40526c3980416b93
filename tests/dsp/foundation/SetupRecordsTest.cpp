/*
 * Checks the starting values and setters of small DSP records whose fields are public, so each
 * test sets or reads them directly. The crossover tests compare the coefficients made by
 * setFrequency with a fresh object or with the formulas written out again. The others put records
 * into a used state first and then check what reset, clear or a second setting leaves behind.
 */
#include "dsp/foundation/SetupRecords.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Duzar::Ruzave;

namespace
{
// Compares the five coefficients that the frequency determines, within a few units in the last
// place; bias is not among them.
void expectSameDesign(const AllpassCrossover& a, const AllpassCrossover& b)
{
    EXPECT_DOUBLE_EQ(a.warp, b.warp);
    EXPECT_DOUBLE_EQ(a.section1B1, b.section1B1);
    EXPECT_DOUBLE_EQ(a.section1B2, b.section1B2);
    EXPECT_DOUBLE_EQ(a.section2B1, b.section2B1);
    EXPECT_DOUBLE_EQ(a.section2B2, b.section2B2);
}
} // namespace

TEST(AllpassCrossover, HalfNyquistIsThePrototype)
{
    AllpassCrossover fresh;
    EXPECT_NEAR(fresh.warp, 0.0, 1e-7);
    EXPECT_NEAR(fresh.section1B1, 0.0, 1e-6);
    EXPECT_NEAR(fresh.section1B2, -0.1489, 1e-9);
    EXPECT_NEAR(fresh.section2B1, 0.0, 1e-6);
    EXPECT_NEAR(fresh.section2B2, -0.6017, 1e-9);
    EXPECT_EQ(fresh.bias, -1e-10);

    AllpassCrossover designed;
    // Going to another frequency first shows that the design depends only on the last one set,
    // with nothing left over from earlier calls.
    designed.setFrequency(0.2f);
    designed.setFrequency(0.5f);
    expectSameDesign(designed, fresh);
}

TEST(AllpassCrossover, FrequencyEndsAreHeldInsideTheRange)
{
    AllpassCrossover atZero, atFloor;
    atZero.setFrequency(0.0f);
    atFloor.setFrequency(0.0004f);
    expectSameDesign(atZero, atFloor);

    AllpassCrossover atOne;
    atOne.setFrequency(1.0f);
    // The angle lies just below a quarter turn, where the cosine nears 0 and the quotient nears
    // -1. A frequency of 1 is held slightly short of that end.
    const double angle = 1.5692255943591604;
    const double c = (std::cos(angle) - std::sin(angle)) / (std::cos(angle) + std::sin(angle));
    EXPECT_DOUBLE_EQ(atOne.warp, c);
    EXPECT_DOUBLE_EQ(atOne.section1B1, 2.0 * c * 1.1489 / (0.1489 * c * c + 1.0));
    EXPECT_DOUBLE_EQ(atOne.section2B2, -(c * c + 0.6017) / (0.6017 * c * c + 1.0));
    EXPECT_LT(atOne.warp, -0.99); // close to Nyquist the warp nears -1 but stays finite
}

TEST(DelayLineBank, ResetMakesEveryLineOneSampleLongInsideItsOwnStorage)
{
    DelayLineBank bank;
    bank.length = 6;
    // Lines are lengthened and given a non-zero sample at index 3, beyond the single sample left
    // in use, so reset must clear the whole storage and not only the active part.
    for (auto& line : bank.lines)
    {
        line.storage[3] = 0.5f;
        line.end = line.storage + 6;
    }
    bank.reset();
    EXPECT_EQ(bank.length, 1);
    EXPECT_FLOAT_EQ(bank.threshold, 1e-8f);
    for (const auto& line : bank.lines)
    {
        EXPECT_EQ(line.begin, line.storage);
        EXPECT_EQ(line.end, line.storage + 1);
        for (float value : line.storage)
            EXPECT_EQ(value, 0.0f);
    }
}

TEST(CurveShaper, KeepsSignAndMagnitudeApart)
{
    CurveShaper shaper;
    // A negative amount is split: -0.3 is stored as sign -1 and amount 0.3, while the level is
    // kept as given. Zero counts as positive, so the second call must also replace the earlier -1.
    shaper.setAmount(0.8f, -0.3f);
    EXPECT_EQ(shaper.sign, -1.0f);
    EXPECT_FLOAT_EQ(shaper.amount, 0.3f);
    EXPECT_FLOAT_EQ(shaper.level, 0.8f);
    shaper.setAmount(0.1f, 0.0f);
    EXPECT_EQ(shaper.sign, 1.0f);
    EXPECT_EQ(shaper.amount, 0.0f);

    FilterState state;
    state.values[15] = 3.0f;
    state.counter = 4;
    state.clear();
    EXPECT_EQ(state.values[15], 0.0f);
    EXPECT_EQ(state.counter, 0);
}

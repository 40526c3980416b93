// The phasers' all-pass coefficient 1 − ω held where the all-pass is stable: checked by running the
// all-pass itself in double precision.
#include "dsp/effects/common/AllpassCoefficient.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Duzar::Ruzave;

namespace
{
/** What is left of an impulse after many samples through y = c·(y₋₁ − x) + x₋₁. */
double impulseLeft(double c)
{
    double x1 = 0.0, y1 = 0.0, left = 0.0;
    for (int n = 0; n < 20000; ++n)
    {
        const double x = n == 0 ? 1.0 : 0.0;
        const double y = c * (y1 - x) + x1;
        x1 = x;
        y1 = y;
        if (n >= 19000) left = std::max(left, std::fabs(y));
    }
    return left;
}

TEST(AllpassCoefficient, SweepsPastTheFitsLimitAreHeldStable)
{
    // 10 kHz at 8, 11.025 and 16 kHz, and just past the limit.
    for (const double omega : {7.854, 5.699, 3.927, 2.001})
    {
        SCOPED_TRACE(omega);
        EXPECT_GE(impulseLeft(1.0 - omega), 1.0);
        EXPECT_LT(impulseLeft(1.0 - heldAllpassOmega(float(omega))), 1e-12);
    }
}

TEST(AllpassCoefficient, SweepsAt44100AndAbovePassUnchanged)
{
    for (const float hz : {100.0f, 6930.0f, 10000.0f})
        for (const float rate : {44100.0f, 48000.0f, 96000.0f})
        {
            const float omega = 6.2831855f * hz / rate;
            EXPECT_EQ(heldAllpassOmega(omega), omega);
        }
}
} // namespace

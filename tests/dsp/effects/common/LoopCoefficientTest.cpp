// The two-integrator loop's coefficient held where the loop is stable, or flat at Nyquist: checked by
// running the loop itself in double precision, not by its closed form.
#include "dsp/effects/common/LoopCoefficient.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Duzar::Ruzave;

namespace
{
/** The band output's steady amplitude for the input ±1 at Nyquist, and whether an impulse dies
    away, for band += f·(x − low − d·band), low += f·band. */
struct LoopAtNyquist
{
    double gain = 0.0;
    bool decays = false;
};

LoopAtNyquist runLoop(double f, double d)
{
    LoopAtNyquist result;
    double band = 0.0, low = 0.0;
    for (int n = 0; n < 200000; ++n)
    {
        band += f * ((n % 2 == 0 ? 1.0 : -1.0) - low - d * band);
        low += f * band;
        if (n >= 199000) result.gain = std::max(result.gain, std::fabs(band));
    }
    band = 1.0, low = 0.0;
    for (int n = 0; n < 200000; ++n)
    {
        band += f * (-low - d * band);
        low += f * band;
    }
    result.decays = std::fabs(band) + std::fabs(low) < 1e-6;
    return result;
}

TEST(LoopCoefficient, FlatHoldsTheBandNoLouderAtNyquistThanItsPeak)
{
    for (const float d : {0.25f, 0.6f, 1.0f, 2.0f})
    {
        SCOPED_TRACE(d);
        const float held = flatLoopCoefficient(100.0f, d);
        const LoopAtNyquist loop = runLoop(held, d);
        EXPECT_TRUE(loop.decays);
        EXPECT_NEAR(loop.gain, 1.0 / d, 1e-4 / d);
        // Just past the bound the Nyquist gain is over the peak already.
        EXPECT_GT(runLoop(held * 1.01, d).gain, 1.0 / d);
    }
}

TEST(LoopCoefficient, StableHoldsThePolesInsideTheUnitCircle)
{
    for (const float d : {0.25f, 0.6f, 1.0f, 2.0f})
    {
        SCOPED_TRACE(d);
        const float held = stableLoopCoefficient(100.0f, d);
        EXPECT_TRUE(runLoop(held, d).decays);
        // The limit itself, 1/0.95 of the bound, is where an impulse no longer dies away.
        EXPECT_FALSE(runLoop(held / 0.95 * 1.001, d).decays);
    }
}

TEST(LoopCoefficient, CoefficientsUnderTheBoundsPassUnchanged)
{
    // The fits at 44.1 kHz: the chorus's darkening filter, the flanger's loop, the rotary's cabinet
    // and crossover, the amp's cabinet middle.
    const struct
    {
        float f, d;
        bool flat;
    } cases[] = {{19051.0f / 44100.0f + 0.24f, 1.0f, false},
                 {16000.0f / 44100.0f, 2.0f, true},
                 {20000.0f / 44100.0f, 1.0f, false},
                 {std::exp(10.086f) / 44100.0f, 0.6f, false},
                 {0.577f, 2.0f, false},
                 {0.0f, 1.0f, true}};
    for (const auto& c : cases)
        EXPECT_EQ(c.flat ? flatLoopCoefficient(c.f, c.d) : stableLoopCoefficient(c.f, c.d), c.f);
}
} // namespace

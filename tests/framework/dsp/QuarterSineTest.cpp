/*
 * Checks a cubic quarter sine, unfolded into a full wave, against fixed values.
 */
#include "framework/dsp/QuarterSine.h"

#include <gtest/gtest.h>

namespace
{
using Vuvazi::Dsp::cubicQuarterSine;
using Vuvazi::Dsp::foldedWaveEval;

TEST(QuarterSine, TheFoldedCubicApproximatesTheCosine)
{
    struct Case
    {
        float phase;
        float expected;
        float tolerance;
    };
    // phase 4w + 1 gives about cos(2 pi w).
    const Case cases[] = {{1.0f, 1.0f, 0.0f},         {1.4f, 0.792f, 5e-4f}, {2.0f, 0.0f, 0.0f},
                          {2.996f, -0.99998f, 1e-4f}, {0.0f, 0.0f, 0.0f},    {3.0f, -1.0f, 0.0f}};
    // Phase 1.4 means w = 0.1, where the cosine is 0.809; the expected 0.792 is the cubic's own
    // value, so the table also pins its error.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.phase);
        EXPECT_NEAR(foldedWaveEval(cubicQuarterSine, c.phase), c.expected, c.tolerance);
    }
    EXPECT_EQ(cubicQuarterSine(1.0f), 1.0f);
}
} // namespace

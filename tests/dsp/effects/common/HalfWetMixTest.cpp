/*
 * Compares the dry and wet gains of halfWetMix with their closed forms at five positions, both
 * ends included.
 */
#include "dsp/effects/common/HalfWetMix.h"

#include <gtest/gtest.h>

using namespace Duzar::Ruzave;

TEST(HalfWetMix, DryFallsAsOneMinusXSquaredWhileWetClimbsToAHalf)
{
    struct Case
    {
        float x;
        double dry, wet;
    };
    // dry 1 − x², wet x − x²/2, in closed form at a few positions.
    for (const Case c : {Case{0.0f, 1.0, 0.0}, Case{0.25f, 0.9375, 0.21875}, Case{0.5f, 0.75, 0.375},
                         Case{0.75f, 0.4375, 0.46875}, Case{1.0f, 0.0, 0.5}})
    {
        SCOPED_TRACE(c.x);
        // Neither gain can be −1 in this range, so an output left unwritten fails the checks.
        float dry = -1.0f, wet = -1.0f;
        halfWetMix(c.x, dry, wet);
        EXPECT_FLOAT_EQ(dry, float(c.dry));
        EXPECT_FLOAT_EQ(wet, float(c.wet));
    }
}

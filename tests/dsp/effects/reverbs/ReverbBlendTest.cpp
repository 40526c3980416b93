// The four blend gains of the reverbs with reflections and a tail, against the ambience curve
// 0.35u³ − 1.35u² + 1 computed here in double precision.
#include "dsp/effects/reverbs/ReverbBlend.h"

#include <gtest/gtest.h>

using namespace Duzar::Ruzave;

namespace
{
double curve(double u)
{
    // Falls from 1 at u = 0 to 0 at u = 1, since 0.35 - 1.35 + 1 = 0.
    return 0.35 * u * u * u - 1.35 * u * u + 1.0;
}

TEST(ReverbBlend, SharesFollowTheAmbienceCurveOfTheShareAndItsComplement)
{
    for (const float x : {0.0f, 0.25f, 0.5f, 0.8f, 1.0f})
    {
        SCOPED_TRACE(x);
        ReverbBlend blend;
        blend.setMix(x);
        // The argument runs against its name: a share s puts curve(s) on the reflections and
        // curve(1 - s) on the tail, so 0 gives reflections alone and 1 the tail alone.
        blend.setReflectionShare(1.0f - x);
        EXPECT_NEAR(blend.dry.target, curve(x), 1e-6);
        EXPECT_NEAR(blend.wet.target, curve(1.0 - x), 1e-6);
        EXPECT_NEAR(blend.reflections.target, curve(1.0 - x), 1e-6);
        EXPECT_NEAR(blend.tail.target, curve(x), 1e-6);
    }
    ReverbBlend half;
    half.setMix(0.5f);
    // 0.04375 - 0.3375 + 1, written out so that a slip in curve() cannot hide here.
    EXPECT_NEAR(half.dry.target, 0.70625, 1e-6);
    EXPECT_NEAR(half.wet.target, 0.70625, 1e-6);
}

TEST(ReverbBlend, LandPutsEveryGainOnItsTarget)
{
    ReverbBlend blend;
    blend.setMix(0.3f);
    // Mix 0.3 and share 0.9 give four different targets, so a gain landed on another's target
    // fails.
    blend.setReflectionShare(0.9f);
    blend.land();
    for (const BlockRamp* gain : {&blend.dry, &blend.wet, &blend.reflections, &blend.tail})
        EXPECT_EQ(gain->current, gain->target);
}

TEST(ReverbBlend, StepIsTheShareOfTheDistanceAndLandsBelowTheThreshold)
{
    BlockRamp gain;
    gain.target = 1.0f;
    EXPECT_FLOAT_EQ(ReverbBlend::stepOf(gain, 0.01f), 0.01f);
    // Above the threshold stepOf only returns the step and leaves current where it was.
    EXPECT_EQ(gain.current, 0.0f);
    gain.current = 0.99995f;
    EXPECT_EQ(ReverbBlend::stepOf(gain, 0.01f), 0.0f); // 5e-7 a sample: landed
    // Landing writes the target itself into current, hence the exact comparison.
    EXPECT_EQ(gain.current, 1.0f);
}
} // namespace

/*
 * Checks that the PTCC command turns two reverbs fully wet by setting both the live mix and the
 * default in the descriptor table, and that an unknown command changes neither.
 */
#include "dsp/effects/reverbs/FullyWetCommand.h"

#include "dsp/effects/reverbs/SpringReverb.h"
#include "dsp/effects/reverbs/StereoReverb.h"
#include "tests/dsp/effects/DelayRig.h"

#include <gtest/gtest.h>

using namespace Duzar::Ruzave;

namespace
{
template <class Reverb> struct FullyWet : testing::Test
{
};
using Reverbs = testing::Types<SpringReverb, StereoReverb>;
TYPED_TEST_SUITE(FullyWet, Reverbs);

TYPED_TEST(FullyWet, PtccSetsTheMixAndItsDefaultToFullyWet)
{
    DelayTest::Rig<TypeParam> rig;
    // The command rewrites the descriptor table itself, so the test needs write access to put the
    // old default back at the end.
    auto* rows = const_cast<vqParameterDescriptor*>(TypeParam::descriptors());
    const float before = rows[TypeParam::mix].defaultValue;
    rig.set(TypeParam::mix, 0.25f);
    EXPECT_FALSE(rig.effect.handleCommand(fourCharCode("PTCX"), 0, nullptr));
    EXPECT_FLOAT_EQ(rig.effect.getParameter(TypeParam::mix), 0.25f);
    EXPECT_FLOAT_EQ(rows[TypeParam::mix].defaultValue, before);

    EXPECT_TRUE(rig.effect.handleCommand(fourCharCode("PTCC"), 0, nullptr));
    EXPECT_FLOAT_EQ(rig.effect.getParameter(TypeParam::mix), 1.0f);
    EXPECT_FLOAT_EQ(rows[TypeParam::mix].defaultValue, 1.0f);
    rows[TypeParam::mix].defaultValue = before; // the table is shared by every instance
}
} // namespace

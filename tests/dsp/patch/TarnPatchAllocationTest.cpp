// plume-libs: plume_allocation_counter
// The audio side of a patch allocates nothing: parameter changes (knobs with assignments and the
// part table included), tempo changes and blocks.
#include "tests/dsp/patch/PatchRig.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using namespace PatchTests;

TEST(TarnPatchAllocation, ParameterChangesTempoAndBlocksAllocateNothing)
{
    TarnPatch::enablePartTableMode();
    PatchRig rig;
    ASSERT_TRUE(
        load(rig.patch,
             patchDocument(partElement("Type=\"TestEffect\"",
                                       "<TarnAssign Source=\"Edit1\" Dest=\"Gain\"/>"
                                       "<TarnAssign Source=\"Edit2\" Dest=\"Steps\" Mode=\"Relative\"/>") +
                           partElement("Type=\"TestTablePart\"") + partElement("Type=\"TestInstrument\""))));
    rig.patch.prepare(rig.stream.get());
    std::vector<float> left(256), right(256);
    float* channels[] = {left.data(), right.data()};
    const auto pass = [&](float x)
    {
        for (int32_t i = 0; i < TarnPatch::parameterCount; ++i)
            rig.patch.setParameter(i, x);
        rig.patch.tempoChanged(0x20, 0.0f);
        rig.patch.process(channels, channels, 256, nullptr, 0);
    };
    pass(0.3f);
    const long before = TestSupport::allocationCountOnThisThread();
    for (float x : {0.0f, 0.7f, 1.0f, 0.25f})
        pass(x);
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
} // namespace

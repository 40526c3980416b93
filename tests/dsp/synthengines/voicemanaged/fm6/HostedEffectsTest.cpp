// plume-libs: plume_allocation_counter
// The effects an FM6 slot hosts, by option index: what each builds, the parameter its "Mod" row
// drives, and whether clearing it through prepare allocates.
#include "dsp/synthengines/voicemanaged/fm6/HostedEffects.h"
#include "dsp/foundation/vqDSP.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;
namespace HostedEffects = Duzar::Ruzave::FM6::HostedEffects;

namespace
{
// Walks the option indexes from 1 to typeCount. The effect built for an index has to list its
// designated parameter within its own parameter count, under the id HostedEffects names.
TEST(FM6HostedEffects, EveryTypeBuildsItsEffectWithItsDesignatedParameter)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    for (int32_t type = 1; type <= HostedEffects::typeCount; ++type)
    {
        SCOPED_TRACE(type);
        std::unique_ptr<vqDSP> fx(HostedEffects::create(type, &parent, stream.get()));
        ASSERT_NE(fx, nullptr);
        fx->prepare(stream.get());
        const int32_t d = HostedEffects::designatedParameter(type);
        ASSERT_GE(d, 0);
        ASSERT_LT(d, fx->getParameterCount(0));
        const vqParameterDescriptor* desc = fx->getParameterDescriptor(d);
        ASSERT_NE(desc, nullptr);
        EXPECT_STREQ(desc->id, HostedEffects::designatedParameterId(type));

        // The prepare above has already done the first-time setup, so the difference counted here
        // belongs to the repeat call that clears the effect.
        const long before = TestSupport::allocationCountOnThisThread();
        fx->prepare(stream.get());
        const long allocations = TestSupport::allocationCountOnThisThread() - before;
        // What must match is whether anything was allocated, not how much; the count is printed on
        // failure.
        EXPECT_EQ(allocations != 0, HostedEffects::clearingAllocates(type)) << allocations;
    }
    // Index 0 and the values outside the list build nothing. Since 28 is expected to fail,
    // typeCount has to stay below 28 or this list must change.
    for (int32_t type : {0, -1, 28, 1000})
    {
        EXPECT_EQ(HostedEffects::create(type, &parent, stream.get()), nullptr);
        EXPECT_EQ(HostedEffects::designatedParameter(type), -1);
        EXPECT_EQ(HostedEffects::designatedParameterId(type), nullptr);
    }
}
} // namespace

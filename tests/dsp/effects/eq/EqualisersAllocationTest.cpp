// plume-libs: plume_allocation_counter
// Once prepared, no equaliser allocates while it processes, takes new parameter values (which the
// adapter sets on the audio thread), runs its silent tail or answers its display queries.
#include "tests/dsp/effects/EqualiserTestSupport.h"

#include "dsp/effects/eq/Brio.h"
#include "dsp/effects/eq/Enhancer.h"
#include "dsp/effects/eq/GraphicEQ.h"
#include "dsp/effects/eq/HarmonicEQ.h"
#include "dsp/effects/eq/KillEQ.h"
#include "dsp/effects/eq/ParametricEQ.h"
#include "dsp/effects/eq/ResonantFilter.h"
#include "dsp/effects/eq/ThreeBandEQ.h"
#include "dsp/foundation/FourCharCode.h"

#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

namespace
{
using namespace EqualiserTest;
using namespace Duzar::Ruzave;

// Counts the allocations of 64 blocks on this thread. The rig, the buffers and the property list
// exist before the first reading, so their own allocations stay out of the result.
template <typename T> long allocationsWhileRunning(const std::vector<uint32_t>& properties)
{
    Rig<T> rig(48000.0f, 256);
    const Stereo loud = drumLoop(256, 48000.0f);
    Stereo out = loud;
    const float* in[2] = {loud.left.data(), loud.right.data()};
    float* outs[2] = {out.left.data(), out.right.data()};
    const int64_t count = rig.effect->getParameterCount(1);
    const long before = TestSupport::allocationCountOnThisThread();
    for (int block = 0; block < 64; ++block)
    {
        for (int64_t i = 0; i < count; ++i)
            rig.effect->setParameter(i, float((block * 7 + i * 3) % 11) / 10.0f);
        // From block 40 the input is flagged silent while parameters keep moving, so the tail is
        // measured together with pending changes. The buffer itself still holds the loop.
        int64_t flags = block >= 40 ? vqDSP::flagInputSilent : 0;
        rig.effect->process(in, outs, 256, &flags, 0);
        for (uint32_t code : properties)
        {
            size_t size = 0;
            rig.effect->getProperty(code, &size);
        }
    }
    return TestSupport::allocationCountOnThisThread() - before;
}

TEST(EqualisersAllocation, SteadyProcessingAllocatesNothing)
{
    // An empty list skips the query loop, leaving parameter changes and processing to be counted.
    EXPECT_EQ(allocationsWhileRunning<ParametricEQ>({26, 27, fourCharCode("omtl"), fourCharCode("omtr")}), 0);
    EXPECT_EQ(allocationsWhileRunning<Brio>({}), 0);
    EXPECT_EQ(allocationsWhileRunning<ThreeBandEQ>({9, 10, 11}), 0);
    EXPECT_EQ(allocationsWhileRunning<GraphicEQ>({}), 0);
    EXPECT_EQ(allocationsWhileRunning<KillEQ>({}), 0);
    EXPECT_EQ(allocationsWhileRunning<HarmonicEQ>({}), 0);
    EXPECT_EQ(allocationsWhileRunning<Enhancer>({}), 0);
}

// Covers the two filter stages without an equaliser around them. Setting the mode and the sample
// rate falls inside the count, so these calls must not allocate either.
TEST(EqualisersAllocation, FilterStagesAllocateNothing)
{
    std::vector<float> left(256, 0.3f), right(256, -0.3f);
    ResonantFilter filter;
    RampedBiquad stage;
    const long before = TestSupport::allocationCountOnThisThread();
    filter.setMode(ResonantFilter::highPass);
    stage.setSampleRate(48000.0f);
    for (int block = 0; block < 16; ++block)
    {
        filter.setFrequencyAndResonance(0.01f * float(block + 1), 0.1f * float(block % 10));
        for (float& v : left)
            v = 0.5f * filter.processHighPass(0, v);
        for (float& v : right)
            v = filter.processLowPassOversampled(1, v, v);
        // Shapes 0 to 7 are each visited twice, with a new frequency every time, so redesigning
        // the stage is counted as well as running it. The samples are filtered in place and fed
        // back in the next block.
        stage.setParameters(block % 8, true, 0.05f * float(block + 1), 1.0f, 6.0f);
        stage.process(left.data(), right.data(), 256);
    }
    EXPECT_EQ(TestSupport::allocationCountOnThisThread() - before, 0);
}
} // namespace

// plume-libs: plume_allocation_counter
#include "tests/dsp/effects/SweepRig.h"

#include "dsp/effects/pitch/FrequencyShifter.h"
#include "dsp/effects/pitch/PitchShift.h"
#include "dsp/effects/pitch/PitchShifter.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using SweepTest::busyBlock;
using SweepTest::Rig;

// What the audio thread may rely on for the three pitch effects: steady processing, parameter
// writes and a second prepare at the same rate allocate nothing, and an effect prepared without
// any stream description still runs.
namespace
{
// Empty on purpose: the fixture only carries the effect type, so each typed test is built once for
// each listed effect.
template <class Effect> struct PitchRealtime : testing::Test
{
};

using PitchEffects = testing::Types<FrequencyShifter, PitchShift, PitchShifter>;
TYPED_TEST_SUITE(PitchRealtime, PitchEffects);

TYPED_TEST(PitchRealtime, SteadyProcessingAndRepreparingAllocateNothing)
{
    Rig<TypeParam> rig(48000.0f, 512);
    std::vector<float> left = TestSupport::Dsp::noise(512, 1), right = TestSupport::Dsp::noise(512, 2);
    // These blocks run before the count is read, so allocations made once on first use are not
    // held against steady processing.
    for (int block = 0; block < 50; ++block)
        busyBlock(rig, left, right, block);

    const long before = TestSupport::allocationCount();
    for (int block = 0; block < 400; ++block)
        busyBlock(rig, left, right, block);
    // At an unchanged rate prepare has to reuse its buffers; the 20 blocks after it catch an
    // allocation put off until processing.
    rig.reprepare();
    for (int block = 0; block < 20; ++block)
        busyBlock(rig, left, right, block);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
    EXPECT_TRUE(std::isfinite(SweepTest::peak(left)));
}

TYPED_TEST(PitchRealtime, PreparedWithoutADescriptionStillRuns)
{
    TestSupport::Dsp::StubParent parent;
    TypeParam effect(&parent, nullptr);
    // Null buffers and flags go in before prepare, so process has to return without touching them.
    effect.process(nullptr, nullptr, 16, nullptr, 0);
    effect.prepare(nullptr);
    // Sets the parameters before any stream description has been seen, so a setter that needs the
    // sample rate must cope without one.
    for (int64_t i = 0; i < effect.getParameterCount(1); ++i)
        effect.setParameter(i, 0.8f);
    std::vector<float> left = TestSupport::Dsp::noise(8192, 6), right = TestSupport::Dsp::noise(8192, 7);
    float* channels[2] = {left.data(), right.data()};
    int64_t flags = 0;
    for (int64_t start = 0; start < 8192; start += 512)
        effect.process(channels, channels, 512, &flags, start);
    EXPECT_TRUE(std::isfinite(SweepTest::peak(left)));
    EXPECT_LT(SweepTest::peak(left), 100.0);
}
} // namespace

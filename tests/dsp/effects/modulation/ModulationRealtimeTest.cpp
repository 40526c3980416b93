// plume-libs: plume_allocation_counter
// plume-sanitize: address
#include "tests/dsp/effects/SweepRig.h"

#include "dsp/effects/modulation/DoubleVibrato.h"
#include "dsp/effects/modulation/JunoChorus.h"
#include "dsp/effects/modulation/VintageChorus.h"
#include "dsp/effects/modulation/VolumeMods.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Duzar::Ruzave;
using SweepTest::busyBlock;
using SweepTest::Rig;

// What the audio thread may rely on for the two choruses, the double vibrato and the volume
// modulation: steady processing, parameter writes and a second prepare at the same rate allocate
// nothing, and no bad sample or bad parameter value gets stuck in their state or out of them.
namespace
{
template <class Effect> struct ModulationRealtime : testing::Test
{
};

using ModulationEffects = testing::Types<JunoChorus, VintageChorus, DoubleVibrato, VolumeMods>;
TYPED_TEST_SUITE(ModulationRealtime, ModulationEffects);

TYPED_TEST(ModulationRealtime, SteadyProcessingAndRepreparingAllocateNothing)
{
    Rig<TypeParam> rig(48000.0f, 512);
    std::vector<float> left = TestSupport::Dsp::noise(512, 1), right = TestSupport::Dsp::noise(512, 2);
    for (int block = 0; block < 50; ++block)
        busyBlock(rig, left, right, block);

    const long before = TestSupport::allocationCount();
    for (int block = 0; block < 400; ++block)
        busyBlock(rig, left, right, block);
    rig.reprepare();
    for (int block = 0; block < 20; ++block)
        busyBlock(rig, left, right, block);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
}

TYPED_TEST(ModulationRealtime, BadSamplesAndValuesNeverStickOrLeave)
{
    Rig<TypeParam> rig(48000.0f, 512);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int64_t i = 0; i < rig.effect.getParameterCount(1); ++i)
    {
        rig.set(i, i % 2 == 0 ? nan : 7.0f);
        EXPECT_TRUE(rig.effect.getParameter(i) >= 0.0f && rig.effect.getParameter(i) <= 1.0f) << i;
    }
    rig.set(-1, 0.5f);
    rig.set(1000, 0.5f);
    rig.reprepare();

    std::vector<float> left = TestSupport::Dsp::noise(2048, 3), right = TestSupport::Dsp::noise(2048, 4);
    left[10] = nan;
    left[20] = inf;
    right[30] = -inf;
    right[40] = 3e38f; // a sample far above full scale, but a number
    rig.run(left, right);
    std::vector<float> after = TestSupport::Dsp::noise(48000, 5), afterRight = after;
    rig.run(after, afterRight);
    EXPECT_TRUE(std::isfinite(SweepTest::peak(left)));
    EXPECT_TRUE(std::isfinite(SweepTest::peak(right)));
    EXPECT_LT(SweepTest::peak(after), 100.0);
    EXPECT_LT(SweepTest::peak(afterRight), 100.0);
}

TYPED_TEST(ModulationRealtime, PreparedWithoutADescriptionStillRuns)
{
    // As an owner may prepare an embedded effect: no stream description at all.
    TestSupport::Dsp::StubParent parent;
    TypeParam effect(&parent, nullptr);
    effect.process(nullptr, nullptr, 16, nullptr, 0);
    effect.prepare(nullptr);
    for (int64_t i = 0; i < effect.getParameterCount(1); ++i)
        effect.setParameter(i, 0.8f);
    std::vector<float> left = TestSupport::Dsp::noise(4096, 6), right = TestSupport::Dsp::noise(4096, 7);
    float* channels[2] = {left.data(), right.data()};
    int64_t flags = 0;
    for (int64_t start = 0; start < 4096; start += 512)
        effect.process(channels, channels, 512, &flags, start);
    EXPECT_TRUE(std::isfinite(SweepTest::peak(left)));
    EXPECT_GT(SweepTest::peak(left), 0.0);
    EXPECT_LT(SweepTest::peak(left), 100.0);
}

TYPED_TEST(ModulationRealtime, OutOfPlaceProcessingMatchesInPlace)
{
    Rig<TypeParam> inPlace(48000.0f, 512), outOfPlace(48000.0f, 512);
    for (auto* rig : {&inPlace, &outOfPlace})
    {
        rig->set(0, 0.8f);
        rig->set(1, 0.6f);
        rig->reprepare();
    }
    // The generator draws the same numbers for both when seeded alike.
    const std::vector<float> inL = TestSupport::Dsp::noise(4096, 8), inR = TestSupport::Dsp::noise(4096, 9);
    std::vector<float> l = inL, r = inR;
    Duzar::Ruzave::seedRandomForThisThread(9);
    inPlace.run(l, r);
    std::vector<float> outL(4096, 0.0f), outR(4096, 0.0f);
    const float* inputs[2] = {inL.data(), inR.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    Duzar::Ruzave::seedRandomForThisThread(9);
    for (int64_t start = 0; start < 4096; start += 512)
    {
        int64_t flags = 0;
        outOfPlace.effect.process(inputs, outputs, 512, &flags, start);
    }
    EXPECT_EQ(outL, l);
    EXPECT_EQ(outR, r);
}
} // namespace

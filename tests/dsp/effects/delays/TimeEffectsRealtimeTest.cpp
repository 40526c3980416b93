// plume-libs: plume_allocation_counter
#include "tests/dsp/effects/ModulationEffectHarness.h"

#include "dsp/effects/delays/GrainCloud.h"
#include "dsp/effects/delays/HalfSpeed.h"
#include "dsp/effects/delays/Stutter.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Duzar::Ruzave;
using ModulationEffectsTest::Prepared;
using ModulationEffectsTest::Stereo;

// What the audio thread may rely on for the three recorded-time effects: steady processing,
// parameter writes, tempo notices and a second prepare at the same rate allocate nothing, and
// an effect that was never prepared, or prepared without a description, still runs.
namespace
{
// The suites put one set of checks on each recorded-time effect, so every test body below compiles
// and runs once per type in the list. Audio is processed in place: the same channel array goes in
// as input and output, so each block overwrites its own source. Where the transport has to move,
// the test itself adds to the stream position after a block.
template <class Effect> struct TimeRealtime : testing::Test
{
};

using TimeEffects = testing::Types<GrainCloud, HalfSpeed, Stutter>;
TYPED_TEST_SUITE(TimeRealtime, TimeEffects);

TYPED_TEST(TimeRealtime, ProcessingAndASecondPrepareAllocateNothing)
{
    Prepared<TypeParam> p(48000.0f, 512);
    std::vector<float> left = TestSupport::Dsp::noise(512, 1), right = TestSupport::Dsp::noise(512, 2);
    float* channels[2] = {left.data(), right.data()};
    for (int block = 0; block < 20; ++block)
    {
        int64_t flags = 0;
        p.effect->process(channels, channels, 512, &flags, 0);
    }

    // The twenty blocks above ran before this reading, so whatever the effect allocates on first
    // use stays out of the count.
    const long before = TestSupport::allocationCount();
    for (int block = 0; block < 400; ++block)
    {
        const int64_t count = p.effect->getParameterCount(1);
        // The index walks through the parameters, and the value takes tenths from 0 to 1: block 3
        // gives 21 % 11 = 10, hence 1.0.
        p.effect->setParameter(block % count, float((block * 7) % 11) / 10.0f);
        if (block % 5 == 0) p.effect->tempoChanged(0x20, 0.0f);
        // Blocks 26 to 38 of each run of 39 are flagged silent, so the silent path and the return
        // from it are counted too.
        int64_t flags = (block / 13) % 3 == 2 ? vqDSP::flagInputSilent : 0;
        p.effect->process(channels, channels, 512, &flags, 0);
        p.stream.info.position += 512.0 * p.stream.info.beatsPerSample;
        // This falls inside the counted stretch, so a buffer reallocated for an unchanged rate
        // would fail the test.
        if (block == 200) p.effect->prepare(p.stream.get());
    }
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
    EXPECT_TRUE(std::isfinite(ModulationEffectsTest::peak(left)));
}

TYPED_TEST(TimeRealtime, UnpreparedOrDescriptionlessEffectsStillRun)
{
    TestSupport::Dsp::StubParent parent;
    TypeParam effect(&parent, nullptr);
    std::vector<float> left = TestSupport::Dsp::noise(8192, 6), right = TestSupport::Dsp::noise(8192, 7);
    float* channels[2] = {left.data(), right.data()};
    int64_t flags = 0;
    effect.process(channels, channels, 512, &flags, 0);
    // Null buffers and null flags have no result to compare; returning without a crash is the
    // check.
    effect.process(nullptr, nullptr, 16, nullptr, 0);
    effect.prepare(nullptr);
    for (int64_t i = 0; i < effect.getParameterCount(1); ++i)
        effect.setParameter(i, 0.8f);
    effect.tempoChanged(0x20, 120.0f);
    // Sixteen blocks of 512 cover all 8192 frames, with the last argument moving along the same
    // buffers.
    for (int64_t start = 0; start < 8192; start += 512)
        effect.process(channels, channels, 512, &flags, start);
    EXPECT_TRUE(std::isfinite(ModulationEffectsTest::peak(left)));
}

TYPED_TEST(TimeRealtime, LongBlocksAndBadSamplesStayFinite)
{
    Prepared<TypeParam> p(48000.0f, 8192);
    for (int64_t i = 0; i < p.effect->getParameterCount(1); ++i)
        p.effect->setParameter(i, 0.7f);
    Stereo buffers = ModulationEffectsTest::noiseStereo(8192, 8);
    // Only the first block carries bad samples. The eleven later blocks are plain noise, so a NaN
    // kept in a recording or feedback path would show up there.
    buffers.left[100] = std::numeric_limits<float>::quiet_NaN();
    buffers.right[200] = std::numeric_limits<float>::infinity();
    for (int block = 0; block < 12; ++block)
    {
        p.processBlock(buffers, 0);
        p.stream.info.position += 8192.0 * p.stream.info.beatsPerSample;
        for (size_t i = 0; i < buffers.size(); ++i)
            ASSERT_TRUE(std::isfinite(buffers.left[i]) && std::isfinite(buffers.right[i]))
                << block << " " << i;
        // A finite but growing feedback loop would pass the check above; this bound catches it.
        ASSERT_LT(ModulationEffectsTest::peak(buffers.left), 100.0f);
        // Processing overwrote the buffers, so each round needs fresh input.
        buffers = ModulationEffectsTest::noiseStereo(8192, uint32_t(9 + block));
    }
}

TYPED_TEST(TimeRealtime, AMissingChannelOrNegativeOffsetLeavesEverythingUntouched)
{
    Prepared<TypeParam> p(48000.0f, 512);
    std::vector<float> left(512, 0.5f), right(512, 0.5f);
    float* halfIn[2] = {left.data(), nullptr};
    float* both[2] = {left.data(), right.data()};
    int64_t flags = 0;
    // A refused call reports 0 and must not write even the channel that is present.
    EXPECT_EQ(p.effect->process(halfIn, both, 512, &flags, 0), 0);
    EXPECT_EQ(p.effect->process(both, halfIn, 512, &flags, 0), 0);
    EXPECT_EQ(p.effect->process(both, both, 256, &flags, -1), 0);
    for (size_t i = 0; i < left.size(); ++i)
    {
        // 0.5 is exact in binary, so equality without a tolerance is sound here.
        ASSERT_EQ(left[i], 0.5f) << i;
        ASSERT_EQ(right[i], 0.5f) << i;
    }
}
} // namespace

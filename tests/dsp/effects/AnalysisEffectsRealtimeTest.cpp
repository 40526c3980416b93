// plume-libs: plume_allocation_counter
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/eq/Spectral.h"
#include "dsp/effects/modulation/RotarySpeaker.h"
#include "dsp/effects/pitch/AutoTune.h"
#include "dsp/effects/pitch/VocalDoubler.h"
#include "dsp/effects/pitch/VocalHarmonizer.h"
#include "dsp/effects/pitch/Vocoder.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::peak;
using DelayTest::Rig;

// What the audio thread may rely on for the rotary speaker, the spectral effect, the doubler, the
// vocoder, the pitch corrector and the harmonizer: steady and changing blocks and a second prepare at the
// same rate allocate nothing; no parameter extreme makes the output anything but finite.
namespace
{
template <class Effect> struct AnalysisRealtime : testing::Test
{
};

using Effects = testing::Types<RotarySpeaker, Spectral, VocalDoubler, Vocoder, AutoTune, VocalHarmonizer>;
TYPED_TEST_SUITE(AnalysisRealtime, Effects);

template <class Effect>
void busyBlock(Rig<Effect>& rig, std::vector<float>& left, std::vector<float>& right, int block)
{
    const int64_t count = rig.effect.getParameterCount(1);
    if (block % 3 == 0) rig.set(block % count, float((block * 7) % 11) / 10.0f);
    rig.run(left, right, (block / 13) % 3 == 2 ? vqDSP::flagInputSilent : 0);
}
} // namespace

TYPED_TEST(AnalysisRealtime, SteadyBlocksAndASecondPrepareAllocateNothing)
{
    Rig<TypeParam> rig(48000.0f, 512);
    rig.prepare();
    std::vector<float> left = TestSupport::Dsp::noise(512, 1, 0.3f),
                       right = TestSupport::Dsp::noise(512, 2, 0.3f);
    for (int block = 0; block < 40; ++block)
        busyBlock(rig, left, right, block);
    const long before = TestSupport::allocationCount();
    for (int block = 0; block < 400; ++block)
        busyBlock(rig, left, right, block);
    rig.prepare();
    for (int block = 0; block < 40; ++block)
        busyBlock(rig, left, right, block);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
}

TYPED_TEST(AnalysisRealtime, EveryParameterExtremeGivesFiniteOutput)
{
    for (float rate : {44100.0f, 96000.0f})
        for (float value : {0.0f, 1.0f})
        {
            SCOPED_TRACE(rate);
            SCOPED_TRACE(value);
            Rig<TypeParam> rig(rate, 512);
            for (int64_t i = 0; i < rig.effect.getParameterCount(1); ++i)
                rig.set(i, value);
            rig.prepare();
            const auto out =
                rig.render(TestSupport::Dsp::noise(16384, 3, 0.9f), TestSupport::Dsp::noise(16384, 4, 0.9f));
            EXPECT_TRUE(std::isfinite(peak(out.left)));
            EXPECT_TRUE(std::isfinite(peak(out.right)));
        }
}

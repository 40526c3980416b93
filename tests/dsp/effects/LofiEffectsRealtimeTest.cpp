// plume-libs: plume_allocation_counter
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/drive/Decimator.h"
#include "dsp/effects/drive/DigitalDistortion.h"
#include "dsp/effects/drive/FuzzWah.h"
#include "dsp/effects/drive/Vinyl.h"
#include "dsp/effects/drive/VinylNoise.h"
#include "dsp/effects/pitch/TalkBox.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/Random.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::peak;
using DelayTest::Rig;

// What the audio thread may rely on for the lo-fi and character effects: steady and changing
// blocks, tempo changes and commands allocate nothing; no parameter extreme, loud (±1000) or bad
// sample makes the output anything but finite (a saturator's square law may make it large).
namespace
{
template <class Effect> struct LofiRealtime : testing::Test
{
    void SetUp() override { seedRandomForThisThread(1234); }
};

using Effects = testing::Types<Decimator, DigitalDistortion, FuzzWah, VinylNoise, Vinyl, TalkBox>;
TYPED_TEST_SUITE(LofiRealtime, Effects);

/** Eight blocks of input to draw from, made before any counting starts. */
const std::vector<float>& source()
{
    static const std::vector<float> samples = TestSupport::Dsp::noise(8 * 512, 11);
    return samples;
}

template <class Effect>
void busyBlock(Rig<Effect>& rig, std::vector<float>& left, std::vector<float>& right, int block)
{
    const int64_t count = rig.effect.getParameterCount(1);
    if (block % 3 == 0) rig.set(block % count, float((block * 7) % 11) / 10.0f);
    if (block % 5 == 0) rig.setTempo(90.0 + double(block % 7) * 10.0);
    if (block % 17 == 0) rig.effect.handleCommand(fourCharCode(block % 2 == 0 ? "Tnzz" : "redu"), 0, nullptr);
    if (block % 23 == 0) rig.effect.handleCommand(fourCharCode("PTCC"), 0, nullptr);
    rig.stream.info.advancePosition(int32_t(left.size()));
    // A fresh input every block: the effects work in place, and some (a resonant wah, a fuzz)
    // would otherwise feed their own gain back block after block.
    const float* from = source().data() + 512 * (block % 8);
    std::copy(from, from + 512, left.begin());
    std::copy(from, from + 512, right.begin());
    rig.run(left, right, (block / 13) % 3 == 2 ? vqDSP::flagInputSilent : 0);
}

TYPED_TEST(LofiRealtime, SteadyAndChangingBlocksAllocateNothing)
{
    Rig<TypeParam> rig(48000.0f, 512);
    rig.prepare();
    std::vector<float> left = TestSupport::Dsp::noise(512, 1), right = TestSupport::Dsp::noise(512, 2);
    for (int block = 0; block < 40; ++block)
        busyBlock(rig, left, right, block);
    const long before = TestSupport::allocationCount();
    for (int block = 0; block < 400; ++block)
        busyBlock(rig, left, right, block);
    rig.prepare(); // same rate: nothing is reallocated
    for (int block = 0; block < 40; ++block)
        busyBlock(rig, left, right, block);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
}

TYPED_TEST(LofiRealtime, EveryParameterExtremeAndLoudInputGiveFiniteOutput)
{
    struct Pattern
    {
        const char* name;
        float (*value)(int64_t index);
    };
    const Pattern patterns[] = {
        {"all 0", [](int64_t) { return 0.0f; }},
        {"all 1", [](int64_t) { return 1.0f; }},
        {"even 1", [](int64_t i) { return i % 2 == 0 ? 1.0f : 0.0f; }},
        {"odd 1", [](int64_t i) { return i % 2 == 1 ? 1.0f : 0.0f; }},
    };
    for (float level : {1.0f, 1000.0f})
        for (const Pattern& p : patterns)
        {
            SCOPED_TRACE(level);
            SCOPED_TRACE(p.name);
            Rig<TypeParam> rig(44100.0f, 512);
            for (int64_t i = 0; i < rig.effect.getParameterCount(1); ++i)
                rig.set(i, p.value(i));
            rig.prepare();
            const std::vector<float> loud = TestSupport::Dsp::noise(22050, 3, level);
            DelayTest::Stereo out = rig.render(loud, loud);
            EXPECT_TRUE(std::isfinite(peak(out.left)));
            EXPECT_TRUE(std::isfinite(peak(out.right)));
            for (int64_t i = 0; i < rig.effect.getParameterCount(1); ++i)
                rig.set(i, 1.0f - p.value(i));
            out = rig.render(loud, loud);
            EXPECT_TRUE(std::isfinite(peak(out.left)));
            EXPECT_TRUE(std::isfinite(peak(out.right)));
        }
}

TYPED_TEST(LofiRealtime, BadSamplesAndValuesStayOut)
{
    Rig<TypeParam> rig(44100.0f, 512);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int64_t i = 0; i < rig.effect.getParameterCount(1); ++i)
        rig.set(i, i % 2 == 0 ? nan : 7.0f);
    rig.prepare();
    std::vector<float> left = TestSupport::Dsp::noise(22050, 5), right = left;
    left[10] = nan;
    right[20] = std::numeric_limits<float>::infinity();
    const DelayTest::Stereo out = rig.render(left, right);
    EXPECT_TRUE(std::isfinite(peak(out.left)));
    EXPECT_TRUE(std::isfinite(peak(out.right)));
}
} // namespace

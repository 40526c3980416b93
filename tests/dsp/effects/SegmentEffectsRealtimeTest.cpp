// plume-libs: plume_allocation_counter
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/delays/FilterTapDelay.h"
#include "dsp/effects/delays/MultiTapDelay.h"
#include "dsp/effects/delays/TapeDelay.h"
#include "dsp/effects/reverbs/NonLinearReverb.h"
#include "dsp/effects/reverbs/SpringReverb.h"
#include "dsp/foundation/FourCharCode.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::peak;
using DelayTest::Rig;

// What the audio thread may rely on for the segment reverbs and tap delays: steady and changing
// blocks, tempo changes and commands allocate nothing; no parameter extreme, rate up to 768 kHz
// or bad sample makes the output anything but finite.
namespace
{
// Runs the same three typed tests over five reverbs and tap delays, with a fresh Rig for each
// scenario. One test counts allocations while busyBlock changes parameters, tempo, commands and
// the silence flag between blocks. The other two render noise under extreme or invalid settings
// and bound the output peak. The fixture holds no state, so nothing carries over between tests
// through it.
template <class Effect> struct SegmentRealtime : testing::Test
{
};

using Effects = testing::Types<NonLinearReverb, SpringReverb, FilterTapDelay, MultiTapDelay, TapeDelay>;
TYPED_TEST_SUITE(SegmentRealtime, Effects);

template <class Effect>
void busyBlock(Rig<Effect>& rig, std::vector<float>& left, std::vector<float>& right, int block)
{
    const int64_t count = rig.effect.getParameterCount(1);
    // The value steps through tenths from 0 to 1: block 3 gives 21 % 11 = 10, so 1.0, and block 6
    // gives 42 % 11 = 9, so 0.9.
    if (block % 3 == 0) rig.set(block % count, float((block * 7) % 11) / 10.0f);
    if (block % 5 == 0) rig.setTempo(90.0 + double(block % 7) * 10.0);
    if (block % 17 == 0) rig.effect.handleCommand(fourCharCode("Tnzz"), 0, nullptr);
    // Thirteen blocks in every 39 carry the silent flag, first 26 to 38, so the 40 warm-up blocks
    // already go into silence and out again. The buffers are not refilled here between calls.
    rig.run(left, right, (block / 13) % 3 == 2 ? vqDSP::flagInputSilent : 0);
}

TYPED_TEST(SegmentRealtime, SteadyAndChangingBlocksAllocateNothing)
{
    Rig<TypeParam> rig(48000.0f, 512);
    rig.prepare();
    std::vector<float> left = TestSupport::Dsp::noise(512, 1), right = TestSupport::Dsp::noise(512, 2);
    for (int block = 0; block < 40; ++block)
        busyBlock(rig, left, right, block);
    // Taken after the rig, the buffers and the warm-up, so whatever those allocate stays out of
    // the difference.
    const long before = TestSupport::allocationCount();
    for (int block = 0; block < 400; ++block)
        busyBlock(rig, left, right, block);
    rig.prepare(); // same rate: the lines are only cleared
    for (int block = 0; block < 40; ++block)
        busyBlock(rig, left, right, block);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
}

TYPED_TEST(SegmentRealtime, EveryParameterExtremeAndRateGivesFiniteOutput)
{
    struct Pattern
    {
        const char* name;
        float (*value)(int64_t index);
    };
    // The lambdas capture nothing, which lets them convert to the plain function pointer in
    // Pattern.
    const Pattern patterns[] = {
        {"all 0", [](int64_t) { return 0.0f; }},
        {"all 1", [](int64_t) { return 1.0f; }},
        {"even 1", [](int64_t i) { return i % 2 == 0 ? 1.0f : 0.0f; }},
        {"odd 1", [](int64_t i) { return i % 2 == 1 ? 1.0f : 0.0f; }},
    };
    for (float rate : {44100.0f, 768000.0f})
        for (const Pattern& p : patterns)
        {
            SCOPED_TRACE(rate);
            SCOPED_TRACE(p.name);
            Rig<TypeParam> rig(rate, 512);
            for (int64_t i = 0; i < rig.effect.getParameterCount(1); ++i)
                rig.set(i, p.value(i));
            rig.prepare();
            // Half a second at either rate: 22050 frames at 44.1 kHz, 384000 at 768 kHz.
            const size_t length = size_t(rate * 0.5f);
            const std::vector<float> loud = TestSupport::Dsp::noise(length, 3);
            DelayTest::Stereo out = rig.render(loud, loud);
            EXPECT_LT(peak(out.left), 1000.0);
            EXPECT_LT(peak(out.right), 1000.0);
            // Flips each parameter to the opposite extreme with no prepare in between, so the jump
            // meets lines still filled by the first render.
            for (int64_t i = 0; i < rig.effect.getParameterCount(1); ++i)
                rig.set(i, 1.0f - p.value(i));
            out = rig.render(loud, loud);
            EXPECT_LT(peak(out.left), 1000.0);
            EXPECT_LT(peak(out.right), 1000.0);
        }
}

TYPED_TEST(SegmentRealtime, BadSamplesAndValuesStayOut)
{
    Rig<TypeParam> rig(44100.0f, 512);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int64_t i = 0; i < rig.effect.getParameterCount(1); ++i)
        rig.set(i, i % 2 == 0 ? nan : 7.0f);
    rig.prepare();
    std::vector<float> left = TestSupport::Dsp::noise(44100, 5), right = left;
    left[10] = nan;
    right[20] = std::numeric_limits<float>::infinity();
    const DelayTest::Stereo out = rig.render(left, right);
    // Starts at frame 30, past the bad inputs at 10 and 20, so the check is on what lingers
    // afterwards.
    EXPECT_LT(peak(out.left, 30), 1000.0);
    EXPECT_LT(peak(out.right, 30), 1000.0);
}
} // namespace

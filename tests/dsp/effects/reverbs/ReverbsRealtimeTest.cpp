// plume-libs: plume_allocation_counter
// plume-sanitize: address
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/reverbs/DattorroReverb.h"
#include "dsp/effects/reverbs/DattorroReverbSimplified.h"
#include "dsp/effects/reverbs/EconomyReverb.h"
#include "dsp/effects/reverbs/ModReverb.h"
#include "dsp/effects/reverbs/StereoReverb.h"
#include "dsp/effects/reverbs/StereoReverbSimplified.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::peak;
using DelayTest::Rig;

// What the audio thread may rely on for the six reverbs: steady processing, parameter writes,
// rebuilds and fades allocate nothing, and no parameter extreme at any common rate makes the
// output anything but finite.
namespace
{
// An empty fixture: TYPED_TEST needs a class template to hang on, and each test reaches the reverb
// class through TypeParam.
template <class Effect> struct ReverbRealtime : testing::Test
{
};

using Reverbs = testing::Types<StereoReverb, StereoReverbSimplified, DattorroReverb, DattorroReverbSimplified,
                               ModReverb, EconomyReverb>;
// Runs both tests below once per listed type. A reverb added to the list is covered without
// further code, provided it works in Rig and offers getParameterCount.
TYPED_TEST_SUITE(ReverbRealtime, Reverbs);

// Stops at the first NaN or infinity. An empty vector counts as finite.
bool allFinite(const std::vector<float>& samples)
{
    for (float x : samples)
        if (!std::isfinite(x)) return false;
    return true;
}
} // namespace

// Runs the same block pattern twice, first to warm up and then between two readings of the
// allocation counter, so that memory taken on first use is not held against the steady state.
TYPED_TEST(ReverbRealtime, ProcessingAndChangingAllocateNothing)
{
    Rig<TypeParam> rig(48000.0f, 512);
    rig.prepare();
    std::vector<float> left = TestSupport::Dsp::noise(512, 1), right = TestSupport::Dsp::noise(512, 2);
    const int64_t count = rig.effect.getParameterCount(1);
    // Each seventh block first writes a parameter, with values in steps of 0.1 from 0 to 1: block
    // 7 writes index 7 % count with (35 % 11) / 10 = 0.2. Blocks 22 to 32 of each 33 are flagged
    // as silent input, which brings in the silent path as well. The buffers are processed in
    // place, so what one block leaves in them feeds the next.
    auto block = [&](int b) {
        if (b % 7 == 0) rig.set(b % count, float((b * 5) % 11) / 10.0f);
        rig.run(left, right, (b / 11) % 3 == 2 ? vqDSP::flagInputSilent : 0);
    };
    // Sixty blocks include nine parameter writes and reach the silent-flagged stretches at 22 to
    // 32 and 55 to 59.
    for (int b = 0; b < 60; ++b)
        block(b);
    // Read after the rig, the buffers and the warm-up, whose allocations are allowed.
    const long before = TestSupport::allocationCount();
    for (int b = 0; b < 600; ++b)
        block(b);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
}

TYPED_TEST(ReverbRealtime, EveryParameterExtremeGivesFiniteOutput)
{
    struct Pattern
    {
        const char* name;
        float (*value)(int64_t index);
    };
    // Lambdas without captures convert to the plain function pointer in Pattern. The alternating
    // patterns set neighbouring parameters to opposite ends, which all 0 and all 1 cannot do.
    const Pattern patterns[] = {
        {"all 0", [](int64_t) { return 0.0f; }},
        {"all 1", [](int64_t) { return 1.0f; }},
        {"even 1", [](int64_t i) { return i % 2 == 0 ? 1.0f : 0.0f; }},
        {"odd 1", [](int64_t i) { return i % 2 == 1 ? 1.0f : 0.0f; }},
    };
    // Sixteen combinations, each with a new rig, so a bad state left by one cannot spread to the
    // next.
    for (float rate : {4000.0f, 8000.0f, 44100.0f, 96000.0f})
        for (const Pattern& p : patterns)
        {
            SCOPED_TRACE(rate);
            SCOPED_TRACE(p.name);
            Rig<TypeParam> rig(rate, 512);
            const int64_t count = rig.effect.getParameterCount(1);
            for (int64_t i = 0; i < count; ++i)
                rig.set(i, p.value(i));
            rig.prepare();
            // One second of noise whatever the rate, since the frame count equals the rate.
            const std::vector<float> loud = TestSupport::Dsp::noise(size_t(rate), 3);
            DelayTest::Stereo out = rig.render(loud, loud);
            EXPECT_TRUE(allFinite(out.left) && allFinite(out.right));
            // Flips each parameter to its other end without preparing again, so the jump hits a
            // running effect: even 1 turns into odd 1 while the earlier sound is still stored.
            for (int64_t i = 0; i < count; ++i)
                rig.set(i, 1.0f - p.value(i));
            out = rig.render(loud, loud);
            EXPECT_TRUE(allFinite(out.left) && allFinite(out.right));
            // A second of silence follows, to catch a tail that grows out of range once the input
            // has stopped.
            out = rig.render(std::vector<float>(size_t(rate), 0.0f), std::vector<float>(size_t(rate), 0.0f));
            EXPECT_TRUE(allFinite(out.left) && allFinite(out.right));
        }
}

// plume-libs: plume_allocation_counter
// plume-sanitize: address
// What the audio thread may rely on for the pro delay and the five-tap surround delay: steady
// rendering with parameter writes, tempo changes and clear requests allocates nothing, and no
// parameter extreme, tempo or bad value makes the output anything but finite.
#include "tests/dsp/effects/DelayRig.h"
#include "tests/dsp/effects/SurroundRig.h"

#include "dsp/effects/delays/MultiTapSurround.h"
#include "dsp/effects/delays/ProDelay.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
/** Every sample of every channel finite and below a bound. */
bool finiteBelow(const SurroundTest::Six& s, double bound)
{
    for (const auto& c : s.ch)
    {
        const double p = DelayTest::peak(c);
        // A NaN peak compares false with any bound, so the negated test rejects it, where p >=
        // bound would let it pass.
        if (!(p < bound)) return false;
    }
    return true;
}
} // namespace

TEST(StudioDelaysRealtime, SteadyAndChangingRenderingAllocatesNothing)
{
    DelayTest::Rig<ProDelay> pro(48000.0f, 512);
    pro.prepare();
    SurroundTest::Rig<MultiTapSurround> surround(48000.0f, 512);
    // The buffers and pointer tables are built before the count starts, so the block lambda works
    // on memory that already exists and adds no allocations of its own through them.
    std::vector<float> left = TestSupport::Dsp::noise(512, 1), right = TestSupport::Dsp::noise(512, 2);
    const SurroundTest::Six five = SurroundTest::noiseSix(512, 3);
    SurroundTest::Six fiveOut(512);
    const float* fiveIn[6];
    float* fiveOuts[6];
    for (int c = 0; c < 6; ++c)
    {
        fiveIn[c] = five.ch[size_t(c)].data();
        fiveOuts[c] = fiveOut.ch[size_t(c)].data();
    }
    auto block = [&](int b)
    {
        if (b % 3 == 0)
        {
            // Values run from 0.0 to 1.0 in steps of 0.1. At b = 9 the pro delay's parameter 9
            // gets (63 % 11) / 10 = 0.8 and the surround delay's gets (45 % 11) / 10 = 0.1.
            pro.set(b % ProDelay::parameterCount, float((b * 7) % 11) / 10.0f);
            surround.effect->setParameter(b % MultiTapSurround::visibleParameters,
                                          float((b * 5) % 11) / 10.0f);
        }
        if (b % 5 == 0)
        {
            pro.setTempo(90.0 + double(b % 7) * 10.0);
            // The stream's tempo, between 90 and 150 bpm, is changed before the effect is told, so
            // the new value is already in place when tempoChanged runs.
            surround.stream.info.setTempo(90.0 + double(b % 7) * 10.0);
            surround.effect->tempoChanged(0x20, 0.0f);
        }
        if (b % 17 == 0) pro.effect.handleCommand(ProDelay::clearCommand, 0, nullptr);
        // Of every 39 blocks the last 13 are flagged silent, first blocks 26 to 38, then 65 to 77,
        // so going into and out of silence is counted too.
        pro.run(left, right, (b / 13) % 3 == 2 ? vqDSP::flagInputSilent : 0);
        int64_t flags = MultiTapSurround::surroundBits | ((b / 13) % 3 == 2 ? vqDSP::flagInputSilent : 0);
        surround.effect->process(fiveIn, fiveOuts, 512, &flags, 0);
    };
    // Sixty blocks run uncounted. They already reach each branch of the lambda, with clear
    // commands at 0, 17, 34 and 51 and a silent stretch from 26, so anything allocated once on
    // first use falls before the count.
    for (int b = 0; b < 60; ++b)
        block(b);
    const long before = TestSupport::allocationCount();
    for (int b = 0; b < 600; ++b)
        block(b);
    // Preparing again with the unchanged stream lies inside the counted stretch, so it must get by
    // with the memory already held.
    pro.prepare();
    surround.effect->prepare(surround.stream.get());
    for (int b = 0; b < 40; ++b)
        block(b);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
}

TEST(StudioDelaysRealtime, EveryParameterExtremeGivesFiniteOutput)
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
        {"out of range", [](int64_t i) { return i % 2 == 0 ? -3.0f : 7.0f; }},
        {"not a number", [](int64_t) { return std::numeric_limits<float>::quiet_NaN(); }},
    };
    for (float rate : {22050.0f, 48000.0f, 96000.0f})
        for (const Pattern& p : patterns)
        {
            SCOPED_TRACE(rate);
            SCOPED_TRACE(p.name);
            DelayTest::Rig<ProDelay> pro(rate, 256);
            for (int64_t i = 0; i < ProDelay::parameterCount; ++i)
                pro.set(i, p.value(i));
            pro.prepare();
            const std::vector<float> loud = TestSupport::Dsp::noise(size_t(rate), 3);
            DelayTest::Stereo out = pro.render(loud, loud);
            EXPECT_LT(DelayTest::peak(out.left), 1000.0);
            EXPECT_LT(DelayTest::peak(out.right), 1000.0);
            // The second pass mirrors each value with no new prepare in between: 0 and 1 swap, -3
            // becomes 4, 7 becomes -6, and NaN stays NaN.
            for (int64_t i = 0; i < ProDelay::parameterCount; ++i)
                pro.set(i, 1.0f - p.value(i));
            out = pro.render(loud, loud);
            EXPECT_LT(DelayTest::peak(out.left), 1000.0);
            EXPECT_LT(DelayTest::peak(out.right), 1000.0);

            std::vector<std::pair<int64_t, float>> settings;
            // The starting settings run up to totalParameters, while the mirrored pass further
            // down stops at visibleParameters.
            for (int64_t i = 0; i < MultiTapSurround::totalParameters; ++i)
                settings.emplace_back(i, p.value(i));
            SurroundTest::Rig<MultiTapSurround> surround(rate, 256, settings);
            int64_t flags = MultiTapSurround::surroundBits;
            const SurroundTest::Six in = SurroundTest::noiseSix(size_t(rate), 4, 1.0f);
            EXPECT_TRUE(finiteBelow(surround.process(in, flags), 1000.0));
            for (int64_t i = 0; i < MultiTapSurround::visibleParameters; ++i)
                surround.effect->setParameter(i, 1.0f - p.value(i));
            // process takes the word by reference and may change it, so the surround bits are set
            // again before the second render.
            flags = MultiTapSurround::surroundBits;
            EXPECT_TRUE(finiteBelow(surround.process(in, flags), 1000.0));
        }
}

TEST(StudioDelaysRealtime, SilentInputRunsOutTheTailAndReportsSilence)
{
    // Without feedback the echoes end soon after the input; then the four-second tail runs out.
    DelayTest::Rig<ProDelay> pro(48000.0f, 512);
    pro.set(ProDelay::feedback, 0.0f);
    pro.prepare();
    pro.render(TestSupport::Dsp::noise(4800, 1), TestSupport::Dsp::noise(4800, 2));
    // Six seconds of silence outlast the four-second tail with room to spare for the echoes.
    std::vector<float> l(48000 * 6, 0.0f), r = l;
    EXPECT_NE(pro.run(l, r, vqDSP::flagInputSilent) & vqDSP::flagOutputSilent, 0);

    SurroundTest::Rig<MultiTapSurround> surround(48000.0f, 512, {{MultiTapSurround::feedback, 0.0f}});
    surround.process(SurroundTest::noiseSix(4800, 3));
    const SurroundTest::Six quiet(512);
    // Declared outside the loop so that the word from the last block can be checked. The loop runs
    // 288000 / 512 = 562 whole blocks, just under six seconds.
    int64_t flags = 0;
    for (int b = 0; b < 6 * 48000 / 512; ++b)
    {
        // The same word carries the input flag in and the output flag out, so it is rewritten
        // before each block.
        flags = vqDSP::flagInputSilent;
        surround.process(quiet, flags);
    }
    EXPECT_NE(flags & vqDSP::flagOutputSilent, 0);
}

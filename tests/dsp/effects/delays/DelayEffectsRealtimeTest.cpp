// plume-libs: plume_allocation_counter
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/delays/Delay.h"
#include "dsp/effects/delays/DiffuserDelay.h"
#include "dsp/effects/delays/DiffusorDelayMKII.h"
#include "dsp/effects/delays/DynamicDelay.h"
#include "dsp/effects/delays/FinalDelay.h"
#include "dsp/effects/delays/PlenumDelay.h"
#include "tests/support/alloc/AllocationCounter.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::peak;
using DelayTest::Rig;

// What the audio thread may rely on for all six delays: steady and crossfading blocks, parameter
// writes, tempo changes, commands and MIDI allocate nothing; no parameter extreme, tempo or bad
// sample makes the output anything but finite.
namespace
{
// The fixture holds nothing: each test builds its own rig or effect from TypeParam, so no state
// passes from one effect to the next.
template <class Effect> struct DelayRealtime : testing::Test
{
};

using Delays = testing::Types<Delay, DynamicDelay, DiffuserDelay, DiffusorDelayMKII, FinalDelay, PlenumDelay>;
// Instantiates the typed tests below once per entry in the list, so an effect added there must
// offer the calls they make, such as handleCommand, handleMidiMessage and findParameter.
TYPED_TEST_SUITE(DelayRealtime, Delays);

/** One block of work as a host gives it: now and then a parameter write (a crossfade or a fade
    cycle follows), a tempo change, a command, a MIDI message or a silent input. */
template <class Effect>
void busyBlock(Rig<Effect>& rig, std::vector<float>& left, std::vector<float>& right, int block)
{
    // Taking the block number modulo the count keeps the written index in range whatever number of
    // parameters the effect has.
    const int64_t count = rig.effect.getParameterCount(1);
    // Values step through tenths from 0.0 to 1.0: block 3 writes 21 % 11 = 10, so 1.0, and block 6
    // writes 42 % 11 = 9, so 0.9.
    if (block % 3 == 0) rig.set(block % count, float((block * 7) % 11) / 10.0f);
    // Stays between 90 and 150 bpm; block 5 gives 140 and block 10 gives 120.
    if (block % 5 == 0) rig.setTempo(90.0 + double(block % 7) * 10.0);
    // Multiples of 17 alternate between even and odd, so both commands get their turn: block 17
    // sends 8 and block 34 sends 11.
    if (block % 17 == 0) rig.effect.handleCommand(block % 2 == 0 ? 11 : 8, 0, nullptr);
    if (block % 19 == 0)
    {
        // A control change on the first MIDI channel with controller 120, All Sound Off.
        const uint8_t allSoundOff[3] = {0xB0, 120, 0};
        rig.effect.handleMidiMessage(allSoundOff, 0);
    }
    // The silent flag comes in runs of 13 blocks out of 39, first for blocks 26 to 38, so the
    // effect has to enter, hold and leave the silent state.
    rig.run(left, right, (block / 13) % 3 == 2 ? vqDSP::flagInputSilent : 0);
}

TYPED_TEST(DelayRealtime, ProcessingChangingAndRepreparingAllocateNothing)
{
    // The rig and its buffers are built before the count is read, and 40 warm-up blocks reach each
    // branch of busyBlock at least twice, silent input included. Whatever is set up on first use
    // therefore falls outside the measurement.
    Rig<TypeParam> rig(48000.0f, 512);
    rig.prepare();
    std::vector<float> left = TestSupport::Dsp::noise(512, 1), right = TestSupport::Dsp::noise(512, 2);
    for (int block = 0; block < 40; ++block)
        busyBlock(rig, left, right, block);

    // Read after the warm-up; only the difference from this value matters, since building the rig
    // and the noise has already allocated.
    const long before = TestSupport::allocationCount();
    // 600 blocks of 512 frames are 6.4 seconds at 48 kHz, enough for the different periods in
    // busyBlock to meet in many combinations.
    for (int block = 0; block < 600; ++block)
        busyBlock(rig, left, right, block);
    rig.prepare(); // same rate: the line is only cleared
    for (int block = 0; block < 40; ++block)
        busyBlock(rig, left, right, block);
    EXPECT_EQ(TestSupport::allocationCount() - before, 0);
}

TYPED_TEST(DelayRealtime, EveryParameterExtremeGivesFiniteBoundedOutput)
{
    struct Pattern
    {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        float (*value)(int64_t index);
    };
    const Pattern patterns[] = {
        {"all 0", [](int64_t) { return 0.0f; }},
        {"all 1", [](int64_t) { return 1.0f; }},
        {"even 1", [](int64_t i) { return i % 2 == 0 ? 1.0f : 0.0f; }},
        {"odd 1", [](int64_t i) { return i % 2 == 1 ? 1.0f : 0.0f; }},
    };
    // Low rates put the top cut-offs above the Nyquist frequency.
    for (float rate : {22050.0f, 48000.0f, 96000.0f})
        for (const Pattern& p : patterns)
        {
            SCOPED_TRACE(rate);
            SCOPED_TRACE(p.name);
            Rig<TypeParam> rig(rate, 256);
            // The extremes are written before prepare, so the effect starts out with them instead
            // of moving there from its defaults.
            for (int64_t i = 0; i < rig.effect.getParameterCount(1); ++i)
                rig.set(i, p.value(i));
            rig.prepare();
            // As many frames as the rate, so one second of noise at each of the three rates.
            const std::vector<float> loud = TestSupport::Dsp::noise(size_t(rate), 3);
            DelayTest::Stereo out = rig.render(loud, loud);
            EXPECT_LT(peak(out.left), 20.0);
            EXPECT_LT(peak(out.right), 20.0);
            // Every parameter swept to the other end while the echoes ring.
            for (int64_t i = 0; i < rig.effect.getParameterCount(1); ++i)
                rig.set(i, 1.0f - p.value(i));
            out = rig.render(loud, loud);
            // A second of silent input follows the sweep, so the bounds below apply to what is
            // still ringing in the effect.
            out = rig.render(std::vector<float>(size_t(rate), 0.0f), std::vector<float>(size_t(rate), 0.0f));
            EXPECT_LT(peak(out.left), 20.0);
            EXPECT_LT(peak(out.right), 20.0);
        }
}

TYPED_TEST(DelayRealtime, UnusableTempoKeepsFiniteLengthsAndReturns)
{
    // The last two are finite and positive, so a check for just those properties lets them
    // through: at 1e-300 bpm a beat lasts 6e301 seconds, far beyond what a float or a frame count
    // can hold.
    const double tempos[] = {
        0.0,    -120.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        1e-300, 1e300};
    for (double bpm : tempos)
    {
        SCOPED_TRACE(bpm);
        // Prepared at that tempo, and told of it afterwards.
        Rig<TypeParam> rig(44100.0f, 512, bpm);
        rig.prepare();
        // Going through 120 bpm first gives the effect a usable tempo to fall back from, a
        // different case from being prepared with no good tempo at all.
        rig.setTempo(120.0);
        rig.setTempo(bpm);
        const int64_t sync = rig.effect.findParameter("Sync", 0);
        // A negative index means the effect has no parameter of that name, and the test then runs
        // with the settings it has.
        if (sync >= 0) rig.set(sync, 1.0f);
        const std::vector<float> in = TestSupport::Dsp::noise(44100, 4);
        const DelayTest::Stereo out = rig.render(in, in);
        EXPECT_LT(peak(out.left), 20.0);
        EXPECT_LT(peak(out.right), 20.0);
    }
}

TYPED_TEST(DelayRealtime, BadSamplesAndValuesNeverStickOrLeave)
{
    Rig<TypeParam> rig;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int64_t i = 0; i < rig.effect.getParameterCount(1); ++i)
    {
        // Even indices receive NaN and odd ones a value far above the 0 to 1 range.
        rig.set(i, i % 2 == 0 ? nan : 7.0f);
        const float stored = rig.effect.getParameter(i);
        // NaN fails both comparisons, so a stored NaN is caught here as well as a value out of
        // range.
        EXPECT_TRUE(stored >= 0.0f && stored <= 1.0f) << i;
    }
    rig.set(-1, 0.5f);
    rig.set(1000, 0.5f);
    rig.prepare();

    std::vector<float> left = TestSupport::Dsp::noise(4096, 3), right = TestSupport::Dsp::noise(4096, 4);
    left[10] = nan;
    left[20] = inf;
    right[30] = -inf;
    rig.run(left, right);
    // 200000 frames outlast a 4 second line at 44.1 or 48 kHz (176400 or 192000 frames), so a bad
    // sample kept in such a line would come round again within this render.
    const DelayTest::Stereo after =
        rig.render(TestSupport::Dsp::noise(200000, 5), TestSupport::Dsp::noise(200000, 6));
    EXPECT_LT(peak(after.left), 20.0);
    EXPECT_LT(peak(after.right), 20.0);
}

TYPED_TEST(DelayRealtime, UnpreparedOrMisusedEffectDoesNoHarm)
{
    TestSupport::Dsp::StubParent parent;
    // Built directly instead of through the rig, and prepare is not called at any point in this
    // test.
    TypeParam effect(&parent, nullptr);
    for (int64_t i = 0; i < effect.getParameterCount(1); ++i)
        effect.setParameter(i, 0.9f);
    effect.tempoChanged(0x20, 0.0f);
    std::vector<float> left(256, 0.5f), right(256, -0.5f);
    float* channels[2] = {left.data(), right.data()};
    int64_t flags = 0;
    // Input and output share the same buffers here. The calls that follow drop the flags, the
    // frame count and then the channels in turn; with null channels and 256 frames the effect has
    // to return before it touches a sample.
    effect.process(channels, channels, 256, &flags, 0);
    effect.process(channels, channels, 256, nullptr, 0);
    effect.process(channels, channels, 0, &flags, 0);
    effect.process(nullptr, nullptr, 256, &flags, 0);
    // Only finiteness is asked for, as the test sets no rule for what an unprepared effect puts
    // out.
    EXPECT_TRUE(std::isfinite(peak(left)));
    EXPECT_TRUE(std::isfinite(peak(right)));
    effect.handleMidiMessage(nullptr, 0);
}
} // namespace

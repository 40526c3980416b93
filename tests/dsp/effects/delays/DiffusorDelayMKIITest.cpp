/*
 * Plays impulses, noise and silence through a diffusing delay, then reads echo onsets, peaks and
 * parameter descriptors. OpenDiffusor sets parameters so that the wet path can be heard by itself,
 * but leaves prepare to the caller, so a test can still set pan or width first. The descriptor and
 * subnormal tests use a plain Rig, which keeps the default settings apart from what they set.
 * Onsets are exact frame numbers, so a change to rounding or to the shortest diffuser length shows
 * up here.
 */
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/delays/DiffusorDelayMKII.h"
#include "dsp/foundation/vqParameterType.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::firstAbove;
using DelayTest::peak;
using DelayTest::Rig;

namespace
{
/** Wet only, no feedback, no damping, no low cut to speak of. */
struct OpenDiffusor : Rig<DiffusorDelayMKII>
{
    OpenDiffusor(bool sync, float delay, float diffusion = 0.0f)
    {
        set(DiffusorDelayMKII::mix, 1.0f);
        set(DiffusorDelayMKII::fdbk, 0.0f);
        set(DiffusorDelayMKII::hiDamp, 1.0f);
        set(DiffusorDelayMKII::sync, sync ? 1.0f : 0.0f);
        set(DiffusorDelayMKII::delay, delay);
        set(DiffusorDelayMKII::diffusion, diffusion);
    }
};

TEST(DiffusorDelayMKII, TimesFollowDivisionsOrMillisecondsWithinOneSecond)
{
    struct Case
    {
        const char* name;
        bool sync;
        float delay;
        long onset; ///< the time less four one-frame diffusers
    };
    // At 44.1 kHz and 120 bpm a sixteenth lasts 5512.5 frames, so the dotted one lasts 8268.75,
    // cut to 8268. Unsynced, 7093 frames are about 160.8 ms, which the parameter text rounds to
    // 161. Each expected onset is 4 frames earlier because the four diffusers are one frame long
    // at Diffusion 0.
    const Case cases[] = {
        {"synced 4/4 at 120 bpm (2 s) plays 1 s", true, 1.0f, 44100 - 4},
        {"1000 ms fits", false, 1.0f, 44100 - 4},
        {"0.4 unsynced is 161 ms", false, 0.4f, 7093 - 4},
        {"0.4 synced is 1/16D", true, 0.4f, 8268 - 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OpenDiffusor rig(c.sync, c.delay);
        rig.prepare();
        const DelayTest::Stereo out = rig.impulse(44200);
        EXPECT_EQ(firstAbove(out.left, 0.01f), c.onset);
        EXPECT_EQ(firstAbove(out.right, 0.01f), c.onset);
    }
}

TEST(DiffusorDelayMKII, SyncKeepsTheValueAndSwitchesOnlyThisInstancesDescriptor)
{
    Rig<DiffusorDelayMKII> a, b;
    TestSupport::Dsp::ObserverLog log;
    a.effect.setObserver(new TestSupport::Dsp::RecordingObserver(log));
    a.prepare();
    b.prepare();
    ASSERT_TRUE(a.effect.isParameterDescriptorDynamic(DiffusorDelayMKII::delay));
    EXPECT_EQ(a.effect.getParameter(DiffusorDelayMKII::delay), 0.4f);

    a.set(DiffusorDelayMKII::sync, 0.0f);
    EXPECT_EQ(a.effect.getParameter(DiffusorDelayMKII::delay), 0.4f);
    // Types are compared by address, so millisecondsType and divisionType have to return the same
    // object at each call.
    const vqParameterDescriptor* mine = a.effect.getParameterDescriptor(DiffusorDelayMKII::delay);
    const vqParameterDescriptor* theirs = b.effect.getParameterDescriptor(DiffusorDelayMKII::delay);
    EXPECT_EQ(mine->type, DiffusorDelayMKII::millisecondsType());
    EXPECT_EQ(theirs->type, DiffusorDelayMKII::divisionType());
    EXPECT_STREQ(mine->id, "Delay");
    // The switch must change only what the instance hands out: the table shared by all instances
    // still names the division type.
    EXPECT_EQ(DiffusorDelayMKII::parameterTable()[DiffusorDelayMKII::delay].type,
              DiffusorDelayMKII::divisionType());

    char text[32];
    mine->type->valueWithUnitText(text, sizeof text, 0.4f);
    EXPECT_STREQ(text, "161 ms");
    theirs->type->valueToText(text, sizeof text, 0.4f);
    EXPECT_STREQ(text, "1/16D");

    bool told = false;
    // The log may hold other notices as well, so one descriptor notice for the Delay index
    // anywhere in it is enough.
    for (const auto& n : log.notifications)
        told = told || (n.kind == vqObserver::kindDescriptor && n.index == DiffusorDelayMKII::delay);
    EXPECT_TRUE(told);
}

TEST(DiffusorDelayMKII, PanSilencesTheFarWetSide)
{
    struct Case
    {
        float pan;
        bool leftSounds;
        bool rightSounds;
    };
    const Case cases[] = {{0.0f, true, false}, {0.5f, true, true}, {1.0f, false, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pan);
        OpenDiffusor rig(true, 0.4f, 0.4f);
        rig.set(DiffusorDelayMKII::pan, c.pan);
        rig.prepare();
        // The run ends at 8000 frames, before the 8268-frame division, so a side that sounds does
        // so through the diffusers' early path.
        const DelayTest::Stereo out = rig.impulse(8000);
        EXPECT_EQ(peak(out.left) > 0.01, c.leftSounds);
        EXPECT_EQ(peak(out.right) > 0.01, c.rightSounds);
        // A side counts as silent below 0.01, but the side panned away must be exactly 0: its gain
        // has to reach zero, not just a small value.
        if (!c.rightSounds)
        {
            EXPECT_EQ(peak(out.right), 0.0);
        }
        if (!c.leftSounds)
        {
            EXPECT_EQ(peak(out.left), 0.0);
        }
    }
}

TEST(DiffusorDelayMKII, WidthZeroGivesBothSidesTheMidSignal)
{
    // With Diffusion the taps differ by 2 · 0.36 · 40 ms; at full width each side has its own.
    OpenDiffusor wide(true, 0.4f, 0.6f);
    wide.prepare();
    const DelayTest::Stereo apart = wide.impulse(8000);
    EXPECT_NE(firstAbove(apart.left, 0.01f), firstAbove(apart.right, 0.01f));

    OpenDiffusor narrow(true, 0.4f, 0.6f);
    narrow.set(DiffusorDelayMKII::width, 0.0f);
    narrow.prepare();
    const DelayTest::Stereo mid = narrow.impulse(8000);
    // Both rigs differ only in width, so the wide run serves as the reference. Where it has 0.2 on
    // the left and 0 on the right, the narrow one must give 0.1 on both sides. The sides must
    // match exactly; 1e-6 allows for rounding in the mean.
    for (size_t i = 0; i < mid.left.size(); ++i)
    {
        ASSERT_EQ(mid.left[i], mid.right[i]) << i;
        ASSERT_NEAR(mid.left[i], 0.5f * (apart.left[i] + apart.right[i]), 1e-6f) << i;
    }
    // Two silent outputs would pass the loop above, so the signal must also be heard.
    EXPECT_GT(peak(mid.left), 0.01);
}
TEST(DiffusorDelayMKII, AnEmptiedLineLeavesNoSubnormalFilterState)
{
    // Echoes first; then, with the input silent, a change at every block keeps the taps
    // reading the freshly emptied part of the line: the low cut's memory decays toward zero and
    // must reach it rather than the (slow) subnormal range, which the wet output would show.
    Rig<DiffusorDelayMKII> rig(48000.0f, 512);
    rig.set(DiffusorDelayMKII::mix, 1.0f);
    rig.prepare();
    const std::vector<float> noise = TestSupport::Dsp::noise(51200, 9, 0.5f);
    rig.render(noise, noise);
    const std::vector<float> silence(512, 0.0f);
    long subnormal = 0;
    for (int block = 0; block < 600; ++block)
    {
        // The two values alternate so that every block brings a real change; the first is one too,
        // as the default is 0.4. The 600 blocks of 512 frames give the filter memory 6.4 s at 48
        // kHz to decay.
        rig.set(DiffusorDelayMKII::delay, block % 2 == 0 ? 0.5f : 0.4f);
        const DelayTest::Stereo out = rig.render(silence, silence);
        for (const std::vector<float>* side : {&out.left, &out.right})
            for (float v : *side)
                subnormal += std::fpclassify(v) == FP_SUBNORMAL;
    }
    // An exact 0.0 is not classed as subnormal, so a memory that has reached zero passes.
    EXPECT_EQ(subnormal, 0);
}
} // namespace

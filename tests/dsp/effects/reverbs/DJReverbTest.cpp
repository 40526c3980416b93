// The DJ reverb's parameters and modes: what Depth, Param1, On and Fader set in each mode, the
// deferred mode change, per-instance option lists, and the signal path's closed forms (dry path,
// chop gate, pump shape, Drop and Rise on the beat, Off in the tempo modes).
#include "tests/dsp/effects/reverbs/DJReverbRig.h"

#include "dsp/foundation/vqParameterType.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace Duzar::Ruzave;
using DJReverbTest::option;
using DJReverbTest::Rig;

namespace
{
constexpr float classicScale = 0.70794499f;

// Needs a descriptor with a type, since both are dereferenced. A missing or empty list comes back
// as "", so a comparison fails with readable text and options[0] is not touched.
const char* firstOption(const vqParameterDescriptor* d)
{
    int32_t count = 0;
    const char* const* options = d->type->getOptions(&count);
    return options != nullptr && count > 0 ? options[0] : "";
}
} // namespace

// Table-driven: each row gets a fresh rig, so no row inherits a target from the one before. No
// block is rendered, which means the targets must already be right when the setters return.
TEST(DJReverb, ModeTargetsFromDepthParam1OnAndFader)
{
    struct Case
    {
        const char* name;
        int mode;
        // The four inputs, as normalised values; the next line holds the four expected results, in
        // the order in which the table rows list them.
        float param1, depth, on, fader;
        float time, room, wet, dry;
    };
    // The rows work in pairs. The two "hinge" rows differ only in On: the wet target is the same
    // in both, while the dry target falls to 0.5 with On and stays at 1 without it. The two
    // chopped rows show the dry target falling quickly above half depth, 0.6 at depth 0.6 and 0 at
    // 0.75. The ducking rows show the Fader's role: at 1 the wet target is 0 and the dry target 1,
    // at 0.05 the dry target is 0 and the wet one is up.
    const Case cases[] = {
        {"classic1 p1", DJReverb::classic1, 1.0f, 0.0f, 0.0f, 1.0f, 0.9f, 0.35f, 0.0f, 1.0f},
        {"classic1 p0", DJReverb::classic1, 0.0f, 0.25f, 1.0f, 1.0f, 0.0f, 0.2f, 0.375f * classicScale, 1.0f},
        {"classic1 hinge on", DJReverb::classic1, 0.5f, 0.75f, 1.0f, 1.0f, 0.65f, 0.35f,
         0.775f * classicScale, 0.5f},
        {"classic1 hinge off", DJReverb::classic1, 0.5f, 0.75f, 0.0f, 1.0f, 0.65f, 0.35f,
         0.775f * classicScale, 1.0f},
        {"classic2 low", DJReverb::classic2, 0.3f, 0.25f, 1.0f, 1.0f, 0.375f, 0.3f, 0.375f * classicScale,
         1.0f},
        {"classic2 high", DJReverb::classic2, 0.3f, 0.75f, 1.0f, 1.0f, 0.725f, 0.3f, 0.53095877f, 0.5f},
        {"chopped 0.6", DJReverb::chopped, 0.5f, 0.6f, 1.0f, 1.0f, 0.5f, 0.5f, 1.06f, 0.6f},
        {"chopped 0.75", DJReverb::chopped, 0.5f, 0.75f, 1.0f, 1.0f, 0.5f, 0.5f, 1.15f, 0.0f},
        {"pumping 0.75", DJReverb::pumping, 0.5f, 0.75f, 1.0f, 1.0f, 0.5f, 0.5f, 0.95f, 0.0f},
        {"lfo 0.25", DJReverb::lfo, 0.5f, 0.25f, 1.0f, 1.0f, 0.5f, 0.5f, 0.75f, 1.0f},
        {"reverse 1", DJReverb::reverse, 0.5f, 1.0f, 1.0f, 1.0f, 0.2f, 0.2f, 0.8f, 0.0f},
        {"ducking above 5%", DJReverb::ducking, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.5f, 0.0f, 1.0f},
        {"ducking at 5%", DJReverb::ducking, 0.0f, 0.25f, 1.0f, 0.05f, 0.75f, 0.5f, 0.4f, 0.0f},
        {"ducking at 5% chopped", DJReverb::ducking, 1.0f, 0.75f, 1.0f, 0.05f, 0.875f, 0.5f, 1.3f, 0.0f},
        {"drop idle", DJReverb::drop, 0.5f, 0.75f, 0.0f, 1.0f, 0.7f, 0.7f, 0.0f, 1.0f},
        {"rise idle", DJReverb::rise, 0.5f, 0.75f, 0.0f, 1.0f, 0.7f, 1.0f, 0.0f, 1.0f},
        {"tr drop on", DJReverb::trDrop, 0.5f, 0.25f, 1.0f, 1.0f, 1.0f, 0.7f, 0.3f, 1.0f},
        {"tr drop on deep", DJReverb::trDrop, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f, 0.7f, 0.6f, 0.5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.setMode(c.mode);
        rig.prepare(); // the mode is in force at once
        rig.set(DJReverb::param1Parameter, c.param1);
        rig.set(DJReverb::depthParameter, c.depth);
        rig.set(DJReverb::faderParameter, c.fader);
        // Off in Drop and Rise re-initialises the core (defaults, room size not sent again): only On here.
        if (c.on > 0.0f) rig.set(DJReverb::onParameter, c.on);
        EXPECT_EQ(rig.effect.getMode(), c.mode);
        EXPECT_NEAR(rig.effect.getCoreTime(), c.time, 1e-6);
        // The room size is read at both ends, as the effect remembers it and as its core holds it,
        // so a value that was remembered but not passed on would show here.
        EXPECT_NEAR(rig.effect.getLastRoomSize(), c.room, 1e-6);
        EXPECT_NEAR(rig.effect.getCore().getRoomSize(), c.room, 1e-6);
        EXPECT_NEAR(rig.effect.getWetTarget(), c.wet, 1e-6);
        EXPECT_NEAR(rig.effect.getDryTarget(), c.dry, 1e-6);
    }
}

TEST(DJReverb, TempoModesSetTheEchoAndInputGate)
{
    Rig rig;
    rig.setMode(DJReverb::trDrop);
    rig.prepare();
    // isActive is read with no block in between: TR Drop starts at the On itself, whereas Drop,
    // further down, is only armed by it and starts at a beat.
    rig.set(DJReverb::onParameter, 1.0f);
    EXPECT_TRUE(rig.effect.isActive());
    EXPECT_FLOAT_EQ(rig.effect.getEchoFeedbackTarget(), 0.6f);
    EXPECT_FLOAT_EQ(rig.effect.getEchoLevelTarget(), 0.5f);
    // A beat is 48000 · 60 / 120 = 24000 samples.
    EXPECT_EQ(rig.effect.getEchoDelay(), 12000); // half a beat at 120 bpm
    // Off takes the echo's feedback target to 0, so what is in the echo dies away, while the input
    // gate's target must be open.
    rig.set(DJReverb::onParameter, 0.0f);
    EXPECT_FLOAT_EQ(rig.effect.getEchoFeedbackTarget(), 0.0f);
    EXPECT_FLOAT_EQ(rig.effect.getInputGateTarget(), 1.0f);
}

TEST(DJReverb, ModeChangeWhileOnSwitchesOnOffAndWaitsForTheNextBlock)
{
    TestSupport::Dsp::ObserverLog log;
    Rig rig;
    rig.prepare();
    rig.set(DJReverb::onParameter, 1.0f);
    ASSERT_TRUE(rig.effect.isActive());
    // Attached only after the first On, so the log holds just the notifications that follow from
    // the mode change.
    rig.effect.setObserver(new TestSupport::Dsp::RecordingObserver(log));

    rig.setMode(DJReverb::chopped);
    // The switch-off has to be announced as well as done, or a listener would go on showing On.
    // The loop accepts the notification anywhere in the log, because others may be recorded around
    // it.
    bool sawOff = false;
    for (const auto& n : log.notifications)
        sawOff |= n.kind == vqObserver::kindValue && n.index == DJReverb::onParameter && n.value == 0.0f;
    EXPECT_TRUE(sawOff);
    EXPECT_EQ(rig.effect.getParameter(DJReverb::onParameter), 0.0f);
    EXPECT_FALSE(rig.effect.isActive());
    // The old mode stays in force until a block is processed; only the requested mode has changed
    // so far.
    EXPECT_EQ(rig.effect.getMode(), DJReverb::classic1);
    // The option lists already follow the requested mode.
    EXPECT_STREQ(firstOption(rig.effect.getParameterDescriptor(DJReverb::param1Parameter)), "Chop Off");

    rig.set(DJReverb::onParameter, 1.0f); // refused while the change waits
    EXPECT_EQ(rig.effect.getParameter(DJReverb::onParameter), 0.0f);
    EXPECT_FALSE(rig.effect.isActive());

    // One block of the rig's default size, hence a single process call, is enough to bring the
    // waiting mode in. After it On is accepted again.
    rig.silence(512);
    EXPECT_EQ(rig.effect.getMode(), DJReverb::chopped);
    rig.set(DJReverb::onParameter, 1.0f);
    EXPECT_EQ(rig.effect.getParameter(DJReverb::onParameter), 1.0f);
    EXPECT_TRUE(rig.effect.isActive());
}

TEST(DJReverb, OptionListsFollowEachInstancesOwnMode)
{
    struct Case
    {
        int mode;
        const char* param1;
        const char* param2;
    };
    // The first option of each mode's Param1 and Param2 lists. classic2 is left out because its
    // Param1 has no list; it is checked at the end.
    const Case cases[] = {
        {DJReverb::classic1, "Dec 10%", "--"},        {DJReverb::chopped, "Chop Off", "--"},
        {DJReverb::pumping, "Rate 1/8", "Offs -1/2"}, {DJReverb::lfo, "0.5", "Pump 0"},
        {DJReverb::reverse, "Rate 1/4", "Del 0ms"},   {DJReverb::ducking, "Chop Off", "--"},
        {DJReverb::drop, "Time 1/8", "Pump Off"},     {DJReverb::rise, "Time 1/8", "Pump Off"},
        {DJReverb::trDrop, "Time 1/8", "Pump Off"},
    };
    // Created before the loop and left in its default mode, so that any state shared between
    // instances would have been overwritten by the loop's rigs when it is read again.
    Rig other;
    other.prepare();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        Rig rig;
        // No prepare and no block: the option lists depend on the requested mode alone.
        rig.setMode(c.mode);
        EXPECT_STREQ(firstOption(rig.effect.getParameterDescriptor(3)), c.param1);
        EXPECT_STREQ(firstOption(rig.effect.getParameterDescriptor(4)), c.param2);
        // Only the type is exchanged with the mode. The descriptor's index and id must stay the
        // same, since they identify the parameter.
        EXPECT_EQ(rig.effect.getParameterDescriptor(3)->index, 3);
        EXPECT_STREQ(rig.effect.getParameterDescriptor(3)->id, "Param1");
    }
    // Another instance keeps its own lists, and the shared table keeps its own types.
    EXPECT_STREQ(firstOption(other.effect.getParameterDescriptor(3)), "Dec 10%");
    // The shared table's first options occur in none of the rows above, so a per-instance list
    // written into the table could not go unnoticed.
    EXPECT_STREQ(firstOption(&DJReverb::parameterTable()[3]), "Time 1/32");
    EXPECT_STREQ(firstOption(&DJReverb::parameterTable()[4]), "HP 1");
    Rig classic2;
    classic2.setMode(DJReverb::classic2);
    // A mode without a list returns null, and the count may be left out by passing null.
    EXPECT_EQ(classic2.effect.getParameterDescriptor(3)->type->getOptions(nullptr), nullptr);
}

TEST(DJReverb, PumpOffStopsThePumpInTheTempoModes)
{
    for (int mode : {DJReverb::drop, DJReverb::rise, DJReverb::trDrop})
    {
        SCOPED_TRACE(mode);
        Rig rig;
        rig.setMode(mode);
        rig.prepare();
        rig.set(DJReverb::param2Parameter, option(0, 9)); // Pump Off
        // Param2 is set once before On and once after it. The second change must reach the pump at
        // once, without a new On and without a block.
        rig.set(DJReverb::onParameter, 1.0f);
        EXPECT_EQ(rig.effect.getPumpSwitch(), 0.0f);
        EXPECT_EQ(rig.effect.getPumpAmount(), 0.0f);
        EXPECT_EQ(rig.effect.getPumpPeriod(), 1.0f);
        rig.set(DJReverb::param2Parameter, option(3, 9)); // Pump 1/3
        EXPECT_EQ(rig.effect.getPumpSwitch(), 1.0f);
        EXPECT_EQ(rig.effect.getPumpAmount(), 1.0f);
        // The other values are compared exactly because they are whole numbers; a third has no
        // exact float, so it needs a tolerance.
        EXPECT_NEAR(rig.effect.getPumpPeriod(), 1.0f / 3.0f, 1e-6);
    }
}

TEST(DJReverb, StoredValuesOutsideTheRangeSelectTheEndOptions)
{
    Rig rig;
    rig.prepare();
    rig.set(DJReverb::modeParameter, -3.0f);
    // The requested mode is read because no block is rendered here, so a change of the mode in
    // force would still be waiting.
    EXPECT_EQ(rig.effect.getRequestedMode(), DJReverb::classic1);
    rig.set(DJReverb::modeParameter, 7.0f);
    EXPECT_EQ(rig.effect.getRequestedMode(), DJReverb::trDrop);
    // NaN passes through simple range comparisons, and converting it to an integer is undefined in
    // C++, so it needs its own handling. It comes after trDrop on purpose: classic1 then proves a
    // change and is not left over from before.
    rig.set(DJReverb::modeParameter, NAN);
    EXPECT_EQ(rig.effect.getRequestedMode(), DJReverb::classic1);
    // Here only the bounds matter, not which option is picked: a finite drop time and a chop
    // length within 0 … 1.
    for (float v : {-5.0f, 5.0f, NAN})
    {
        rig.set(DJReverb::param1Parameter, v);
        rig.set(DJReverb::param2Parameter, v);
        EXPECT_TRUE(std::isfinite(rig.effect.getDropTime()));
        EXPECT_GE(rig.effect.getChopLength(), 0.0f);
        EXPECT_LE(rig.effect.getChopLength(), 1.0f);
    }
}

// ---- signal path ------------------------------------------------------------------------------

TEST(DJReverb, ClassicWithOnOffAndDepthZeroIsTheInputTimesFaderSquared)
{
    Rig rig;
    // Set before prepare, so the gain is expected at its target from the first sample; a ramp from
    // another value would fail at i = 0.
    rig.set(DJReverb::faderParameter, 0.5f);
    rig.prepare();
    // Different noise per channel, so swapped or mixed channels would show.
    const auto inL = TestSupport::Dsp::noise(4096, 3), inR = TestSupport::Dsp::noise(4096, 4);
    const auto out = rig.render(inL, inR);
    for (size_t i = 0; i < inL.size(); ++i)
    {
        // Exact equality is fair: 0.5² = 0.25 is a power of two, so the product has no rounding
        // error at these levels.
        ASSERT_EQ(out.left[i], inL[i] * 0.25f) << i;
        ASSERT_EQ(out.right[i], inR[i] * 0.25f) << i;
    }
}

TEST(DJReverb, ChopGateIsOpenForTheFirst35AndLast15PercentOfEachPeriod)
{
    struct Case
    {
        double fraction;
        float target;
    };
    // The pairs 0.34 / 0.36 and 0.84 / 0.86 close in on the two edges, at 0.35 and 0.85, without
    // depending on rounding at the edge itself.
    const Case cases[] = {{0.0, 1}, {0.2, 1},  {0.34, 1}, {0.36, 0},
                          {0.6, 0}, {0.84, 0}, {0.86, 1}, {0.99, 1}};
    for (float length : {0.125f, 0.25f, 1.0f})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::to_string(length) + " " + std::to_string(c.fraction));
            // The position lies in the fourth period, so the wrap is tested too. With length 0.25
            // and fraction 0.36 it is 0.75 + 0.09 = 0.84, which is phase 0.36: closed.
            EXPECT_EQ(DJReverb::chopGateTarget(3.0 * length + c.fraction * length, length), c.target);
        }
    EXPECT_EQ(DJReverb::chopGateTarget(0.5, 0.0f), 1.0f); // Chop Off

    // In Chopped with "Chop Off" the gate never closes.
    Rig rig;
    rig.setMode(DJReverb::chopped);
    rig.prepare();
    rig.set(DJReverb::param1Parameter, option(0, 9));
    rig.set(DJReverb::onParameter, 1.0f);
    EXPECT_FALSE(rig.effect.isChopEnabled());
    rig.noise(4800);
    EXPECT_EQ(rig.effect.getGateTarget(), 1.0f);
}

TEST(DJReverb, PumpingShapeAtFullAndThreeQuarterDepth)
{
    // Seventeen points bound sixteen equal segments; the last point is there for the interpolation
    // at the end of the period.
    const float shape[17] = {1,     0,     0.02f, 0.04f, 0.06f, 0.09f, 0.13f, 0.2f, 0.29f,
                             0.46f, 0.57f, 0.64f, 0.8f,  0.9f,  0.95f, 1,     1};
    // Linear interpolation between the points, for phases from 0 up to but not including 1: at 1
    // the index i + 1 would run past the table. At phase 0.3, y = 4.8 lies between 0.06 and 0.09
    // and gives 0.06 · 0.2 + 0.09 · 0.8 = 0.084.
    const auto s = [&](double ph)
    {
        const double y = 16.0 * ph;
        const int i = int(y);
        return shape[i] * (1.0 - (y - i)) + shape[i + 1] * (y - i);
    };
    for (float depth : {1.0f, 0.75f})
    {
        SCOPED_TRACE(depth);
        Rig rig;
        rig.setMode(DJReverb::pumping);
        rig.prepare();
        rig.set(DJReverb::depthParameter, depth);
        rig.set(DJReverb::onParameter, 1.0f);
        // Amount, curvature and scale come from the effect, so the check covers both the mapping
        // from Depth and the curve itself.
        const float amount = rig.effect.getPumpAmount(), curve = rig.effect.getPumpCurvature(),
                    scale = rig.effect.getPumpDepthScale();
        EXPECT_TRUE(rig.effect.isPumpEnabled());
        for (double ph : {0.0, 1.0 / 16, 0.1, 0.3, 0.5, 0.77, 15.0 / 16})
        {
            // Full depth squares the shape, three-quarter depth leaves it as it is. At phase 0.3
            // that is 0.7 · 0.084² ≈ 0.0049 against 0.7 · 0.084 = 0.0588.
            const double expected = depth == 1.0f ? 0.7 * s(ph) * s(ph) : 0.7 * s(ph);
            EXPECT_NEAR(DJReverb::pumpTarget(float(ph), amount, curve, scale), expected, 1e-6) << ph;
        }
    }
    EXPECT_NEAR(DJReverb::pumpTarget(0.0f, 1, 1, 0.7f), 0.7f, 1e-7);
    EXPECT_NEAR(DJReverb::pumpTarget(1.0f / 16, 1, 1, 0.7f), 0.0f, 1e-7);
    // Before the song start the phase still runs 0 … 1 within each period.
    EXPECT_NEAR(DJReverb::periodPhase(-9.0 + 0.25, 1.0), 0.25, 1e-12);
    // −0.1 / 0.5 = −0.2 must wrap up to 0.8; cutting off the whole part would leave a negative
    // phase. The next line checks that an exact period boundary gives 0 and not 1.
    EXPECT_NEAR(DJReverb::periodPhase(-0.1, 0.5), 0.8, 1e-12);
    EXPECT_NEAR(DJReverb::periodPhase(-0.5, 0.5), 0.0, 1e-12);
}

namespace
{
/** A tempo mode at 120 bpm listening to noise for half a second, then On at 0.3 beats before
    the next beat: everything counts from the boundary at sample `toBoundary`. */
struct TempoModeRun
{
    // Short blocks by default, so that a change made once per block is seen within 64 samples of
    // its true place.
    explicit TempoModeRun(int mode, int32_t blockSize = 64) : rig(48000.0f, blockSize)
    {
        // Everything is set before prepare, so the mode is in force for the noise and does not
        // wait for a block.
        rig.setMode(mode);
        rig.set(DJReverb::param1Parameter, option(0, 8)); // Time 1/8: factor 0.12, f = 2880 samples
        rig.set(DJReverb::depthParameter, 0.25f);
        rig.prepare();
        rig.stream.info.position = 0.0;
        rig.noise(24000 + 7200, 5); // 1.3 beats: On comes 0.7 beats before the boundary at beat 2
        rig.set(DJReverb::onParameter, 1.0f);
    }
    Rig rig;
    // Beat 2 is at sample 48000 and 31200 have been played, which leaves 16800. The number holds
    // only for 48 kHz and 120 bpm.
    static constexpr size_t toBoundary = 16800;
};
} // namespace

TEST(DJReverb, DropWaitsForTheBeatThenSlowsToAQuarterAndFadesOut)
{
    TempoModeRun run(DJReverb::drop);
    Rig& rig = run.rig;
    EXPECT_TRUE(rig.effect.isArmed());
    // Until the boundary nothing changes: the dry signal alone, untouched.
    const auto inL = TestSupport::Dsp::noise(TempoModeRun::toBoundary - 64, 9);
    const auto out = rig.render(inL, inL);
    for (size_t i = 0; i < inL.size(); ++i)
        ASSERT_EQ(out.left[i], inL[i]) << i;
    // The render above stopped 64 samples short of the beat. The 128 samples that follow cross it
    // and end 64 samples after it.
    EXPECT_FALSE(rig.effect.isActive());
    rig.silence(128);
    EXPECT_TRUE(rig.effect.isActive());
    EXPECT_FALSE(rig.effect.isArmed());

    // About 2·f after the boundary the rate is a quarter.
    const double f = 2880.0;
    // 64 samples past the boundary have already been rendered, so they are taken off to land at
    // 2·f.
    rig.silence(size_t(2.0 * f) - 64);
    EXPECT_NEAR(rig.effect.getRate(), 0.25, 0.04);
    const auto tail = rig.silence(48000);
    EXPECT_GT(TestSupport::Dsp::peakOf(tail.left), 1e-3);

    // Then the tail fades out (0.1 per 2 s) and only the echo's decay is left.
    size_t seconds = 0;
    // The limit turns a tail that never ends into a failed test instead of a hang.
    while (!rig.effect.isEnded() && seconds < 20)
    {
        rig.silence(48000);
        ++seconds;
    }
    EXPECT_TRUE(rig.effect.isEnded());
    EXPECT_GE(seconds, 5u);
    // The echo repeats every 2.5 s here (no tempo notice before prepare: the delay reads the
    // oldest sample) and loses 0.6 each time.
    const auto first = rig.silence(120000);
    const auto second = rig.silence(120000);
    const auto third = rig.silence(120000);
    // Each window is 120000 samples, one 2.5 s echo period, so neighbouring windows hold
    // successive repeats. The bound of 0.65 leaves a little room above the 0.6 loss.
    EXPECT_LT(TestSupport::Dsp::peakOf(second.left), 0.65 * TestSupport::Dsp::peakOf(first.left));
    EXPECT_LT(TestSupport::Dsp::peakOf(third.left), 0.65 * TestSupport::Dsp::peakOf(second.left));
}

TEST(DJReverb, RisePlaysItsRecordingOnceFastThenIsSilentUntilOff)
{
    TempoModeRun run(DJReverb::rise);
    Rig& rig = run.rig;
    rig.silence(TempoModeRun::toBoundary + 64);
    ASSERT_TRUE(rig.effect.isActive());
    // Counted from 64 samples after the boundary and in steps of 64, both of which the tolerance
    // of 600 below takes in.
    size_t samples = 0;
    while (!rig.effect.isPlayingBack() && samples < 48000 * 4)
    {
        rig.silence(64);
        samples += 64;
    }
    ASSERT_TRUE(rig.effect.isPlayingBack());
    EXPECT_GT(rig.effect.getRate(), 4.0f);
    // The rate passes 4 about 2·f after the boundary, as the drop reaches a quarter.
    EXPECT_NEAR(double(samples), 2.0 * 2880.0, 600.0);
    const int64_t recorded = rig.effect.getRecordedLength();
    EXPECT_GT(recorded, 0);
    // Twice speed: the recording is through after half its length.
    rig.silence(size_t(recorded / 2 + 64));
    // Six seconds, so that what remains after five can be held against the first half second. The
    // small constant in that comparison lets complete silence pass as well.
    const auto after = rig.silence(48000 * 6);
    EXPECT_TRUE(rig.effect.isEnded());
    EXPECT_TRUE(TestSupport::Dsp::allFinite(after.left));
    // Only the echo's decay: falling by 0.6 every half beat.
    EXPECT_LT(TestSupport::Dsp::peakOf(after.left, 48000 * 5),
              0.05 * TestSupport::Dsp::peakOf(after.left, 0, 24000) + 1e-7);
}

TEST(DJReverb, OffCutsTheTailInDropAndRiseButTRDropRings)
{
    struct Case
    {
        int mode;
        bool cut;
    };
    for (const Case c :
         {Case{DJReverb::drop, true}, Case{DJReverb::rise, true}, Case{DJReverb::trDrop, false}})
    {
        SCOPED_TRACE(c.mode);
        TempoModeRun run(c.mode, 512);
        Rig& rig = run.rig;
        // Silence since On, but the noise played before it has filled the reverb; without that
        // noise the lines could be 0 in each mode and the test would show nothing.
        rig.silence(TempoModeRun::toBoundary + 2048);
        ASSERT_TRUE(rig.effect.isActive());
        rig.set(DJReverb::onParameter, 0.0f);
        EXPECT_FALSE(rig.effect.isActive());
        // No block is rendered after Off, so lines at exactly 0 were cleared and did not decay.
        // For TR Drop the comparison demands the opposite: at least one line must still carry
        // signal.
        bool silentCore = true;
        for (int k = 0; k < 4; ++k)
            silentCore &= rig.effect.getCore().getLineOutput(k) == 0.0f;
        EXPECT_EQ(silentCore, c.cut);
    }
}

// ---- extremes ---------------------------------------------------------------------------------

namespace
{
bool finite(const DJReverbTest::Stereo& s)
{
    return TestSupport::Dsp::allFinite(s.left) && TestSupport::Dsp::allFinite(s.right);
}
} // namespace

TEST(DJReverb, EveryModeStaysFiniteAtParameterExtremes)
{
    // The 0.05 fader row is there for Ducking, whose wet signal the first test finds at that
    // setting but not at 1.
    const float settings[][5] = {
        // depth, param1, param2, lphp, fader
        {0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
        {1.0f, 0.0f, 1.0f, 0.0f, 0.05f},
        {0.5f, 1.0f, 0.0f, 0.5f, 1.0f},
    };
    for (float rate : {44100.0f, 96000.0f})
        for (int mode = 0; mode < DJReverb::modeCount; ++mode)
            for (const auto& s : settings)
            {
                SCOPED_TRACE(std::to_string(rate) + " mode " + std::to_string(mode) + " depth " +
                             std::to_string(s[0]) + " p1 " + std::to_string(s[1]));
                Rig rig(rate, 512);
                rig.setMode(mode);
                rig.set(DJReverb::depthParameter, s[0]);
                rig.set(DJReverb::param1Parameter, s[1]);
                rig.set(DJReverb::param2Parameter, s[2]);
                rig.set(DJReverb::lphpParameter, s[3]);
                rig.set(DJReverb::faderParameter, s[4]);
                rig.prepare();
                // Starts between beats, so that On does not fall on a boundary.
                rig.stream.info.position = 0.6;
                ASSERT_TRUE(finite(rig.noise(size_t(rate * 0.5f), 1, 1.0f)));
                rig.set(DJReverb::onParameter, 1.0f);
                // Two seconds are four beats at 120 bpm, enough for the modes that wait for a beat
                // to start inside this render.
                ASSERT_TRUE(finite(rig.noise(size_t(rate * 2.0f), 2, 1.0f)));
                rig.set(DJReverb::onParameter, 0.0f);
                ASSERT_TRUE(finite(rig.noise(size_t(rate * 0.25f), 3, 1.0f)));
                // On a second time, over whatever state the first run left behind, and then with
                // silence, so that the tail is tested alone.
                rig.set(DJReverb::onParameter, 1.0f);
                ASSERT_TRUE(finite(rig.silence(size_t(rate * 1.0f))));
            }
}

TEST(DJReverb, MissingOrOddTempoFallsBackAndBlocksLongerThanPromisedStillRender)
{
    // Zero, negative, not a number, and so fast that a beat lasts 48000 · 60 / 1e9 = 0.00288
    // samples.
    for (double tempo : {0.0, -10.0, double(NAN), 1e9})
    {
        SCOPED_TRACE(tempo);
        Rig rig(48000.0f, 256, 120.0);
        rig.stream.info.tempo = tempo;
        // The derived fields are kept in step with the tempo by hand. NaN fails the comparison and
        // gets 0, as do the zero and negative tempos.
        rig.stream.info.samplesPerBeat = tempo > 0.0 ? 48000.0 * 60.0 / tempo : 0.0;
        rig.stream.info.beatsPerSample = tempo > 0.0 ? tempo / 60.0 / 48000.0 : 0.0;
        rig.setMode(DJReverb::rise);
        rig.set(DJReverb::param1Parameter, 0.0f);
        rig.prepare();
        EXPECT_GT(rig.effect.getSamplesPerBeat(), 0.0f);
        EXPECT_TRUE(std::isfinite(rig.effect.getSamplesPerBeat()));
        rig.set(DJReverb::onParameter, 1.0f);
        // 1024-frame blocks through a 256-frame stream: rendered in pieces.
        std::vector<float> l = TestSupport::Dsp::noise(1024, 1), r = l;
        for (int b = 0; b < 200; ++b)
        {
            float* ch[2] = {l.data(), r.data()};
            // In place and over and over: each output is the next input, so growth would build up
            // over the 200 passes. The flag word is null here, which process has to accept.
            rig.effect.process(ch, ch, 1024, nullptr, 0);
            // The position jumps by an amount unrelated to the block length, as after a seek.
            rig.stream.info.position += 0.37;
            ASSERT_TRUE(TestSupport::Dsp::allFinite(l)) << b;
        }
    }
}

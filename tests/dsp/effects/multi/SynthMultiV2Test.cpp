// plume-sanitize: address
// The second multi-effect: its table against the first one's, the four-band tone EQ, the user
// make-up, the stored-only slots, its properties and its handling of the silence bits.
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/eq/FourBandEQ.h"
#include "dsp/effects/eq/ProfiledEQ.h"
#include "dsp/effects/multi/SynthMulti.h"
#include "dsp/effects/multi/SynthMultiV2.h"
#include "tests/dsp/effects/multi/SynthMultiTestKit.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::option;
using DelayTest::Rig;
using SynthMultiTest::childValue;
using SynthMultiTest::property;
using SynthMultiTest::shownOf;

// Checks the static tables first, which need no instance, then builds an effect for the counts and
// the lookup by id. The two tables order their rows differently, so rows are paired through the
// layout and not by position.
TEST(SynthMultiV2Table, RowsMatchTheFirstVersionByIdWithTheirOwnDefaults)
{
    const vqParameterDescriptor* first = SynthMulti::parameterTable();
    const vqParameterDescriptor* second = SynthMultiV2::parameterTable();
    const SynthMultiBase::Layout& firstLayout = SynthMulti::layoutOfVersion();
    // Every row of the first version is the row of the same id in the second, and both versions
    // drive the same control with it.
    for (int64_t row = 0; row < SynthMulti::parameterCount; ++row)
    {
        SCOPED_TRACE(first[row].id);
        // A control number doubles as the row index in the second table: the row found there must
        // carry the same id, and its own index field must equal its position.
        const int64_t control = firstLayout.controlOfRow[row];
        EXPECT_STREQ(second[control].id, first[row].id);
        EXPECT_EQ(second[control].index, control);
        // The two layout arrays must be inverses of each other; a row mapped to a control that
        // maps back to another row would fail here.
        EXPECT_EQ(firstLayout.rowOfControl[control], row);
    }

    struct Row
    {
        int64_t index;
        const char* id;
        const char* name;
        float value;
    };
    // A sample of rows pinned by id, display name and default. Defaults are normalised, so 0.5 is
    // the middle of a range and not a value in its unit.
    const Row rows[] = {
        {SynthMultiV2::pitchOn, "PitchOn", "Pitch On", 0.0f},
        {SynthMultiV2::delOn, "DelOn", "Delay On", 0.0f},
        {SynthMultiV2::fdbkSetup, "FdbkSetup", "FdbkSetup", 0.0f},
        {SynthMultiV2::revOn, "RevOn", "Reverb On", 0.0f},
        {SynthMultiV2::envFdbkOn, "EnvFdbkOn", "Env Fdbk On", 0.0f},
        {SynthMultiV2::wetEQOn, "WetEQOn", "Del/Rev EQ On", 0.0f},
        {SynthMultiV2::compOn, "CompOn", "Comp On", 0.0f},
        {SynthMultiV2::compDepth, "CompDepth", "Comp Depth", 0.5f},
        {SynthMultiV2::compMakeUp, "CompMakeUp", "Comp Make-Up", 0.5f},
        {SynthMultiV2::compRouting, "CompRouting", "Comp Routing", 0.0f},
        {SynthMultiV2::eqHiMidQ, "EQHiMidQ", "High Mid Q", 0.5f},
        {SynthMultiV2::eqLowCut, "EQLowCut", "Low Cut", 0.0f},
        {SynthMultiV2::eqHighCut, "EQHighCut", "High Cut", 1.0f},
        {SynthMultiV2::outLimit, "OutLimit", "Out Limiter", 1.0f},
        {SynthMultiV2::ott01, "OTT01", "-", 0.0f},
        {SynthMultiV2::ott02, "OTT02", "-", 1.0f},
        {SynthMultiV2::ott10, "OTT10", "-", 0.5f},
        {SynthMultiV2::fdbkHP, "FdbkHP", "Fdbk HP", 0.0f},
        {SynthMultiV2::fdbkComp, "FdbkComp", "Fdbk Limit", 0.0f},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.id);
        EXPECT_STREQ(second[r.index].id, r.id);
        EXPECT_STREQ(second[r.index].name, r.name);
        EXPECT_EQ(second[r.index].defaultValue, r.value);
    }

    // Declared before the effect, which holds a pointer to it, so that it is destroyed after the
    // effect.
    TestSupport::Dsp::StubParent parent;
    SynthMultiV2 effect(&parent, nullptr);
    EXPECT_EQ(effect.getParameterCount(0), 88);
    EXPECT_EQ(effect.getParameterCount(1), 96);
    // Index 95 is the last of the 96 rows counted with argument 1, and lies beyond the 88 counted
    // with argument 0.
    EXPECT_EQ(effect.findParameter("FdbkComp", 0), 95);
}

// Compares one effect left in its default mode with one whose mode is changed, so the same row can
// be read in both states.
TEST(SynthMultiV2Descriptors, TheManualBandsFollowTheEQMode)
{
    TestSupport::Dsp::StubParent parent;
    SynthMultiV2 manual(&parent, nullptr);
    SynthMultiV2 profiled(&parent, nullptr);
    profiled.setParameter(SynthMultiV2::eqMode, option(3, 32));
    // The loop relies on the manual band rows being consecutive, from the low gain to the high
    // cut.
    for (int64_t index = SynthMultiV2::eqLowGain; index <= SynthMultiV2::eqHighCut; ++index)
    {
        SCOPED_TRACE(index);
        EXPECT_TRUE(manual.isParameterDescriptorDynamic(index));
        // textOf joins number and unit with a bar, so this is a dash with an empty unit.
        EXPECT_EQ(shownOf(profiled, index), "-|");
        EXPECT_NE(shownOf(manual, index), "-|");
    }
    EXPECT_EQ(shownOf(manual, SynthMultiV2::eqHiMidQ), "0.95|");
    EXPECT_EQ(shownOf(manual, SynthMultiV2::eqHiMidGain), "0.0|dB");
    // The ends of the range are 10 and 1000; each tolerance is one ten-thousandth of its value.
    EXPECT_NEAR(manual.getParameterDescriptor(SynthMultiV2::eqLowCut)->type->normalisedToValue(0.0f), 10.0f,
                1e-3f);
    EXPECT_NEAR(manual.getParameterDescriptor(SynthMultiV2::eqLowCut)->type->normalisedToValue(1.0f), 1000.0f,
                0.1f);

    struct Swap
    {
        int64_t index;
        bool swaps;
    };
    // Raw row indices, with rows that must not swap among them, so that reporting every row as
    // dynamic would fail as well.
    const Swap swaps[] = {{9, true},   {10, true},  {12, false}, {28, true},  {29, true},
                          {55, false}, {62, false}, {75, false}, {82, false}, {95, false}};
    for (const Swap& s : swaps)
    {
        SCOPED_TRACE(s.index);
        EXPECT_EQ(manual.isParameterDescriptorDynamic(s.index), s.swaps);
    }
    manual.setParameter(SynthMultiV2::mod1Mode, option(2, 4));
    EXPECT_EQ(shownOf(manual, SynthMultiV2::mod1Drift), "-|");
}

TEST(SynthMultiV2Sections, TheFourBandEQTakesTheManualBands)
{
    Rig<SynthMultiV2> rig(44100.0f, 256);
    rig.prepare();
    SynthMultiV2& fx = rig.effect;
    const int32_t eq = SynthMultiBase::holderManualEQ;

    struct Band
    {
        int64_t row;
        int64_t band;
        float x;
    };
    // Each row gets a different value, so two bands wired to each other's controls would show. The
    // high mid gain of 0.75 arrives unscaled here and stays stored for the depth checks below.
    const Band bands[] = {
        {SynthMultiV2::eqLowFreq, FourBandEQ::lowFreq, 0.1f},
        {SynthMultiV2::eqMidFreq, FourBandEQ::midFreq, 0.2f},
        {SynthMultiV2::eqMidQ, FourBandEQ::midQ, 0.3f},
        {SynthMultiV2::eqHiMidFreq, FourBandEQ::hiMidFreq, 0.4f},
        {SynthMultiV2::eqHiMidQ, FourBandEQ::hiMidQ, 0.6f},
        {SynthMultiV2::eqHighFreq, FourBandEQ::highFreq, 0.7f},
        {SynthMultiV2::eqLowCut, FourBandEQ::lowCut, 0.8f},
        {SynthMultiV2::eqHighCut, FourBandEQ::highCut, 0.9f},
        {SynthMultiV2::eqHiMidGain, FourBandEQ::hiMidGain, 0.75f},
    };
    for (const Band& b : bands)
    {
        SCOPED_TRACE(b.row);
        fx.setParameter(b.row, b.x);
        EXPECT_FLOAT_EQ(childValue(fx, eq, b.band), b.x);
    }

    fx.setParameter(SynthMultiV2::eqLowGain, 1.0f);
    fx.setParameter(SynthMultiV2::eqMidGain, 0.0f);
    fx.setParameter(SynthMultiV2::eqHighGain, 0.8f);
    // Depth scales each gain's distance from the flat middle 0.5. At zero depth even the extreme
    // gains 1.0 and 0.0 must reach the child as exactly 0.5.
    fx.setParameter(SynthMultiV2::eqDepth, 0.0f);
    for (int64_t gain :
         {FourBandEQ::lowGain, FourBandEQ::midGain, FourBandEQ::hiMidGain, FourBandEQ::highGain})
        EXPECT_EQ(childValue(fx, eq, gain), 0.5f) << gain;
    // Changing the depth alone must send the gains again, worked out from the stored rows and not
    // from the flattened child values: 0.5 + (0.75 − 0.5) · 0.5 = 0.625.
    fx.setParameter(SynthMultiV2::eqDepth, 0.5f);
    EXPECT_FLOAT_EQ(childValue(fx, eq, FourBandEQ::hiMidGain), 0.625f);

    fx.setParameter(SynthMultiV2::eqOn, 1.0f);
    EXPECT_TRUE(fx.getHolder(eq).targetOn);
    fx.setParameter(SynthMultiV2::eqMode, 1.0f);
    // The tolerance is tight enough to tell this value from a plain 1.0, which lies 2e-6 away.
    EXPECT_NEAR(childValue(fx, SynthMultiBase::holderProfiledEQ, ProfiledEQ::profileParameter), 0.999998f,
                1e-6f);
    // The mode picks which EQ runs: the manual one, on a moment ago, must give way to the profiled
    // one without eqOn being written again.
    EXPECT_FALSE(fx.getHolder(eq).targetOn);
    EXPECT_TRUE(fx.getHolder(SynthMultiBase::holderProfiledEQ).targetOn);

    fx.setParameter(SynthMultiV2::feedback, 0.6f);
    // Choosing a setup writes eight consecutive rows starting at fdbkHP, which are read back
    // through the effect's own parameters.
    fx.setParameter(SynthMultiV2::fdbkSetup, option(18, 24));
    const float expected[8] = {0.35f, 0.9f, 0.8f, 0.5f, 0.8f, 0.5f, 0.6f, 0.88f};
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(fx.getParameter(SynthMultiV2::fdbkHP + i), expected[i]) << i;
    // The product is 0.63, so the target is not simply the 0.6 written to the feedback row.
    EXPECT_FLOAT_EQ(fx.getFeedbackTarget(), 0.7f * 1.5f * 0.6f);
}

TEST(SynthMultiV2Sections, UserMakeUpCountsOnlyWhileTheCompressorIsOn)
{
    Rig<SynthMultiV2> rig(44100.0f, 256);
    rig.prepare();
    SynthMultiV2& fx = rig.effect;
    fx.setParameter(SynthMultiV2::compMakeUp, 1.0f);
    EXPECT_EQ(fx.getMakeUpTarget(), 1.0f) << "+15 dB is not heard with the compressor off";

    // The make-up stored while the compressor was off must take effect now, without being set
    // again.
    fx.setParameter(SynthMultiV2::compOn, 1.0f);
    // Depth 50 % on the mix: −30 dB in, the automatic make-up of the 8 dB knee.
    const double k = std::pow(10.0, (-30.0 + 8.0) / 20.0);
    // With k = 10^(−22/20) ≈ 0.0794, (1 − k)² ≈ 0.8474 and the gain is 1 / 0.1526 ≈ 6.555, about
    // 16.3 dB.
    const double automatic = 1.0 / (1.0 - (1.0 - k) * (1.0 - k));
    EXPECT_NEAR(fx.getAutomaticMakeUp(), automatic, automatic * 1e-5);
    // Dividing by the automatic part isolates the user's share, +15 dB at the top of the range.
    EXPECT_NEAR(fx.getMakeUpTarget() / fx.getAutomaticMakeUp(), std::pow(10.0, 15.0 / 20.0), 1e-4);
    EXPECT_NEAR(fx.getMakeUpTarget() / fx.getAutomaticMakeUp(), 5.62, 0.01);

    fx.setParameter(SynthMultiV2::compMakeUp, 0.0f);
    // The bottom of the range is −15 dB, so the target falls to about 6.555 · 0.178 ≈ 1.17.
    EXPECT_NEAR(fx.getMakeUpTarget(), automatic * std::pow(10.0, -15.0 / 20.0), automatic * 1e-5);
    fx.setParameter(SynthMultiV2::compOn, 0.0f);
    EXPECT_EQ(fx.getMakeUpTarget(), 1.0f);
}

TEST(SynthMultiV2Sections, TheStoredOnlySlotsChangeNoSample)
{
    const std::vector<float> left = TestSupport::Dsp::noise(8192, 41, 0.3f);
    const std::vector<float> right = TestSupport::Dsp::noise(8192, 42, 0.3f);
    // Each call builds its own rig, so the slot value is the one thing that differs between two
    // renders.
    const auto render = [&](float ott)
    {
        Rig<SynthMultiV2> rig(48000.0f, 512);
        // The sections are switched on so that a slot wrongly wired to one of them would have
        // sound to change.
        for (int64_t on :
             {SynthMultiV2::delOn, SynthMultiV2::revOn, SynthMultiV2::compOn, SynthMultiV2::eqOn})
            rig.set(on, 1.0f);
        for (int64_t slot = SynthMultiV2::ott01; slot <= SynthMultiV2::ott10; ++slot)
            rig.set(slot, ott);
        rig.prepare();
        std::vector<float> l = left, r = right;
        rig.run(l, r);
        // Moves one slot between the runs, from 0 to 1 or from 0.9 to 0.1, to cover a change after
        // prepare() too.
        rig.set(SynthMultiV2::ott05, 1.0f - ott);
        std::vector<float> l2 = left, r2 = right;
        rig.run(l2, r2);
        l.insert(l.end(), l2.begin(), l2.end());
        r.insert(r.end(), r2.begin(), r2.end());
        return DelayTest::Stereo{l, r};
    };
    const DelayTest::Stereo a = render(0.0f), b = render(0.9f);
    // Compared sample by sample without tolerance: a stored-only slot may not cause even a
    // rounding difference.
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    // Two silent renders would also be equal, so this proves that there was a signal to compare.
    EXPECT_GT(DelayTest::peak(a.left), 1e-3);
}

TEST(SynthMultiV2, PropertiesAnswerTheEnvelopeAndTheTrigger)
{
    Rig<SynthMultiV2> rig(48000.0f, 512);
    rig.prepare();
    // A steady level L gives the envelope 3 L once held and smoothed.
    std::vector<float> l(48000, 0.5f), r(48000, 0.5f);
    rig.run(l, r);
    EXPECT_NEAR(property(rig.effect, "omtl"), 1.5f, 1e-3f);
    EXPECT_NEAR(property(rig.effect, "omtl"), 1.5f, 1e-3f) << "no peak to halve";
    EXPECT_EQ(property(rig.effect, "omtr"), 0.0f);
    EXPECT_EQ(property(rig.effect, SynthMultiV2::triggerCode), 0.0f);
    EXPECT_EQ(property(rig.effect, "trig"), 0.0f);
    for (uint32_t code : {fourCharCode("imtl"), fourCharCode("imtr"), fourCharCode("envF"), 1101u})
    {
        SCOPED_TRACE(code);
        // Starts at a nonzero value so that the zero below proves the call wrote the size when it
        // had no answer.
        size_t size = 9;
        EXPECT_EQ(rig.effect.getProperty(code, &size), nullptr);
        EXPECT_EQ(size, 0u);
    }
}

TEST(SynthMultiV2, SilenceBitsComeBackClearWhileTheTailSounds)
{
    Rig<SynthMultiV2> rig(8000.0f, 400);
    rig.set(SynthMultiV2::delOn, 1.0f);
    rig.prepare();
    // The first echo comes at 775 ms, 6200 samples: the quiet block after 6000 samples of noise
    // holds it.
    std::vector<float> l = TestSupport::Dsp::noise(6000, 5), r = TestSupport::Dsp::noise(6000, 6);
    rig.run(l, r);
    std::vector<float> quietL(400, 0.0f), quietR(400, 0.0f);
    // The block covers samples 6000 to 6399, so the echo at 6200 starts halfway through it. The
    // input is flagged silent, yet neither bit may come back.
    EXPECT_EQ(rig.run(quietL, quietR, vqDSP::flagInputSilent), 0) << "both bits clear while echoes sound";
    EXPECT_GT(DelayTest::peak(quietL), 1e-4);

    // Once the 4 s tail has run out with nothing sounding, a silent block is answered as silent.
    std::vector<float> longL(400 * 130, 0.0f), longR(400 * 130, 0.0f);
    rig.set(SynthMultiV2::feedback, 0.0f);
    // 52000 samples at 8 kHz are 6.5 s, longer than the tail. The answer is ignored, as this run
    // just lets the tail expire.
    rig.run(longL, longR, vqDSP::flagInputSilent);
    // The marker contradicts the silent flag on purpose: if the block were processed or cleared,
    // the 7.0 would not survive. The returned bits, not the buffer contents, tell the caller that
    // the output is silent.
    std::vector<float> markL(400, 7.0f), markR(400, 7.0f);
    EXPECT_EQ(rig.run(markL, markR, vqDSP::flagInputSilent),
              vqDSP::flagInputSilent | vqDSP::flagOutputSilent);
    EXPECT_EQ(markL[0], 7.0f) << "the outputs are untouched";
}

/*
 * Checks the spring reverb from its buffer layout up to its audible behaviour. Layout, decimation
 * and response length are read back after prepare, since they depend on the sample rate, while the
 * parameter laws are read from the effect's targets right after a write. The response tables are
 * tested directly as data. The last two tests run audio: one compares the two output sides at both
 * ends of the width, the other drives the effect into its silent state and then changes the
 * pre-delay. Each case builds its own rig, so nothing carries over between them.
 */
#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/reverbs/SpringResponseTables.h"
#include "dsp/effects/reverbs/SpringReverb.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;

namespace
{
// Pins whole frame counts, so a change in rounding shows as well as a change in the lengths. Both
// lists shrink by a factor of about 0.72 per step: 8820 * 0.72 gives 6350 and 2425 * 0.72 gives
// 1746. The longest delay equals network, 8820 frames or 0.2 s at this rate.
TEST(SpringReverb, LayoutAt44k)
{
    Rig<SpringReverb> rig(44100.0f);
    rig.prepare();
    const SpringReverb::Layout l = rig.effect.layout();
    EXPECT_EQ(l.lineA, 28664);
    EXPECT_EQ(l.network, 8820);
    EXPECT_EQ(l.inputRegion, 12789);
    EXPECT_EQ(l.secondTap, 1675);
    const int32_t allpasses[4] = {2425, 1746, 1257, 905};
    const int32_t delays[4] = {8820, 6350, 4572, 3292};
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(l.allpasses[k], allpasses[k]) << k;
        EXPECT_EQ(l.delays[k], delays[k]) << k;
    }
    EXPECT_EQ(l.outputTap, 164);
}

TEST(SpringReverb, DecimationAndTableFollowTheRate)
{
    struct Case
    {
        float rate;
        int32_t decimation, length;
    };
    // Rate divided by decimation comes to 14700 or 16000 in each row, and that reduced rate
    // decides the table: 88200 / 6 = 14700 takes 244 entries, 768000 / 48 = 16000 takes 266.
    // Either length lasts about 16.6 ms at its reduced rate.
    const Case cases[] = {{44100.0f, 3, 244}, {48000.0f, 3, 266},   {88200.0f, 6, 244},
                          {96000.0f, 6, 266}, {192000.0f, 12, 266}, {768000.0f, 48, 266}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        Rig<SpringReverb> rig(c.rate);
        rig.prepare();
        EXPECT_EQ(rig.effect.getDecimation(), c.decimation);
        EXPECT_EQ(rig.effect.getResponseLength(), c.length);
    }
}

TEST(SpringReverb, ResponseTablesMeetTheirStatedShape)
{
    // What one table must satisfy. The length is stated by hand because a pointer does not carry
    // it, and the loops below read that many entries.
    struct Case
    {
        const float* table;
        int length;
        float energy;
        float onset[9];
    };
    const Case cases[] = {
        {springResponse441,
         244,
         5.49f,
         {-0.0527f, -0.0997f, -0.1119f, -0.0560f, 0.0633f, 0.2134f, 0.3519f, 0.4476f, 0.4878f}},
        {springResponse48,
         266,
         5.98f,
         {-0.0375f, -0.0835f, -0.1133f, -0.0957f, -0.0178f, 0.1056f, 0.2445f, 0.3669f, 0.4506f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        double energy = 0.0;
        // Energy is the plain sum of squares, added up in double so that rounding stays far below
        // the 0.01 tolerance.
        for (int k = 0; k < c.length; ++k)
            energy += double(c.table[k]) * c.table[k];
        EXPECT_NEAR(energy, c.energy, 0.01);
        // The opening entries are compared to float precision, which catches a table that is
        // shifted or swapped even if its energy still fits.
        for (int k = 0; k < 9; ++k)
            EXPECT_FLOAT_EQ(c.table[k], c.onset[k]);
        EXPECT_NEAR(*std::max_element(c.table, c.table + c.length), 0.51f, 0.005f);
        EXPECT_NEAR(*std::min_element(c.table, c.table + c.length), -0.95f, 0.005f);
        // The largest crest comes within the first dozen entries.
        EXPECT_LT(std::max_element(c.table, c.table + c.length) - c.table, 12);
    }
}

TEST(SpringReverb, ParameterLaws)
{
    // The getter is held as a member pointer, so one loop can check four different targets.
    struct Case
    {
        int64_t index;
        float x;
        float (SpringReverb::*read)() const;
        float expected;
    };
    // The shelf gain falls by 3 over the lower half of lowCut and by 1 over the upper half, so one
    // straight line cannot replace the law. For the mix, the dry target at 0.5 is 1 - 0.5 * 0.5 =
    // 0.75, and the wet target doubles from 0.1 to 0.2 between 0.5 and 1.
    const Case cases[] = {
        {SpringReverb::lowCut, 0.5f, &SpringReverb::getShelfGainTarget, 0.0f},
        {SpringReverb::lowCut, 0.0f, &SpringReverb::getShelfGainTarget, 3.0f},
        {SpringReverb::lowCut, 1.0f, &SpringReverb::getShelfGainTarget, -1.0f},
        {SpringReverb::revTime, 0.0f, &SpringReverb::getFeedbackTarget, 0.5f},
        {SpringReverb::revTime, 1.0f, &SpringReverb::getFeedbackTarget, 0.9f},
        {SpringReverb::mix, 0.5f, &SpringReverb::getDryTarget, 0.75f},
        {SpringReverb::mix, 0.5f, &SpringReverb::getWetTarget, 0.25f * 0.4f},
        {SpringReverb::mix, 1.0f, &SpringReverb::getWetTarget, 0.5f * 0.4f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.index << " at " << c.x);
        // A new rig per case leaves the other parameters at their defaults. It is not prepared, so
        // the write alone has to set the target.
        Rig<SpringReverb> rig;
        rig.set(c.index, c.x);
        EXPECT_NEAR((rig.effect.*c.read)(), c.expected, 1e-6f);
    }
}

TEST(SpringReverb, WidthZeroGivesTheSameWetOnBothSides)
{
    const std::vector<float> noise = TestSupport::Dsp::noise(30000, 2);
    for (float width : {0.0f, 1.0f})
    {
        SCOPED_TRACE(width);
        Rig<SpringReverb> rig(44100.0f);
        rig.set(SpringReverb::width, width);
        // Full mix takes the dry gain to zero, so the comparison and the peak below see wet
        // signal.
        rig.set(SpringReverb::mix, 1.0f);
        rig.prepare();
        const DelayTest::Stereo out = rig.render(noise, noise);
        double differs = 0.0;
        for (size_t i = 0; i < out.left.size(); ++i)
            differs = std::max(differs, double(std::fabs(out.left[i] - out.right[i])));
        // Guards the comparison: without it a silent render would pass the width 0 case.
        EXPECT_GT(DelayTest::peak(out.left), 1e-3);
        if (width == 0.0f)
            EXPECT_LT(differs, 1e-6);
        else
            EXPECT_GT(differs, 1e-4);
    }
}

// Lets the effect fall silent, changes the pre-delay, and expects the change to complete although
// each further block is still flagged as silent input.
TEST(SpringReverb, PendingPreDelayKeepsProcessingPastTheTail)
{
    Rig<SpringReverb> rig(44100.0f, 512);
    rig.prepare();
    std::vector<float> silence(44100, 0.0f);
    DelayTest::Stereo out = rig.render(silence, silence);
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    int64_t word = rig.run(l, r, vqDSP::flagInputSilent);
    // Runs until the effect reports silent output. The cap of 4000 blocks, about 46 s of audio,
    // keeps a tail that does not end from hanging the test.
    for (int i = 0; i < 4000 && (word & vqDSP::flagOutputSilent) == 0; ++i)
        word = rig.run(l, r, vqDSP::flagInputSilent);
    // Asserted because the rest proves something only from the stopped state.
    ASSERT_NE(word & vqDSP::flagOutputSilent, 0);
    rig.set(SpringReverb::preDelay, 0.8f);
    ASSERT_TRUE(rig.effect.isPreDelayPending());
    // Forty blocks are 20480 frames, about 0.46 s, within which the pending change must be done.
    for (int i = 0; i < 40 && rig.effect.isPreDelayPending(); ++i)
        rig.run(l, r, vqDSP::flagInputSilent);
    EXPECT_FALSE(rig.effect.isPreDelayPending());
}
} // namespace

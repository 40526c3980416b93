#include "tests/dsp/effects/DelayRig.h"

#include "dsp/effects/drive/FuzzWah.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqParameterType.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Duzar::Ruzave;
using DelayTest::Rig;
using FW = FuzzWah;

namespace
{
/** Blocks of noise with the song position moving on, as the host moves it. */
template <class Visit> void playBlocks(Rig<FW>& rig, int blocks, Visit visit)
{
    for (int block = 0; block < blocks; ++block)
    {
        std::vector<float> l = TestSupport::Dsp::noise(512, uint32_t(block + 1), 0.3f), r = l;
        const std::vector<float> in = l;
        rig.run(l, r);
        rig.stream.info.advancePosition(512);
        visit(in, l);
    }
}

TEST(FuzzWah, BothSectionsOffPassExactlyAfterTheirFades)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    for (float mix : {0.0f, 0.3f, 1.0f})
    {
        SCOPED_TRACE(mix);
        Rig<FW> rig;
        rig.set(FW::fuzz, 1.0f);
        rig.set(FW::mixParameter, mix);
        rig.prepare();
        playBlocks(rig, 20, [](const std::vector<float>&, const std::vector<float>&) {});
        rig.set(FW::fuzz, 0.0f);
        rig.set(FW::wah, 0.0f);
        playBlocks(rig, 200, [](const std::vector<float>&, const std::vector<float>&) {});
        playBlocks(rig, 10,
                   [](const std::vector<float>& in, const std::vector<float>& out) { EXPECT_EQ(out, in); });
    }
}

TEST(FuzzWah, DriveLaw)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    struct Case
    {
        float x, drive;
    };
    for (const Case& c : {Case{0.0f, -0.5f}, Case{0.5f, 1.6582f}, Case{1.0f, 97.984f}})
    {
        SCOPED_TRACE(c.x);
        Rig<FW> rig;
        rig.set(FW::driveParameter, c.x);
        EXPECT_NEAR(rig.effect.getDriveTarget(), c.drive, 1e-3f * std::fabs(c.drive));
    }
}

TEST(FuzzWah, DepthMovesTheSweepAroundThePedal)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    struct Case
    {
        float depth, pedal;
        float lowest, highest;
    };
    const Case cases[] = {{0.5f, 0.3f, 0.3f, 0.3f}, {1.0f, 0.5f, 0.0f, 1.0f}, {0.0f, 0.5f, 0.0f, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " pedal " << c.pedal);
        Rig<FW> rig;
        rig.set(FW::modDepthParameter, c.depth);
        rig.set(FW::pedalParameter, c.pedal);
        rig.set(FW::modRate, 1.0f); // "16": four cycles per beat
        rig.prepare();
        float lowest = 1.0f, highest = 0.0f;
        playBlocks(rig, 200,
                   [&](const std::vector<float>&, const std::vector<float>&)
                   {
                       lowest = std::min(lowest, rig.effect.getSweepPosition());
                       highest = std::max(highest, rig.effect.getSweepPosition());
                   });
        EXPECT_NEAR(lowest, c.lowest, 1e-6f);
        EXPECT_NEAR(highest, c.highest, 1e-6f);
    }
}

TEST(FuzzWah, PtccSelectsEnvModeForThisInstance)
{
    seedRandomForThisThread(0x5eed); // the shared generator, for repeatable noise
    Rig<FW> a, b;
    EXPECT_TRUE(a.effect.handleCommand(fourCharCode("PTCC"), 0, nullptr));
    EXPECT_TRUE(a.effect.isEnvMode());
    EXPECT_EQ(a.effect.getParameter(FW::modMode), 1.0f);
    EXPECT_EQ(a.effect.getParameterDescriptor(FW::modRate)->type->getTypeCode(),
              vqParameterType::codePercent);
    EXPECT_EQ(b.effect.getParameterDescriptor(FW::modRate)->type->getTypeCode(), vqParameterType::codeString);
    EXPECT_FALSE(a.effect.handleCommand(fourCharCode("Tnzz"), 0, nullptr));
}
} // namespace

namespace
{
// The wah's loop with its least resonance turns unstable once its coefficient passes √5 − 1: at
// 11.025 kHz a Min Freq of 4 kHz (held at a quarter of the rate) asks for more. An envelope sweep
// glides the loop from there, and it ran away within a few blocks of noise.
TEST(FuzzWah, TheWahStaysBoundedAtLowRatesWithItsHighestFrequencyAndLeastResonance)
{
    seedRandomForThisThread(0x5eed);
    for (const float rate : {8000.0f, 11025.0f, 16000.0f})
        for (const float filter : {0.0f, 0.5f, 1.0f})
        {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, filter " << filter);
            Rig<FW> rig(rate);
            rig.set(FW::wah, 1.0f);
            rig.set(FW::filterMode, filter);
            rig.set(FW::minFreq, 1.0f);
            rig.set(FW::minReso, 0.0f);
            rig.set(FW::modMode, 1.0f);
            rig.set(FW::modDepthParameter, 0.25f);
            rig.prepare();
            float largest = 0.0f;
            playBlocks(rig, 40,
                       [&](const std::vector<float>&, const std::vector<float>& out)
                       {
                           for (const float y : out)
                               largest = std::isfinite(y) ? std::max(largest, std::fabs(y)) : INFINITY;
                       });
            EXPECT_LT(largest, 4.0f);
        }
}
} // namespace

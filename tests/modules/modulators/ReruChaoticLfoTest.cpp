// The chaotic LFOs: speed and step, texts, the output mapping, the attractors against a
// double-precision model, freeze, restart at note-on, and runaways that never send NaN out.
#include "tests/modules/modulators/ModulatorRig.h"

#include "modules/modulators/ReruChaoticLfo.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Reru::ReruLorenzLFO;
using Reru::ReruRosslerLFO;

// Steps the voices of the two chaotic LFOs by hand and compares their state and outputs with
// worked numbers. No note is played through the layer: the tests take the module's voice 0, call
// noteOn to seed it where the start matters, and advance it with computeOutput or the module's
// control tick. Parameters and settings are changed on the module and must then show in the voice.
// A test checks the voice for null before using it.
struct Lorenz : ::testing::Test
{
    ReruLorenzLFO::Voice* voice() { return ModulatorTest::activeVoice<ReruLorenzLFO::Voice>(lfo); }
    ModulatorTest::ModulatorRig rig;
    ReruLorenzLFO* lfo = rig.add<ReruLorenzLFO>("LorenzLfo");
};

TEST_F(Lorenz, SpeedStepAndTexts)
{
    ASSERT_NE(lfo, nullptr);
    EXPECT_EQ(lfo->getNumParameters(), 13);
    EXPECT_EQ(lfo->getParameterName(10), "Speed");
    EXPECT_EQ(lfo->getDefaultOutputName(1), "V2");
    EXPECT_EQ(lfo->getNumModulatorOutputs(), 2);
    // The three values fit min + (max - min) * speed^4 with limits of 0.1 and 20 Hz: 0.25^4 is
    // 1/256, and 0.1 + 19.9 / 256 = 0.177734375.
    EXPECT_FLOAT_EQ(lfo->speedToFrequency(0.25f), 0.177734375f);
    EXPECT_FLOAT_EQ(lfo->speedToFrequency(0.0f), 0.1f);
    EXPECT_FLOAT_EQ(lfo->speedToFrequency(1.0f), 20.0f);
    ReruLorenzLFO::Voice* v = voice();
    ASSERT_NE(v, nullptr);
    // The step is the time of 128 samples at 44.1 kHz times the frequency, about 5.16e-4. The next
    // line divides it by 32, the number of inner steps the model below takes per tick.
    EXPECT_NEAR(v->step, 128.0 / 44100.0 * 0.177734375, 1e-9);
    EXPECT_NEAR(v->step * 0.03125f, 1.6e-5f, 2e-7f);
    EXPECT_EQ(lfo->getParameterDisplay(10, 0.25f), "0.18 Hz");
    EXPECT_EQ(lfo->getParameterDisplay(11, 0.5f), "x1");
    EXPECT_EQ(lfo->getParameterDisplay(12, 0.5f), "50 %");
    EXPECT_EQ(lfo->getParameterRange(10), std::make_pair(0.1f, 20.0f));
    // Integers count as numbers; texts as absent.
    ModulatorTest::applySettings(lfo, R"({"maxFreq": 10, "sigma": "12"})");
    EXPECT_EQ(lfo->lorenzSettings.maxFreq, 10.0f);
    // The text "12" is passed over, so sigma keeps its 10, while the integer given for maxFreq is
    // taken.
    EXPECT_EQ(v->sigma, 10.0f);
    ModulatorTest::applySettings(lfo, R"({"r": 20})");
    EXPECT_EQ(v->r, 20.0f);
    EXPECT_FLOAT_EQ(v->b, 8.0f / 3.0f);
}

TEST_F(Lorenz, OutputMapping)
{
    struct Case
    {
        float v, min, max, range, expected;
    };
    const Case cases[] = {
        {20.0f, 0.0f, 1.0f, 0.5f, 1.0f},  {10.0f, 0.0f, 1.0f, 0.5f, 0.75f}, {0.0f, 0.0f, 1.0f, 0.5f, 0.5f},
        {123.0f, 0.2f, 0.6f, 0.0f, 0.4f}, {500.0f, 0.0f, 1.0f, 0.5f, 1.0f}, {-500.0f, 0.0f, 1.0f, 0.5f, 0.0f},
        {10.0f, 1.0f, 0.0f, 0.5f, 0.25f},
    };
    // The expected values fit middle + (max - min) * range * v / 20. For v = 10 over 0..1 that is
    // 0.5 + 0.25 = 0.75, and with Min and Max swapped 0.5 - 0.25 = 0.25. The values of 500 and
    // -500 are held at 1 and 0.
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(ReruLorenzLFO::mapOutput(c.v, c.min, c.max, c.range), c.expected) << c.v;
}

TEST_F(Lorenz, MatchesTheModelFreezesAndRestarts)
{
    ReruLorenzLFO::Voice* v = voice();
    ASSERT_NE(v, nullptr);
    v->noteOn(0, 60, 100);
    EXPECT_EQ(v->x, 0.5f);
    // The voice's own float step is used, so the model differs from it only in the precision of
    // the arithmetic.
    const double h = double(v->step) / 32.0;
    double x = 0.5, y = 0.5, z = 0.5;
    for (int tick = 0; tick < 1000; ++tick)
    {
        for (int i = 0; i < 32; ++i)
        {
            // All three new values are worked out from the old ones before any is assigned;
            // updating x in place would feed the new x into y and z.
            const double nx = x + (y - x) * 10.0 * h;
            const double ny = y + (x * 28.0 - y - x * z) * h;
            const double nz = z + (x * y - 8.0 / 3.0 * z) * h;
            x = nx;
            y = ny;
            z = nz;
        }
        v->computeOutput();
    }
    // The tolerance is relative above 1 and absolute below. The 1000 ticks cover only about 0.52
    // units of the model's time, which matters because a chaotic system blows up rounding
    // differences as it runs.
    EXPECT_NEAR(v->x, x, 1e-4 * std::max(1.0, std::fabs(x)));
    EXPECT_NEAR(v->y, y, 1e-4 * std::max(1.0, std::fabs(y)));
    EXPECT_NEAR(v->z, z, 1e-4 * std::max(1.0, std::fabs(z)));
    EXPECT_FLOAT_EQ(v->getOutput(0), ReruLorenzLFO::mapOutput(v->x, 0.0f, 1.0f, 0.5f));

    // Freeze holds the state through the control ticks.
    const float held = v->x;
    // held is read before this call, so applying the freeze must not move the state either.
    ModulatorTest::setAndApply(lfo, 4, 1.0f);
    for (int tick = 0; tick < 10; ++tick)
        lfo->controlTick();
    EXPECT_EQ(v->x, held);
    ModulatorTest::setAndApply(lfo, 4, 0.0f);
    // No further tick is needed here: setAndApply itself already moves the released voice on.
    EXPECT_NE(v->x, held);

    // Range 0 gives the middle of Min..Max.
    ModulatorTest::setAndApply(lfo, 12, 0.0f);
    ModulatorTest::setAndApply(lfo, 8, 0.2f);
    ModulatorTest::setAndApply(lfo, 9, 0.6f);
    // The middle of 0.2 and 0.6, whatever the state is, since a range of 0 takes it out of the
    // result.
    EXPECT_FLOAT_EQ(v->getOutput(1), 0.4f);

    v->noteOn(0, 61, 100);
    EXPECT_EQ(v->x, 0.5f);
    EXPECT_EQ(v->y, 0.5f);
    EXPECT_EQ(v->z, 0.5f);
}

TEST_F(Lorenz, StaysBoundedAndRunawaysStayFinite)
{
    ReruLorenzLFO::Voice* v = voice();
    ASSERT_NE(v, nullptr);
    ModulatorTest::setAndApply(lfo, 10, 1.0f);
    // At full speed, 20 Hz, a tick advances about 0.058, so this covers some 58000 units of the
    // model's time. A NaN would fail the bounds below too, as it compares false.
    for (int tick = 0; tick < 1000000; ++tick)
        v->computeOutput();
    EXPECT_LT(std::fabs(v->x), 100.0f);
    EXPECT_LT(std::fabs(v->z), 100.0f);

    // Constants and a step that blow the attractor up: the outputs stay finite.
    ModulatorTest::applySettings(lfo, R"({"sigma": 1e30, "r": 1e30, "maxFreq": 1e6})");
    ModulatorTest::setAndApply(lfo, 11, 1.0f);
    for (int tick = 0; tick < 200; ++tick)
    {
        // Both outputs and the state are checked after each tick, so that a bad value cannot be
        // hidden by a later recovery.
        v->computeOutput();
        for (std::int32_t k = 0; k < 2; ++k)
            ASSERT_TRUE(std::isfinite(v->getOutput(k))) << tick;
        ASSERT_TRUE(std::isfinite(v->x) && std::isfinite(v->y) && std::isfinite(v->z)) << tick;
    }
}

TEST(Rossler, StepSeedOutputsAndSettings)
{
    ModulatorTest::ModulatorRig rig;
    auto* lfo = rig.add<ReruRosslerLFO>("RosslerLfo");
    ASSERT_NE(lfo, nullptr);
    auto* v = ModulatorTest::activeVoice<ReruRosslerLFO::Voice>(lfo);
    ASSERT_NE(v, nullptr);
    EXPECT_FLOAT_EQ(v->step, 2.91f * (128.0f / 44100.0f) * 0.177734375f);
    EXPECT_EQ(lfo->getDefaultOutputName(0), "v1");
    EXPECT_EQ(lfo->getDefaultOutputName(2), "v3");
    EXPECT_EQ(lfo->getNumModulatorOutputs(), 3);
    v->noteOn(0, 60, 100);
    // noteOn alone sets the outputs, before any tick. From a state of (1, 1, 1) they fit 0.5 + 0.5
    // / 20 for the first two and 0.5 + 0.5 / 40 for the third.
    EXPECT_FLOAT_EQ(v->getOutput(0), 0.525f);
    EXPECT_FLOAT_EQ(v->getOutput(1), 0.525f);
    EXPECT_FLOAT_EQ(v->getOutput(2), 0.5125f);

    // One Euler step from (1, 1, 1) in float, in the written order.
    const float h = v->step;
    // One computeOutput is a single step here, unlike the 32 inner steps of the Lorenz voice. The
    // comparison is exact, so reordering these operations can break it through rounding alone.
    const float x = 1.0f + (-1.0f - 1.0f) * h;
    const float y = 1.0f + (0.15f * 1.0f + 1.0f) * h;
    const float z = 1.0f + ((1.0f - 10.0f) * 1.0f + 0.2f) * h;
    v->computeOutput();
    EXPECT_EQ(v->x, x);
    EXPECT_EQ(v->y, y);
    EXPECT_EQ(v->z, z);

    ModulatorTest::applySettings(lfo, R"({"c": 5.7})");
    EXPECT_FLOAT_EQ(v->a, 0.15f);
    EXPECT_FLOAT_EQ(v->b, 0.2f);
    EXPECT_FLOAT_EQ(v->c, 5.7f);
    picojson::value written;
    lfo->settings->writeToJson(written);
    // All five settings are written, although only c was given.
    EXPECT_EQ(written.get<picojson::object>().size(), 5u);

    ModulatorTest::setAndApply(lfo, 12, 0.0f);
    for (std::int32_t k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(v->getOutput(k), 0.5f);

    // A step so large that one tick runs away: the voice starts over, nothing NaN leaves.
    ModulatorTest::applySettings(lfo, R"({"maxFreq": 1e30})");
    ModulatorTest::setAndApply(lfo, 10, 1.0f);
    for (int tick = 0; tick < 50; ++tick)
    {
        v->computeOutput();
        for (std::int32_t k = 0; k < 3; ++k)
            ASSERT_TRUE(std::isfinite(v->getOutput(k)));
    }
}
} // namespace

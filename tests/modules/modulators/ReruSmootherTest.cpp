/*
 * Checks a modulator that smooths its Amount: how the Time value becomes milliseconds and then a
 * coefficient per tick, and how a voice glides with that coefficient. The settings give the range
 * of times, and the voice keeps its own coefficient, updated when parameters are applied to it. A
 * new voice starts at Amount and counts as settled; a changed Amount starts a glide that ends
 * exactly on the new value. The glide is compared with a model computed here in double precision.
 */
#include "tests/modules/modulators/ModulatorRig.h"

#include "modules/modulators/ReruSmoother.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Reru::ReruSmoother;
using Voice = ReruSmoother::Voice;

struct SmootherFixture : ::testing::Test
{
    ModulatorTest::ModulatorRig rig;
    ReruSmoother* smoother = rig.add<ReruSmoother>("@SMO");

    Voice* voice() { return ModulatorTest::activeVoice<Voice>(smoother); }
};

TEST_F(SmootherFixture, TimesTextsAndCoefficient)
{
    ASSERT_NE(smoother, nullptr);
    EXPECT_EQ(smoother->getPluginKey(), "@SMO");
    EXPECT_EQ(smoother->getNumParameters(), 9);
    // The middle of Time lies far below the middle of the range. It fits a cubic curve from 1 to
    // 1000 ms: 1 + 999 x 0.125 = 125.875.
    EXPECT_NEAR(smoother->timeOf(0.5f), 125.875f, 1e-3f);
    EXPECT_EQ(smoother->getParameterDisplay(7, 0.5f), "126 ms");
    EXPECT_EQ(smoother->getParameterDisplay(7, 0.0f), "1.0 ms");
    EXPECT_EQ(smoother->getParameterDisplay(7, 1.0f), "1.00 s");
    EXPECT_NEAR(smoother->coefficientOf(125.875f), 0.8651f, 1e-4f);
    // Display from target without a link falls back to the percent text.
    ModulatorTest::applySettings(smoother, R"({"displayFromTarget": true})");
    EXPECT_EQ(smoother->getParameterDisplay(8, 0.25f),
              smoother->ReruModulator::getParameterDisplay(8, 0.25f));
}

TEST_F(SmootherFixture, NegativeTimesNeverDiverge)
{
    ModulatorTest::applySettings(smoother, R"({"minDelayTime": -500, "maxDelayTime": -100})");
    // A negative time would make the exponent positive and the coefficient larger than 1, so each
    // tick would move away from the target. Zero means a jump instead.
    EXPECT_EQ(smoother->timeOf(0.5f), 0.0f);
    EXPECT_EQ(smoother->coefficientOf(-10.0f), 0.0f);
}

TEST_F(SmootherFixture, EqualMinAndMaxMakeTimeIneffective)
{
    // A program whose settings give Time a single value.
    picojson::value program{picojson::object()};
    // Takes the current program first, so that only the settings differ when it is set again.
    smoother->getProgramState(program.get<picojson::object>(), false);
    picojson::value settings;
    picojson::parse(settings, R"({"minDelayTime": 50, "maxDelayTime": 50})");
    program.get<picojson::object>()["pluginSettings"] = settings;
    smoother->setProgramState(program, false);
    ASSERT_EQ(smoother->smootherSettings.maxDelayTime, 50.0f);
    Voice* v = voice();
    ASSERT_NE(v, nullptr);
    const float fixed = smoother->coefficientOf(50.0f);
    EXPECT_FLOAT_EQ(smoother->fixedCoefficient, fixed);
    for (float t : {0.0f, 0.3f, 1.0f})
    {
        // All three Time values must leave the voice at the coefficient for 50 ms.
        v->applyParameter(7, t);
        EXPECT_FLOAT_EQ(v->a, fixed);
    }
}

TEST_F(SmootherFixture, ANewVoiceStartsAtAmountAndAGlideMatchesTheModel)
{
    smoother->setParameter(8, 0.3f);
    smoother->controlTick();
    Voice* v = voice();
    ASSERT_NE(v, nullptr);
    v->noteOn(0, 60, 100);
    v->computeOutput();
    // The first output is Amount itself; the voice does not glide up from zero.
    EXPECT_FLOAT_EQ(v->getOutput(0), 0.3f);
    EXPECT_TRUE(v->settled);

    // The same value leaves the voice settled.
    v->applyParameter(8, 0.3f);
    EXPECT_TRUE(v->settled);

    v->applyParameter(8, 0.9f);
    // One tick is 128 samples at 44100 Hz, so 125.875 ms are about 43.4 ticks and the coefficient
    // is about 0.865.
    const double a = std::exp(-6.283185307179586 / (125.875e-3 * 44100.0 / 128.0));
    double y = 0.3;
    for (int tick = 0; tick < 20; ++tick)
    {
        // Each tick keeps the share a of the distance left: the first goes from 0.3 to about 0.9 -
        // 0.865 x 0.6 = 0.381.
        y = 0.9 + a * (y - 0.9);
        v->computeOutput();
        EXPECT_NEAR(v->getOutput(0), y, 1e-5) << tick;
    }
    for (int tick = 0; tick < 400; ++tick)
        v->computeOutput();
    // Compared exactly: a glide has to end on the target and mark the voice as settled, not creep
    // towards it for good.
    EXPECT_EQ(v->getOutput(0), 0.9f);
    EXPECT_TRUE(v->settled);
}
} // namespace

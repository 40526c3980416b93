// plume-sanitize: address
// The curve interpolator: straight and smooth curves through its levels, the ends of each mode,
// overshoot limits, and point counts from a state that stay within the 16 levels.
#include "tests/modules/modulators/ModulatorRig.h"

#include "modules/modulators/ReruCurveInterpolator.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace
{
using Reru::ReruCurveInterpolator;

struct Interpolator : ::testing::Test
{
    /** Levels as a value array of the module's layout: "Input" and 16 heights. */
    std::array<float, 24> levels(std::initializer_list<float> heights)
    {
        std::array<float, 24> values{};
        std::size_t k = 8;
        for (float h : heights)
            values[k++] = h;
        return values;
    }
    float at(const std::array<float, 24>& values, float x)
    {
        return curve->interpolate(values.data(), values.size(), x);
    }

    ModulatorTest::ModulatorRig rig;
    ReruCurveInterpolator* curve = rig.add<ReruCurveInterpolator>("lInterp");
};

TEST_F(Interpolator, DefaultsAreTheIdentity)
{
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->getNumParameters(), 24);
    EXPECT_EQ(curve->getParameterName(8), "Level1");
    EXPECT_EQ(curve->getParameterName(23), "Level16");
    EXPECT_EQ(curve->getParameterName(24), "");
    auto* v = ModulatorTest::activeVoice<ReruCurveInterpolator::Voice>(curve);
    ASSERT_NE(v, nullptr);
    for (float x : {0.0f, 0.1f, 0.37f, 0.5f, 0.93f, 1.0f})
    {
        ModulatorTest::setAndApply(curve, 7, x);
        EXPECT_NEAR(v->getOutput(0), x, 1e-6f) << x;
    }
}

TEST_F(Interpolator, ModesEndsAndLimits)
{
    const auto corner = levels({0.0f, 1.0f, 0.0f, 1.0f});
    struct Case
    {
        std::int64_t mode, npts;
        float x, expected;
    };
    const Case cases[] = {
        {0, 2, 0.5f, 0.5f}, // the Level1-Level2 segment
        {0, 2, 1.0f, 1.0f}, // Input 1 gives P(npts - 1)
        {1, 4, 1.0f, 1.0f}, {2, 4, 1.0f, 1.0f}, {1, 3, 1.0f, 0.0f},
        {2, 3, 1.0f, 0.0f}, {1, 4, 0.0f, 0.0f}, {0, 4, 1.0f / 6.0f, 0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " npts " << c.npts << " x " << c.x);
        curve->interpolatorSettings.interpolationMode = c.mode;
        curve->interpolatorSettings.npts = c.npts;
        EXPECT_NEAR(at(corner, c.x), c.expected, 1e-6f);
    }

    // A smooth curve through a sharp corner overshoots and is limited; the straight one is not.
    const auto spike = levels({0.0f, 0.0f, 1.0f, 1.0f, 1.0f});
    curve->interpolatorSettings.npts = 5;
    float highest = 0.0f;
    for (std::int64_t mode : {1, 2})
    {
        curve->interpolatorSettings.interpolationMode = mode;
        for (int i = 0; i <= 100; ++i)
        {
            const float y = at(spike, float(i) / 100.0f);
            EXPECT_GE(y, 0.0f);
            EXPECT_LE(y, 1.0f);
            highest = std::max(highest, y);
        }
    }
    EXPECT_EQ(highest, 1.0f);
    const auto beyond = levels({0.0f, 2.0f});
    curve->interpolatorSettings.interpolationMode = 0;
    curve->interpolatorSettings.npts = 2;
    EXPECT_FLOAT_EQ(at(beyond, 0.75f), 1.5f);
    curve->interpolatorSettings.interpolationMode = 1;
    EXPECT_EQ(at(beyond, 0.75f), 1.0f);
}

TEST_F(Interpolator, PointCountsAndInputsOutsideTheirRangeStayInside)
{
    const auto identity = levels(
        {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f});
    struct Case
    {
        const char* settings;
        float x, expected;
    };
    const Case cases[] = {
        {R"({"npts": 40})", 1.0f, 0.5f}, // 16 points at most
        {R"({"npts": 40.0, "interpolationMode": 2})", 1.0f, 0.5f},
        {R"({"npts": -3})", 1.0f, 0.2f}, // 2 points at least
        {R"({"npts": 1, "interpolationMode": 2.0})", 0.5f, 0.1f},
        {R"({"npts": 6})", 7.0f, 1.0f}, // Input held to 0..1
        {R"({"npts": 6})", -2.0f, 0.0f},
        {R"({"npts": "6"})", 1.0f, 0.5f}, // a text is no count
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.settings << " x " << c.x);
        ModulatorTest::applySettings(curve, c.settings);
        EXPECT_NEAR(at(identity, c.x), c.expected, 1e-6f);
    }
    // A too-short value array reads its missing heights as 0.
    const float shortArray[9] = {};
    EXPECT_EQ(curve->interpolate(shortArray, 9, 1.0f), 0.0f);
}

TEST_F(Interpolator, SettingsAndTexts)
{
    ModulatorTest::applySettings(curve, R"({"interpolationMode": 2, "npts": 8, "dt": true})");
    picojson::value written;
    curve->settings->writeToJson(written);
    const auto& object = written.get<picojson::object>();
    EXPECT_FALSE(object.at("npts").is<std::int64_t>()); // written as reals
    EXPECT_EQ(object.at("npts").get<double>(), 8.0);
    ReruCurveInterpolator::ReruCurveInterpolatorSettings copy;
    copy.readFromJson(written);
    EXPECT_EQ(copy.interpolationMode, 2);
    EXPECT_EQ(copy.npts, 8);
    EXPECT_TRUE(copy.dt);
    EXPECT_EQ(curve->getParameterDisplay(7, 0.5f), ""); // no link to show
    EXPECT_EQ(curve->getParameterDisplay(9, 0.5f), "50 %");
}
} // namespace

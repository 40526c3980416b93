/*
 * Checks how parameter types turn a control position of 0 … 1 into a value, show that value as
 * text, and turn typed text back into a position. The first tests build a curve type directly,
 * from a function or from measured points, so the expected numbers can be worked out by hand. The
 * fixture tests instead create an engine by name and read the types from its parameter
 * descriptors. Text that holds no number is expected to leave the control where it was, which is
 * why parsing also takes the current position.
 */
#include "dsp/synthengines/template/CurveParameterTypes.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/synthengines/template/Sh101.h"
#include "dsp/synthengines/template/TemplateSynthEngines.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <string>

namespace
{
using namespace Duzar::Ruzave;
using SH101::Sh101;
using TestSupport::Dsp::SynthEngineHarness;

/** The fitted LFO rate in double precision. */
double lfoRate(double x)
{
    // The ends give a quick check: at x = 0 only the constant is left, exp(−2.42037) ≈ 0.0889; at
    // x = 1 the coefficients add up to 3.68887, and exp of that is about 40.
    return std::exp(23.28379 * std::pow(x, 4) - 45.96363 * std::pow(x, 3) + 23.6244 * x * x + 5.16468 * x -
                    2.42037);
}

std::string textOf(const vqParameterType& type, float x, bool withUnit = false)
{
    // Zeroed, so a type that wrote nothing would compare as an empty string.
    char text[64] = {};
    if (withUnit)
        type.valueWithUnitText(text, sizeof text, x);
    else
        type.valueToText(text, sizeof text, x);
    return text;
}

/** The engine's parameter types, read from its table. */
struct EngineTypes : ::testing::Test
{
    // The comma operator runs the registration before its right side names the engine, so the name
    // is known by the time the harness looks it up.
    EngineTypes() : harness((registerTemplateSynthEngines(), "SH101")) {}

    const vqParameterType& typeOf(int64_t index)
    {
        return *harness.engine()->getParameterDescriptor(index)->type;
    }

    // googletest builds a new fixture for each TEST_F, so no test sees an engine that another has
    // used.
    SynthEngineHarness harness;
};

TEST(CustomFunc, FollowsItsFunctionAndFindsTypedValuesBackByBisection)
{
    // A rising curve with a closed-form inverse: 1 + 3x² on 1 … 4.
    const vqParameterTypeCustomFunc<std::function<float(float)>> type(
        [](float x) { return 1.0f + 3.0f * x * x; }, "Hz", "%.3f");
    // The range is the function at both ends: 1 + 3 · 0² = 1 and 1 + 3 · 1² = 4.
    EXPECT_EQ(type.getMin(), 1.0f);
    EXPECT_EQ(type.getMax(), 4.0f);
    for (float x : {0.0f, 0.1f, 0.37f, 0.5f, 0.99f, 1.0f})
        EXPECT_FLOAT_EQ(type.normalisedToValue(x), 1.0f + 3.0f * x * x) << x;
    struct Case
    {
        const char* text;
        float current;
        double expected;
    };
    // The expected positions solve 1 + 3x² = value: 1.75 gives x² = 0.25, so 0.5; 3.7 gives x² =
    // 0.9.
    const Case cases[] = {
        {"1.75", 0.0f, 0.5},           // inverse of 1 + 3x²
        {"3.7", 0.0f, std::sqrt(0.9)}, // near the top
        {"0.2", 0.7f, 0.0},            // below the range: held to the minimum
        {"99", 0.2f, 1.0},             // above it: held to the maximum
        {"no number", 0.3f, 0.3},      // the current value found again
        {"", 0.8125f, 0.8125},         //
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_NEAR(type.textToNormalised(c.text, c.current), c.expected, 1e-5);
    }
    EXPECT_EQ(textOf(type, 0.5f, true), "1.750 Hz");
}

TEST(CustomFunc, ANullFunctionCannotBeCalled)
{
    using Type = vqParameterTypeCustomFunc<std::function<float(float)>>;
    // The constructor itself must throw: nothing else is called here, so an empty function is
    // caught before a type exists.
    EXPECT_THROW(Type(nullptr, "", "%.2f"), std::bad_function_call);
}

TEST(CustomMeasurements, PiecewiseLinearThroughThePointsAndHeldAtTheEnds)
{
    static constexpr CurvePoint points[] = {
        {0.0f, 0.0f}, {0.25f, 0.13f}, {0.5f, 0.2245f}, {0.75f, 0.65f}, {1.0f, 1.0f}};
    const vqParameterTypeCustomMeasurements curve(points, std::size(points));
    EXPECT_EQ(curve.getMin(), 0.0f);
    EXPECT_EQ(curve.getMax(), 1.0f);
    struct Case
    {
        float x;
        double y;
    };
    // Inside a segment the value is a weighted mean: 0.6 lies 0.4 of the way from 0.5 to 0.75, so
    // 0.2245 + 0.4 × 0.4255 = 0.3947. Positions beyond the ends take the end values, and NaN takes
    // the first.
    const Case cases[] = {{-0.2f, 0.0},      {0.0f, 0.0},    {0.125f, 0.065},     {0.25f, 0.13},
                          {0.375f, 0.17725}, {0.6f, 0.3947}, {0.75f, 0.65},       {0.9f, 0.86},
                          {1.0f, 1.0},       {1.3f, 1.0},    {std::nanf(""), 0.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.x);
        EXPECT_NEAR(curve.normalisedToValue(c.x), c.y, 1e-6);
    }
    // Parsing inverts the segment the value lies on.
    EXPECT_NEAR(curve.textToNormalised("0.17725", 0.0f), 0.375, 2e-5);
    // 0.86 lies 0.21 / 0.35 = 0.6 of the way up the last segment, so 0.75 + 0.6 × 0.25 = 0.9.
    EXPECT_NEAR(curve.textToNormalised("0.86", 0.0f), 0.9, 2e-5);
    EXPECT_NEAR(curve.textToNormalised("5", 0.0f), 1.0, 1e-5);
    EXPECT_NEAR(curve.textToNormalised("x", 0.6f), 0.6, 1e-5);
    EXPECT_EQ(textOf(curve, 0.375f), "0.18");
}

TEST_F(EngineTypes, InterpolatedLfoRateReadsItsTableAndParsesTheExactCurve)
{
    const vqParameterType& rate = typeOf(Sh101::pLfoSpeed);
    // Table points are the function itself.
    // The exponent's terms cancel in single precision: a few parts in a million.
    EXPECT_NEAR(rate.normalisedToValue(0.5f), lfoRate(0.5), 3e-6 * lfoRate(0.5));
    EXPECT_NEAR(rate.normalisedToValue(0.5f), 5.92, 0.01);
    EXPECT_NEAR(rate.normalisedToValue(1.0f), lfoRate(1.0), 3e-6 * lfoRate(1.0));
    EXPECT_NEAR(rate.normalisedToValue(1.0f), 40.0, 0.05);
    EXPECT_NEAR(rate.normalisedToValue(0.0f), 0.0889, 1e-4);
    // Between points, a straight line: at 0.125 halfway between 0.12 and 0.13.
    const double half = 0.5 * (lfoRate(0.12) + lfoRate(0.13));
    EXPECT_NEAR(rate.normalisedToValue(0.125f), half, 3e-6 * half);
    // Shows that the check above can tell the line from the curve: their gap is larger than its
    // tolerance, which is under 1e-6 here.
    EXPECT_GT(std::fabs(half - lfoRate(0.125)), 1e-5);
    // Outside 0 … 1 the ends.
    EXPECT_EQ(rate.normalisedToValue(1.5f), rate.normalisedToValue(1.0f));
    EXPECT_EQ(rate.normalisedToValue(-1.0f), rate.normalisedToValue(0.0f));

    // 5.92 is the rounded text of about 5.917, so the position comes back only roughly.
    EXPECT_NEAR(rate.textToNormalised("5.92", 0.0f), 0.5, 1e-3);
    EXPECT_NEAR(rate.textToNormalised("1000", 0.0f), 1.0, 1e-5);
    EXPECT_NEAR(rate.textToNormalised("0", 0.5f), 0.0, 1e-5);
    for (float x : {0.05f, 0.33f, 0.77f})
        EXPECT_NEAR(rate.textToNormalised("fast", x), x, 1e-4) << x;
    EXPECT_EQ(textOf(rate, 0.5f, true), "5.92 Hz");
}

TEST_F(EngineTypes, SpecialWordsOnlyAtTheirExactValues)
{
    const vqParameterType& gate = typeOf(Sh101::pFirstStepGate);
    const vqParameterType& off = typeOf(Sh101::pDecimator);
    struct Case
    {
        const vqParameterType* type;
        float x;
        const char* text;
        const char* withUnit;
    };
    // 0.99999 and 1e-7 round to the same percentages as the ends, yet must show numbers: the word
    // depends on the exact position, not on the rounded text.
    const Case cases[] = {{&gate, 1.0f, "Legato", "Legato"}, {&gate, 0.99f, "99", "99 %"},
                          {&gate, 0.99999f, "100", "100 %"}, {&gate, 0.0f, "0", "0 %"},
                          {&off, 0.0f, "OFF", "OFF"},        {&off, 1e-7f, "0", "0 %"},
                          {&off, 0.5f, "50", "50 %"},        {&off, 1.0f, "100", "100 %"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(textOf(*c.type, c.x), c.text);
        EXPECT_EQ(textOf(*c.type, c.x, true), c.withUnit);
    }
    EXPECT_EQ(gate.textToNormalised("Legato", 0.2f), 1.0f);
    // Another letter case is a number to the percent type: none here, so the value stays.
    EXPECT_EQ(gate.textToNormalised("legato", 0.2f), 0.2f);
    EXPECT_EQ(gate.textToNormalised("LEGATO", 0.3f), 0.3f);
    EXPECT_FLOAT_EQ(gate.textToNormalised("40", 0.2f), 0.4f);
    // The word gives exactly 0 whatever the current position, so the text shown at 0 leads back to
    // 0.
    EXPECT_EQ(off.textToNormalised("OFF", 0.7f), 0.0f);
    EXPECT_FLOAT_EQ(off.textToNormalised("25", 0.7f), 0.25f);
}
} // namespace

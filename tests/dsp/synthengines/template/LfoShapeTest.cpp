// The template engines' LFO shapes against their closed forms over one cycle, and the option
// lookup that maps an engine's list onto them.
#include "dsp/synthengines/template/LfoShape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
using namespace Duzar::Ruzave;

// Pairs a shape with the name shown when a check fails and a model in double precision. The model
// takes a phase from -1 at the cycle's start to 1 at its end and gives a level from 0 to 1.
struct ShapeCase
{
    LfoShape shape;
    const char* name;
    std::function<double(double)> model;
};

// The two values differ so that the random shapes can be told apart: the glide passes 0.5 at phase
// 0, while the held shape stays at 0.8.
constexpr double held = 0.8, previous = 0.2;

// The square models test p < 0, so phase 0 itself already belongs to the second half. In the
// sines, the factor 1 - |p| bends each half cycle into a parabola: at p = -0.5 the rising one
// gives 0.5 - 1.0 * 0.5 = 0.
const ShapeCase cases[] = {
    {LfoShape::rampUp, "ramp up", [](double p) { return (p + 1.0) / 2.0; }},
    {LfoShape::rampDown, "ramp down", [](double p) { return (1.0 - p) / 2.0; }},
    {LfoShape::triangle, "triangle", [](double p) { return 1.0 - std::fabs(p); }},
    {LfoShape::triangleInverted, "inverted triangle", [](double p) { return std::fabs(p); }},
    {LfoShape::sine, "sine", [](double p) { return 0.5 + 2.0 * p * (1.0 - std::fabs(p)); }},
    {LfoShape::sineFalling, "falling sine", [](double p) { return 0.5 - 2.0 * p * (1.0 - std::fabs(p)); }},
    {LfoShape::square, "square", [](double p) { return p < 0.0 ? 0.0 : 1.0; }},
    {LfoShape::squareInverted, "inverted square", [](double p) { return p < 0.0 ? 1.0 : 0.0; }},
    {LfoShape::halfSquare, "half square", [](double p) { return p < 0.0 ? 0.5 : 1.0; }},
    {LfoShape::halfSquareInverted, "inverted half square", [](double p) { return p < 0.0 ? 1.0 : 0.5; }},
    {LfoShape::randomHeld, "held random", [](double) { return held; }},
    // From the previous value at the cycle's start to the held one at its end.
    {LfoShape::randomGlide, "random glide", [](double p) { return previous + (held - previous) * (p + 1.0) / 2.0; }},
    {LfoShape::zero, "zero", [](double) { return 0.0; }},
    {LfoShape::centre, "centre", [](double) { return 0.5; }},
};
} // namespace

TEST(LfoShape, EveryShapeFollowsItsClosedFormOverOneCycle)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (int i = 0; i <= 64; ++i)
        {
            // Steps of 1/32 are exact in float, so the 65 points include both ends and land
            // exactly on 0, where the squares jump.
            const float p = -1.0f + float(i) / 32.0f;
            const float v = lfoShapeValue(c.shape, p, float(held), float(previous));
            EXPECT_NEAR(v, c.model(double(p)), 1e-6) << "phase " << p;
            // The range has no tolerance: rounding must not carry a shape below 0 or above 1.
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
        }
    }
}

TEST(LfoShape, SineReachesItsPeaksAtTheQuarterCycles)
{
    // The sine's closed form uses neither random value, so both are passed as 0.
    EXPECT_FLOAT_EQ(lfoShapeValue(LfoShape::sine, 0.5f, 0.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(lfoShapeValue(LfoShape::sine, -0.5f, 0.0f, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(lfoShapeValue(LfoShape::sineFalling, -0.5f, 0.0f, 0.0f), 1.0f);
    // The parabolic sine stays within 5.6 % of a true sine of the same phase.
    for (int i = 0; i <= 64; ++i)
    {
        const double p = -1.0 + i / 32.0;
        // The tolerance applies to the 0 to 1 output: at p = 0.15 the parabola gives 0.755 and the
        // true sine about 0.727.
        EXPECT_NEAR(lfoShapeValue(LfoShape::sine, float(p), 0.0f, 0.0f),
                    0.5 + 0.5 * std::sin(3.14159265358979 * p), 0.056)
            << p;
    }
}

TEST(LfoShape, OptionsOutsideTheListGiveTheCentre)
{
    constexpr LfoShape options[] = {LfoShape::rampUp, LfoShape::square};
    EXPECT_EQ(lfoShapeOption(options, 0), LfoShape::rampUp);
    EXPECT_EQ(lfoShapeOption(options, 1), LfoShape::square);
    // Index 2 is the first past the two entries. The centre is not in the list, so this result
    // cannot come from an entry.
    EXPECT_EQ(lfoShapeOption(options, 2), LfoShape::centre);
    EXPECT_EQ(lfoShapeOption(options, -1), LfoShape::centre);
}

// plume-sanitize: address
#include "framework/ICurveDisplayer.h"

#include "tests/support/RecordingDrawContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using TestSupport::RecordingDrawContext;
using Vuvazi::ICurveDisplayer;
using Kind = RecordingDrawContext::Kind;
using Platform::Colour;
using Platform::Point;

namespace
{
/** 101 columns in a view at (10, 20), 100 wide and 51 high: value x maps to pixel 100 x, value 1 to the
    top row and -1 to row 50 of the view. */
class TestCurve : public ICurveDisplayer
{
public:
    // Matches the view height, 71 - 20 = 51, which gives rows 0 to 50.
    TestCurve() { bottom = 51.0; }

    std::int32_t getNumColumns() override { return columns; }
    Platform::Rect getViewRect() override { return {10, 20, 110, 71}; }
    float getValueAt(float position) override
    {
        // Logs the evaluation as well as computing it, so a test can check that values are asked
        // for between begin and end.
        log.push_back("value");
        return function(position);
    }
    void beginCurve() override { log.push_back("begin"); }
    void endCurve() override { log.push_back("end"); }
    void drawOverlay(Platform::DrawContext&, const ICurveDisplayerProperties&) override
    {
        log.push_back("overlay");
    }

    // Tests lower this to 1 or 2 to reach the single-column case or to keep the number of drawn
    // points small.
    int columns = 101;
    std::function<float(float)> function = [](float) { return 0.0f; };
    std::vector<std::string> log;
};

const Colour opaqueWhite{255, 255, 255, 255};
const Colour black{0, 0, 0, 255};
const Colour red{255, 0, 0, 255};

// Collects the starting x of the lines in drawing order, so comparing the result checks order as
// well as position.
std::vector<double> xs(const std::vector<RecordingDrawContext::Operation>& lines)
{
    std::vector<double> found;
    for (const auto& line : lines)
        found.push_back(line.from.x);
    return found;
}

TEST(ICurveDisplayerTest, ConvertsBetweenValuesAndPixels)
{
    TestCurve curve;
    struct Case
    {
        const char* name;
        double got;
        double expected;
    };
    // Columns span 0 to 100, so 0.5 maps to 50. Rows run downwards: value 0 is halfway, at row 25.
    // Without clamping, pixel 150 reads as 1.5, and with clamping it stops at 1.
    const Case cases[] = {
        {"x 0", curve.valueToX(0.0), 0.0},
        {"x 0.5", curve.valueToX(0.5), 50.0},
        {"x 1", curve.valueToX(1.0), 100.0},
        {"y top", curve.valueToY(1.0), 0.0},
        {"y zero", curve.valueToY(0.0), 25.0},
        {"y bottom", curve.valueToY(-1.0), 50.0},
        {"pixel 50", curve.xToValue(50.0, false), 0.5},
        {"pixel 150 clamped", curve.xToValue(150.0, true), 1.0},
        {"pixel 150 free", curve.xToValue(150.0, false), 1.5},
        {"row 25", curve.yToValue(25.0, false), 0.0},
        {"row -10 clamped", curve.yToValue(-10.0, true), 1.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.got, c.expected, 1e-9);
    }

    // Zoom multiplies the value before it is placed: 0.5 * 2 = 1, which is the top row.
    curve.yZoom = 2.0f;
    EXPECT_NEAR(curve.valueToY(0.5), 0.0, 1e-9);
    EXPECT_NEAR(curve.yToValue(0.0, false), 0.0, 1e-9);

    curve.columns = 1; // nothing to divide by
    EXPECT_EQ(curve.valueToX(0.7), 0.0);
    EXPECT_EQ(curve.xToValue(30.0, false), 0.0);
}

TEST(ICurveDisplayerTest, GridLinesFollowDivisionsEdgesAndColour)
{
    struct Case
    {
        const char* name;
        Colour colour;
        bool edges;
        std::vector<double> verticalXs;
    };
    // Four divisions of the 100-pixel width put inner lines at 10 + 25, 10 + 50 and 10 + 75.
    // Including the edges adds 10 and 110. A transparent colour must suppress the lines
    // altogether, not draw invisible ones.
    const Case cases[] = {
        {"transparent", ICurveDisplayer::transparent, false, {}},
        {"opaque white, no edges", opaqueWhite, false, {35, 60, 85}},
        {"with edges", black, true, {10, 35, 60, 85, 110}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestCurve curve; // fill and curve stay transparent: only the grid draws lines
        RecordingDrawContext context;
        ICurveDisplayer::ICurveDisplayerProperties properties;
        properties.gridColour = c.colour;
        properties.gridIncludesEdges = c.edges;
        properties.gridLineWidth = 2.0;
        properties.verticalDivisions = 4;
        properties.horizontalDivisions = 2;
        curve.drawCurve(context, properties);

        std::vector<RecordingDrawContext::Operation> vertical, horizontal;
        // A line whose two ends share an x is vertical. The rest are counted as horizontal.
        for (const auto& line : context.ofKind(Kind::line))
        {
            EXPECT_EQ(line.colour, c.colour);
            EXPECT_EQ(line.lineWidth, 2.0);
            (line.from.x == line.to.x ? vertical : horizontal).push_back(line);
        }
        EXPECT_EQ(xs(vertical), c.verticalXs);
        for (const auto& line : vertical)
        {
            // Vertical lines are drawn from the last row, 20 + 50 = 70, up to the top row 20.
            EXPECT_EQ(line.from.y, 70.0);
            EXPECT_EQ(line.to.y, 20.0);
        }
        // Two horizontal divisions leave one inner line, and the edges bring it to three.
        EXPECT_EQ(horizontal.size(), c.verticalXs.empty() ? 0u : (c.edges ? 3u : 1u));
    }
}

TEST(ICurveDisplayerTest, PlainFillAndCurveLineRunColumnByColumn)
{
    TestCurve curve;
    // A constant 0.5 sits at row 12.5 of the view, so at 32.5 in context coordinates. The zero
    // line is at 20 + 25 = 45.
    curve.function = [](float) { return 0.5f; };
    RecordingDrawContext context;
    ICurveDisplayer::ICurveDisplayerProperties properties;
    properties.fillColour = black;
    properties.curveColour = red;
    properties.curveLineWidth = 1.5;
    curve.drawCurve(context, properties);

    std::vector<RecordingDrawContext::Operation> fills, curveLines;
    // Fill and curve are both drawn as lines, so their different colours are what tells them apart
    // here.
    for (const auto& line : context.ofKind(Kind::line))
        (line.colour == black ? fills : curveLines).push_back(line);
    // The fill draws one line per column, 101 in all, while the curve joins neighbouring columns
    // and so needs one fewer.
    ASSERT_EQ(fills.size(), 101u);
    ASSERT_EQ(curveLines.size(), 100u);
    EXPECT_EQ(fills[0].from, (Point{10, 45}));
    EXPECT_EQ(fills[0].to, (Point{10, 33})); // 32.5 snapped
    EXPECT_EQ(fills[100].to, (Point{110, 33}));
    EXPECT_EQ(curveLines[0].from, (Point{10, 33}));
    EXPECT_EQ(curveLines[0].to, (Point{11, 33}));
    EXPECT_EQ(curveLines[0].lineWidth, 1.5);
    EXPECT_TRUE(context.antiAliased);

    // beginCurve must come before the first getValueAt, and endCurve after the overlay, so a
    // subclass can prepare state in one and release it in the other.
    const std::vector<std::string> expectedStart = {"begin", "value"};
    EXPECT_EQ(std::vector<std::string>(curve.log.begin(), curve.log.begin() + 2), expectedStart);
    EXPECT_EQ(std::vector<std::string>(curve.log.end() - 2, curve.log.end()),
              (std::vector<std::string>{"overlay", "end"}));
}

TEST(ICurveDisplayerTest, NoPixelSnappingKeepsFractionalPoints)
{
    TestCurve curve;
    curve.function = [](float) { return 0.5f; };
    RecordingDrawContext context;
    ICurveDisplayer::ICurveDisplayerProperties properties;
    properties.curveColour = red;
    properties.noPixelSnapping = true;
    curve.drawCurve(context, properties);
    // The same curve as in the snapped case, but here 32.5 must survive instead of becoming 33.
    EXPECT_EQ(context.ofKind(Kind::line).front().from, (Point{10, 32.5}));
}

TEST(ICurveDisplayerTest, PointOnTheZeroLineDrawsOneFillPoint)
{
    // The default function returns 0, so curve and zero line coincide at row 45 in every column.
    // The fill has no height there, yet one point per column is still expected, in the first fill
    // colour.
    TestCurve curve;
    RecordingDrawContext context;
    ICurveDisplayer::ICurveDisplayerProperties properties;
    properties.gradient = true;
    properties.fillColour = black;
    properties.fillColour2 = opaqueWhite;
    curve.drawCurve(context, properties);
    const auto points = context.ofKind(Kind::point);
    ASSERT_EQ(points.size(), 101u);
    EXPECT_EQ(points[0].from, (Point{10, 45}));
    EXPECT_EQ(points[0].colour, black);
}

TEST(ICurveDisplayerTest, GradientRunsFromTheZeroLineTowardsTheCurve)
{
    struct Case
    {
        const char* name;
        bool overHeight;
        std::uint8_t lastRed; // black to white: red shows the gradient position
    };
    // 25 points from the zero line (row 45) up to the top (row 20).
    const Case cases[] = {
        {"per column", false, 244},          // 24 / 25
        {"over the view height", true, 239}, // 24 steps of 2 / 51, accumulated
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestCurve curve;
        // Two columns of 25 points each make the 50 points checked below. Index 24 is therefore
        // the last point of the first column, at the top row.
        curve.columns = 2;
        curve.function = [](float) { return 1.0f; };
        RecordingDrawContext context;
        ICurveDisplayer::ICurveDisplayerProperties properties;
        properties.gradient = true;
        properties.gradientOverHeight = c.overHeight;
        properties.fillColour = black;
        properties.fillColour2 = opaqueWhite;
        curve.drawCurve(context, properties);
        const auto points = context.ofKind(Kind::point);
        ASSERT_EQ(points.size(), 50u);
        // The gradient starts one row above the zero line, at 44 rather than 45.
        EXPECT_EQ(points[0].from, (Point{10, 44}));
        EXPECT_EQ(points[0].colour, black);
        EXPECT_EQ(points[24].from, (Point{10, 20}));
        EXPECT_EQ(points[24].colour.red, c.lastRed);
    }
}

TEST(ICurveDisplayerTest, DitheredGradientStaysBetweenItsColours)
{
    TestCurve curve;
    // The sine is positive in the first part of the range and negative after about 0.52, so the
    // fill runs both above and below the zero line.
    curve.function = [](float x) { return std::sin(6.0f * x); };
    RecordingDrawContext context;
    ICurveDisplayer::ICurveDisplayerProperties properties;
    properties.gradient = true;
    properties.dither = 0.3f;
    properties.fillColour = Colour{100, 0, 0, 255};
    properties.fillColour2 = Colour{200, 0, 0, 255};
    curve.drawCurve(context, properties);
    const auto points = context.ofKind(Kind::point);
    // Without this check an empty drawing would pass, as the loop below would have nothing to
    // compare.
    ASSERT_FALSE(points.empty());
    for (const auto& point : points)
    {
        // Dither shifts the gradient position, and near either end it could push the colour past
        // 100 or 200. The bounds check that it is held within the two fill colours.
        ASSERT_GE(point.colour.red, 100);
        ASSERT_LE(point.colour.red, 200);
    }
}

TEST(ICurveDisplayerTest, MarkersAndRectangles)
{
    TestCurve curve;
    RecordingDrawContext context;
    ICurveDisplayer::ICurveDisplayerProperties properties;
    properties.hMarkerColour = red;
    properties.hMarkerValue = 0.5f;
    properties.vMarkerColour = black;
    properties.vMarkerPosition = 0.25f;
    properties.markerLineWidth = 3.0;
    // Fill, curve and grid colours are left unset, so the two markers are the only lines. The
    // horizontal one comes first: value 0.5 snaps from 32.5 to 33. The vertical one stands at 10 +
    // 0.25 * 100 = 35.
    curve.drawCurve(context, properties);
    const auto lines = context.ofKind(Kind::line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].from, (Point{10, 33}));
    EXPECT_EQ(lines[0].to, (Point{110, 33}));
    EXPECT_EQ(lines[0].colour, red);
    EXPECT_EQ(lines[1].from, (Point{35, 70}));
    EXPECT_EQ(lines[1].to, (Point{35, 20}));
    EXPECT_EQ(lines[1].lineWidth, 3.0);

    RecordingDrawContext rects;
    // The values -1 and 1 give rows 70 and 20. The rectangle comes out 20 wide, matching the last
    // argument.
    curve.drawRect(rects, 0.5, -1.0, 0.4, 1.0, 20.0);
    const auto drawn = rects.ofKind(Kind::rect);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].rect, (Platform::Rect{50, 20, 70, 70}));
    EXPECT_EQ(drawn[0].style, Platform::DrawStyle::filled);
}

TEST(ICurveDisplayerTest, SingleColumnDrawsAtTheStartOfTheRange)
{
    TestCurve curve;
    // With one column the usual division by columns - 1 would be by zero, so the position must
    // come out as exactly 0 rather than NaN.
    curve.columns = 1;
    std::vector<float> positions;
    curve.function = [&](float x)
    {
        positions.push_back(x);
        return 0.0f;
    };
    RecordingDrawContext context;
    ICurveDisplayer::ICurveDisplayerProperties properties;
    properties.curveColour = red;
    curve.drawCurve(context, properties);
    // Comparing the whole vector also proves that the function is evaluated just once.
    EXPECT_EQ(positions, (std::vector<float>{0.0f}));
}

TEST(CurveDeformerTest, DeformersReshapeTheFunction)
{
    const ICurveDisplayer::Function identity = [](float x) { return x; };
    const ICurveDisplayer::Function bipolar = [](float x) { return x < 0.5f ? -0.8f : 0.9f; };

    ICurveDisplayer::PwmDeformer pwm;
    pwm.setParameters(0.5f, 0.0f);
    // Moves the pivot 0.5 to 0.25 and stretches both sides linearly. Input 0.25 is halfway to the
    // pivot and reads 0.125. Input 0.75 is halfway from the pivot to 1 and reads 0.25 + 0.5 * 0.75
    // = 0.625.
    pwm.setTarget(0.25f, 0.0f);
    // The copy takes the target along, so setting the parameters again changes the peak and keeps
    // the target at 0.25.
    ICurveDisplayer::PwmDeformer peaked = pwm;
    peaked.setParameters(0.5f, 0.4f); // peakA 0.4, peakB 0
    ICurveDisplayer::SyncDeformer sync;
    sync.setParameters(0.5f, 0.0f);
    ICurveDisplayer::ClipDeformer clipBelow, clipAbove;
    // The sign of the second parameter picks the side: -0.5 is a floor for lower values, 0.5 a
    // ceiling for higher ones.
    clipBelow.setParameters(0.0f, -0.5f);
    clipAbove.setParameters(0.0f, 0.5f);

    struct Case
    {
        const char* name;
        const ICurveDisplayer::Deformer& deformer;
        // Some rows bind this reference to a temporary function made from a lambda. Brace
        // initialisation of the aggregate keeps that temporary alive as long as the table, which a
        // constructor taking the reference would not do.
        const ICurveDisplayer::Function& function;
        float x;
        float expected;
    };
    // The peak is added to the function's value: 0 + 0.4 gives 0.4, and 0.9 + 0.4 is cut to 1.
    // Sync starts over at 0.5, so 0.75 lies 0.25 past the start and reads (0.75 - 0.5) / 0.5 =
    // 0.5.
    const Case cases[] = {
        {"pwm pivot to target", pwm, identity, 0.5f, 0.25f},
        {"pwm after pivot", pwm, identity, 0.75f, 0.625f},
        {"pwm before pivot", pwm, identity, 0.25f, 0.125f},
        {"pwm peak at target", peaked, [](float) { return 0.0f; }, 0.25f, 0.4f},
        {"pwm clamps", peaked, [](float) { return 0.9f; }, 0.25f, 1.0f},
        {"sync before start", sync, identity, 0.25f, 0.25f},
        {"sync restarts", sync, identity, 0.75f, 0.5f},
        {"clip below raises", clipBelow, bipolar, 0.1f, -0.5f},
        {"clip below keeps", clipBelow, bipolar, 0.9f, 0.9f},
        {"clip above lowers", clipAbove, bipolar, 0.9f, 0.5f},
        {"clip above keeps", clipAbove, bipolar, 0.1f, -0.8f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.deformer.apply(c.function, c.x), c.expected, 1e-6);
    }

    // A pivot of 0 or 1 would leave one side of the stretch without width. Such a pivot is ignored
    // and 0.3 stays, but the peak given in the same call is still taken.
    for (float edge : {1.0f, 0.0f})
    {
        ICurveDisplayer::PwmDeformer kept;
        kept.setParameters(0.3f, 0.0f);
        kept.setParameters(edge, 0.7f);
        EXPECT_EQ(kept.pivot, 0.3f);
        EXPECT_EQ(kept.peakA, 0.7f);
    }
    sync.setTarget(0.9f, 0.9f); // only the pulse-width deformer has a target
    EXPECT_EQ(sync.start, 0.5f);
}
} // namespace

// plume-sanitize: address
#include "platform/gui/CBitmap.h"
#include "platform/gui/COffscreenContext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

using namespace Platform;

namespace
{
constexpr CColor red{255, 0, 0, 255};
constexpr CColor blue{0, 0, 255, 255};
constexpr CColor green{0, 160, 0, 255};
constexpr CColor white{255, 255, 255, 255};

// The tolerance is inclusive and applies to each channel on its own, alpha too, so 0 asks for an
// exact match while 3 lets all four channels drift by 3 at once.
bool near(CColor a, CColor b, int tolerance)
{
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance && std::abs(a.alpha - b.alpha) <= tolerance;
}

// The channel order matches the braces of the expected colours in the tables, so a failure message
// can be held against its probe directly.
std::string text(CColor c)
{
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + "," +
           std::to_string(c.alpha);
}

/** A 40 x 40 point context on white at the scale; probes read the pixel under a point. */
struct Canvas
{
    // The size is in points and the scale sets the pixels behind them. White is the ground that
    // half-opaque expectations are worked out against.
    explicit Canvas(double scale) : context(COffscreenContext::create(nullptr, 40, 40, scale))
    {
        context->clearRect({0, 0, 40, 40}, white);
    }
    // Scales the point and truncates, so at scale 2 the point 10,20 reads pixel 20,40, the upper
    // left one of the four pixels in that point.
    CColor at(double x, double y) const
    {
        const double s = context->getScaleFactor();
        return context->getBitmap()->getPixel(static_cast<int>(x * s), static_cast<int>(y * s));
    }
    // Shared ownership lets a Canvas be returned by value from a helper with its bitmap still
    // alive.
    SharedPointer<COffscreenContext> context;
};

// Columns 0 to 9 are red and 10 to 19 blue, so a draw that ignores a horizontal source offset of
// 10 shows up as red.
SharedPointer<CBitmap> halfRedHalfBlue()
{
    auto bitmap = makeOwned<CBitmap>(20, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            bitmap->setPixel(x, y, x < 10 ? red : blue);
    return bitmap;
}

// Returns the first candidate that opens for reading, or an empty string when neither does; the
// caller turns the empty string into a skipped test.
std::string dejaVuPath()
{
    for (const char* p :
         {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/dejavu/DejaVuSans.ttf"})
        if (std::ifstream(p).good()) return p;
    return {};
}
} // namespace

TEST(CDrawContext, PrimitivesReadBackAtScaleOneAndTwo)
{
    struct Probe
    {
        // In points, not pixels, so one table serves both scales.
        double x, y;
        CColor expected;
    };
    struct Case
    {
        const char* name;
        std::function<void(CDrawContext&)> draw;
        std::vector<Probe> probes;
    };
    // The bitmap case captures this by reference, so it has to stay in scope until the loop at the
    // end of the test has run.
    const auto bitmap = halfRedHalfBlue();
    const std::vector<Case> cases = {
        {"filled rect",
         [](CDrawContext& c)
         {
             c.setFillColour(red);
             // The right and bottom edges are exclusive: 29,29 is red and 30,30 is still white.
             c.drawRect({10, 10, 30, 30}, DrawStyle::filled);
         },
         {{15, 15, red}, {29, 29, red}, {5, 5, white}, {30, 30, white}}},
        {"stroked rect width 1",
         [](CDrawContext& c)
         {
             // With smoothing off an edge pixel is either the full colour or untouched, so
             // single-pixel probes are decisive.
             c.setAntiAliased(false);
             c.setFrameColour(blue);
             // No width is set here, so the case also relies on a new context starting at width 1.
             // The stroke lies inside the rect: columns 10 and 29 are blue, 9 and 11 white.
             c.drawRect({10, 10, 30, 30}, DrawStyle::stroked);
         },
         {{10, 20, blue}, {29, 20, blue}, {20, 10, blue}, {11, 20, white}, {20, 20, white}, {9, 20, white}}},
        {"stroked rect width 3",
         [](CDrawContext& c)
         {
             c.setAntiAliased(false);
             c.setLineWidth(3);
             c.setFrameColour(blue);
             // A wider stroke grows inwards from the edge: columns 10 to 12 are blue on the left
             // and 13 is white, while on the right 27 is blue and 26 white.
             c.drawRect({10, 10, 30, 30}, DrawStyle::stroked);
         },
         {{10, 20, blue}, {12, 20, blue}, {13, 20, white}, {27, 20, blue}, {26, 20, white}}},
        {"filled and stroked rect",
         [](CDrawContext& c)
         {
             c.setAntiAliased(false);
             c.setFillColour(red);
             c.setFrameColour(blue);
             // The frame colour has to win on the border at 10,20, and the fill shows only within
             // it.
             c.drawRect({10, 10, 30, 30}, DrawStyle::filledAndStroked);
         },
         {{10, 20, blue}, {20, 20, red}}},
        {"line width 1",
         [](CDrawContext& c)
         {
             c.setAntiAliased(false);
             c.setFrameColour(blue);
             // A line at y 20 colours row 20 alone, not half of rows 19 and 20.
             c.drawLine({5, 20}, {35, 20});
         },
         {{20, 20, blue}, {20, 19, white}, {20, 21, white}, {3, 20, white}}},
        {"line width 3",
         [](CDrawContext& c)
         {
             c.setAntiAliased(false);
             c.setLineWidth(3);
             c.setFrameColour(blue);
             // Width 3 adds one row on either side of row 20. Rows 18 and 22 next to the edge are
             // left unprobed.
             c.drawLine({5, 20}, {35, 20});
         },
         {{20, 19, blue}, {20, 20, blue}, {20, 21, blue}, {20, 17, white}, {20, 23, white}}},
        {"rounded rect path",
         [](CDrawContext& c)
         {
             SharedPointer<CGraphicsPath> path(c.createGraphicsPath(), true);
             // The pixel at 10,10 lies about 10.6 from the corner's centre at 18,18, beyond the
             // radius of 8, so it stays white, while the middles of the edges are filled.
             path->addRoundRect({10, 10, 30, 30}, 8);
             c.setFillColour(green);
             c.drawGraphicsPath(*path, PathDrawMode::filled);
         },
         {{20, 20, green}, {20, 10, green}, {10, 20, green}, {10, 10, white}, {29, 29, white}}},
        {"ellipse",
         [](CDrawContext& c)
         {
             c.setFillColour(red);
             // Centre 20,20 and radius 10: 11,11 is inside the rect but about 12 from the centre,
             // so it stays white, and 20,11 is within reach.
             c.drawEllipse({10, 10, 30, 30}, DrawStyle::filled);
         },
         {{20, 20, red}, {11, 11, white}, {20, 11, red}}},
        {"pie arc from 3 to 6 o'clock",
         [](CDrawContext& c)
         {
             c.setFillColour(red);
             // Angles are in degrees, starting at 3 o'clock and growing clockwise. 0 to 90
             // therefore fills only the lower right quarter, and one probe sits in each of the
             // four.
             c.drawArc({0, 0, 40, 40}, 0, 90, DrawStyle::filled);
         },
         {{28, 28, red}, {12, 28, white}, {28, 12, white}, {12, 12, white}}},
        {"polygon",
         [](CDrawContext& c)
         {
             c.setFillColour(red);
             // The long side runs along x + y = 40: 12,12 adds up to 24 and is inside, 28,28 to 56
             // and is outside.
             c.drawPolygon({{10, 10}, {30, 10}, {10, 30}}, DrawStyle::filled);
         },
         {{12, 12, red}, {28, 28, white}}},
        {"point",
         [](CDrawContext& c) {
             c.drawPoint({5, 7}, blue);
         },
         {{5, 7, blue}, {6, 7, white}, {5, 8, white}}},
        {"bitmap at half opacity from a source offset",
         [&bitmap](CDrawContext& c) {
             // The offset of 10 selects the blue half of the bitmap. At half opacity over white,
             // red and green fall to about 127 and blue stays at 255.
             c.drawBitmap(*bitmap, {10, 10, 20, 20}, {10, 0}, 0.5f);
         },
         {{15, 15, {127, 127, 255, 255}}, {21, 15, white}, {9, 15, white}}},
        {"clipping",
         [](CDrawContext& c)
         {
             // The rect reaches to x 30 but the clip ends at 20, so 25,15 must stay white.
             c.setClipRect({0, 0, 20, 40});
             c.setFillColour(red);
             c.drawRect({10, 10, 30, 30}, DrawStyle::filled);
         },
         {{15, 15, red}, {25, 15, white}}},
        {"offset moves drawing and clip",
         [](CDrawContext& c)
         {
             c.setOffset({10, 10});
             // The clip is given in offset coordinates, so it covers 10 to 15 on the canvas and
             // cuts the rect, which would reach 30, before 16,12.
             c.setClipRect({0, 0, 5, 5});
             c.setFillColour(red);
             c.drawRect({0, 0, 20, 20}, DrawStyle::filled);
         },
         {{12, 12, red}, {16, 12, white}, {5, 5, white}}},
        {"saved state comes back",
         [](CDrawContext& c)
         {
             c.setFillColour(red);
             c.saveGlobalState();
             c.setFillColour(blue);
             c.setClipRect({0, 0, 1, 1});
             // Both later changes must be undone: a surviving fill would leave 20,20 blue, and a
             // surviving one-point clip would leave it white.
             c.restoreGlobalState();
             c.drawRect({10, 10, 30, 30}, DrawStyle::filled);
         },
         {{20, 20, red}}},
        {"global alpha",
         [](CDrawContext& c)
         {
             // Opaque blue at half alpha over white gives the same 127,127,255 as the half-opacity
             // bitmap case.
             c.setGlobalAlpha(0.5f);
             c.setFillColour(blue);
             c.drawRect({10, 10, 30, 30}, DrawStyle::filled);
         },
         {{20, 20, {127, 127, 255, 255}}}},
    };
    for (double scale : {1.0, 2.0})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.name << " at scale " << scale);
            // A fresh canvas for each case and scale keeps colours, clips and offsets from leaking
            // into the next case.
            Canvas canvas(scale);
            c.draw(*canvas.context);
            // Drawing is ended before any pixel is read; the other drawing tests here keep to the
            // same order.
            canvas.context->endDraw();
            for (const auto& p : c.probes)
            {
                const CColor got = canvas.at(p.x, p.y);
                // A difference of 3 covers the rounding of a half blend, which may come out as 127
                // or 128.
                EXPECT_TRUE(near(got, p.expected, 3))
                    << "at " << p.x << "," << p.y << ": " << text(got) << " instead of " << text(p.expected);
            }
        }
}

TEST(CDrawContext, AnOpaqueBitmapAtFullOpacityLandsPixelForPixel)
{
    // Columns: opaque red, blue at half alpha, transparent, opaque green; four rows alike.
    auto source = makeOwned<CBitmap>(4, 4);
    for (int y = 0; y < 4; ++y)
    {
        // Column 2 is never written, so the test relies on a new bitmap starting out transparent.
        source->setPixel(0, y, red);
        source->setPixel(1, y, {0, 0, 255, 128});
        source->setPixel(3, y, green);
    }
    // Opaque but for one pixel in its second row.
    auto solid = makeOwned<CBitmap>(40, 2);
    // Row 0 is opaque throughout and row 1 has a hole at column 30, so neighbouring rows need
    // different treatment in a single draw.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 40; ++x)
            if (x != 30 || y != 1) solid->setPixel(x, y, red);
    // Alpha 128 leaves 255 - 128 = 127 of the white ground in red and green, while blue stays
    // full.
    const CColor halfBlue{127, 127, 255, 255};
    struct Probe
    {
        int x, y;
        CColor expected;
    };
    struct Case
    {
        const char* name;
        std::function<void(CDrawContext&)> draw;
        std::vector<Probe> probes;
    };
    const std::vector<Case> cases = {
        {"in place",
         [&](CDrawContext& c) {
             c.drawBitmap(*source, {10, 10, 14, 14});
         },
         {{10, 10, red},
          {11, 13, halfBlue},
          {12, 10, white},
          {13, 13, green},
          {14, 10, white},
          {9, 10, white},
          {10, 14, white}}},
        {"opaque rows and a row with a hole",
         [&](CDrawContext& c) {
             // The hole at 30,11 must show the ground without cutting short the row: 39,11 behind
             // it is still red.
             c.drawBitmap(*solid, {0, 10, 40, 12});
         },
         {{30, 10, red}, {30, 11, white}, {29, 11, red}, {39, 11, red}, {0, 10, red}, {0, 12, white}}},
        {"from an offset in the source",
         [&](CDrawContext& c) {
             // Destination column 10 takes source column 2, which is transparent, and column 11
             // takes source column 3, green.
             c.drawBitmap(*source, {10, 10, 12, 12}, {2, 1});
         },
         {{10, 10, white}, {11, 10, green}, {11, 11, green}, {11, 12, white}, {12, 10, white}}},
        {"a rect larger than the source",
         [&](CDrawContext& c) {
             // The bitmap is neither stretched nor repeated: it fills its own 4 x 4 and leaves the
             // rest of the rect white.
             c.drawBitmap(*source, {20, 20, 30, 30});
         },
         {{23, 23, green}, {24, 20, white}, {20, 24, white}}},
        {"moved by the offset, within the clip",
         [&](CDrawContext& c)
         {
             c.setOffset({5, 5});
             c.setClipRect({0, 0, 2, 3});
             // The clip becomes 5 to 7 by 5 to 8 on the canvas, so 6,7 is the last pixel drawn,
             // and the green column at 8 is cut away.
             c.drawBitmap(*source, {0, 0, 4, 4});
         },
         {{5, 5, red}, {6, 7, halfBlue}, {8, 5, white}, {5, 8, white}, {0, 0, white}}},
        {"partly off the canvas",
         [&](CDrawContext& c) {
             // Two rows lie above the canvas and two columns to its right, so canvas pixel 38,0
             // comes from source pixel 0,2.
             c.drawBitmap(*source, {38, -2, 42, 2});
         },
         {{38, 0, red}, {39, 1, halfBlue}, {37, 0, white}, {38, 2, white}}},
        {"an empty clip",
         [&](CDrawContext& c)
         {
             // An empty clip means that nothing is drawn, not that clipping is off.
             c.setClipRect({10, 10, 10, 10});
             c.drawBitmap(*source, {10, 10, 14, 14});
         },
         {{10, 10, white}, {13, 13, white}}},
        {"half a point along still draws",
         [&](CDrawContext& c) {
             // Off the pixel grid the source has to be blended. Pixel 12 falls half on column 1
             // with alpha 128 and half on the transparent column 2: alpha 64, which leaves 255 -
             // 64 = 191.
             c.drawBitmap(*source, {10.5, 10, 14.5, 14});
         },
         {{12, 11, {191, 191, 255, 255}}, {9, 10, white}, {15, 10, white}}}, // between half blue and none
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Canvas canvas(1.0);
        c.draw(*canvas.context);
        canvas.context->endDraw();
        for (const auto& p : c.probes)
        {
            const CColor got = canvas.context->getBitmap()->getPixel(p.x, p.y);
            EXPECT_TRUE(near(got, p.expected, 3))
                << "at " << p.x << "," << p.y << ": " << text(got) << " instead of " << text(p.expected);
        }
    }
}

TEST(CDrawContext, ASlantedLineCoversWhatItsStrokedOutlineCovers)
{
    // The same segment as a line and as a stroked one-segment shape: the two must agree pixel
    // for pixel, whatever way the line slants and wherever it is cut off. The shape's coverage
    // is coarser at the butt ends (up to about a tenth of a pixel there), hence the tolerance.
    struct Case
    {
        const char* name;
        CPoint from, to;
        double width;
        CPoint offset;
        CRect clip;
    };
    // Far larger than the canvas, so it cuts nothing off.
    const CRect none{-1.0e9, -1.0e9, 1.0e9, 1.0e9};
    const Case cases[] = {
        {"steep, down", {10, 2}, {12, 37}, 1, {}, none},
        {"steep, up, from half points", {20.5, 35.5}, {19.25, 3.75}, 1, {}, none},
        {"shallow", {2, 10}, {37, 14}, 1, {}, none},
        {"shallow, leftwards", {37.3, 30}, {3.6, 21.2}, 1, {}, none},
        {"diagonal, thick", {5, 5}, {35, 35}, 3, {}, none},
        {"thin", {5, 30}, {35, 8}, 0.5, {}, none},
        {"past every edge", {-10, -5}, {50, 47}, 2, {}, none},
        {"moved by the offset", {0, 0}, {20, 25}, 1, {8, 6}, none},
        {"cut by the clip", {5, 5}, {35, 30}, 1.5, {}, {10, 8, 30, 24}},
        {"ends far away", {-1.0e4, 20}, {1.0e4, 21}, 1, {}, none},
    };
    // Both renderings share offset, clip, colour and width; the final drawing call is the one
    // thing that differs, so a mismatch can only come from there.
    auto render = [](const Case& c, bool asShape)
    {
        Canvas canvas(1.0);
        auto& context = *canvas.context;
        context.setOffset(c.offset);
        context.setClipRect(c.clip);
        // Red spans 255 - 40 = 215 steps against white, so a coverage error of a tenth is about
        // 21, just within the 24 allowed below.
        context.setFrameColour({40, 190, 250, 255});
        context.setLineWidth(c.width);
        if (asShape)
        {
            SharedPointer<CGraphicsPath> path(context.createGraphicsPath(), true);
            path->beginSubpath(c.from);
            path->addLine(c.to);
            context.drawGraphicsPath(*path, PathDrawMode::stroked);
        }
        else
            context.drawLine(c.from, c.to);
        context.endDraw();
        return canvas;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Canvas line = render(c, false);
        const Canvas shape = render(c, true);
        int drawn = 0, apart = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
            {
                const CColor a = line.context->getBitmap()->getPixel(x, y);
                const CColor b = shape.context->getBitmap()->getPixel(x, y);
                if (!(b == white)) ++drawn;
                if (!near(a, b, 24))
                {
                    ++apart;
                    // Reports at most five pixels, so that a line that is wholly off does not
                    // flood the output.
                    if (apart <= 5)
                        ADD_FAILURE()
                            << "at " << x << "," << y << ": " << text(a) << " instead of " << text(b);
                }
                // Leaves only the current row; each later row still compares its first pixel
                // before it stops here as well.
                if (apart > 5) break;
            }
        // Two blank canvases would agree perfectly, so the shape must have left a visible mark.
        EXPECT_GT(drawn, 10);
    }
    // Ends a billion pixels away, past any row or column index, still give the part that crosses.
    Canvas canvas(1.0);
    canvas.context->setFrameColour(blue);
    canvas.context->drawLine({-1.0e9, -1.0e9}, {1.0e9, 1.0e9});
    canvas.context->endDraw();
    // Smoothing leaves even a pixel on the diagonal partly covered, hence the wide tolerance. The
    // pixel at 5,30 is far from the line and must be untouched.
    EXPECT_TRUE(near(canvas.at(20, 20), blue, 80)) << text(canvas.at(20, 20));
    EXPECT_TRUE(near(canvas.at(5, 30), white, 0)) << text(canvas.at(5, 30));
}

TEST(CDrawContext, TextAlignsLeftCentredAndRightInItsRect)
{
    const auto path = dejaVuPath();
    if (path.empty()) GTEST_SKIP() << "DejaVu Sans is not installed (fonts-dejavu-core)";
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(CFontDesc::registerFontData("Plume Test Sans", bytes.data(), bytes.size()));

    struct Case
    {
        CHoriTxtAlign align;
        const char* name;
    };
    for (double scale : {1.0, 2.0})
        for (const auto& c :
             {Case{kLeftText, "left"}, Case{kCenterText, "centre"}, Case{kRightText, "right"}})
        {
            SCOPED_TRACE(testing::Message() << c.name << " at scale " << scale);
            auto context = COffscreenContext::create(nullptr, 200, 30, scale);
            context->clearRect({0, 0, 200, 30}, white);
            context->setFont(CFontDesc("Plume Test Sans", 14));
            context->setFontColour({0, 0, 0, 255});
            const double width = context->getStringWidth("HHHH");
            // A width near zero would make the comparison with the ink below meaningless.
            ASSERT_GT(width, 20.0);
            context->drawString("HHHH", {20, 0, 180, 30}, c.align);
            context->endDraw();
            const CBitmap& b = *context->getBitmap();
            // Columns are scanned from left to right, so the first hit fixes the left edge and
            // each later one moves the right edge. Both are in pixels.
            int first = -1;
            int last = -1;
            for (int x = 0; x < b.getPixelWidth(); ++x)
                for (int y = 0; y < b.getPixelHeight(); ++y)
                    if (b.getPixel(x, y).red < 128)
                    {
                        if (first < 0) first = x;
                        last = x;
                    }
            ASSERT_GE(first, 0);
            const double left = first / scale;
            // The +1 takes the far side of the last inked pixel; dividing by the scale brings it
            // back to points.
            const double right = (last + 1) / scale;
            const double slack = 3.0;
            // The rect runs from 20 to 180, so its middle is at 100.
            const double expected = c.align == kLeftText ? 20.0 : c.align == kRightText ? 180.0 : 100.0;
            const double measured = c.align == kLeftText    ? left
                                    : c.align == kRightText ? right
                                                            : (left + right) / 2.0;
            EXPECT_NEAR(measured, expected, slack);
            EXPECT_NEAR(right - left, width, 2 * slack); // the ink lies inside the advance
        }
}

TEST(CDrawContext, ANewContextNeedsAPositiveSize)
{
    // One zero and one negative side: each gives a null pointer, not an empty context.
    EXPECT_FALSE(COffscreenContext::create(nullptr, 0, 10));
    EXPECT_FALSE(COffscreenContext::create(nullptr, 10, -1));
    auto context = COffscreenContext::create(nullptr, 10.5, 3, 2.0);
    ASSERT_TRUE(context);
    // Sizes in points may be fractional: 10.5 x 2 = 21 pixels wide and 3 x 2 = 6 high.
    EXPECT_EQ(context->getBitmap()->getPixelWidth(), 21);
    EXPECT_EQ(context->getBitmap()->getPixelHeight(), 6);
}

// The skinned scrollbar painter: its keys, the scroller's shape and that an unskinned drawer
// paints nothing.
#include "EditorFixture.h"

#include "platform/gui/CBitmap.h"
#include "platform/gui/COffscreenContext.h"
#include "ui/editor/ScrollbarDrawer.h"

using namespace EditorTesting;

namespace
{
struct ScrollbarDrawing : SkinStore
{
    /** How many pixels of a 40 x 40 transparent image the drawer covers. */
    int paintedPixels(Vuvazi::ScrollbarDrawer& drawer)
    {
        // The background takes the top ten rows and the scroller rows 20 to 29, so the two never
        // overlap and at most 400 + 200 pixels can be covered. Pixels are read only after
        // endDraw().
        auto context = COffscreenContext::create(nullptr, 40, 40);
        context->beginDraw();
        drawer.drawScrollbarBackground(context.get(), {0, 0, 40, 10}, CScrollbar::kHorizontal, nullptr);
        drawer.drawScrollbarScroller(context.get(), {0, 20, 20, 30}, CScrollbar::kHorizontal, nullptr);
        context->endDraw();
        int painted = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                if (context->getBitmap()->getPixel(x, y).alpha != 0) ++painted;
        return painted;
    }
};
} // namespace

TEST_F(ScrollbarDrawing, KeysOfTheClassWinOverClassLessKeysOverDefaults)
{
    // Each key tests one step of the lookup: the scroller colour is given both with and without
    // the class, the extra width and round style only without it, and the frame colour only in the
    // template.
    merge("scrollerColor = #102030\n"
          "frontEndEditor.scrollerColor = #405060\n"
          "scrollerExtraWidth = 3\n"
          "scrollbarRoundStyle = true\n"
          "frontEndEditor.template = other\n"
          "other.scrollbarFrameColor = #FF0000\n");
    Vuvazi::ScrollbarDrawer drawer;
    drawer.loadSkin("frontEndEditor");
    EXPECT_EQ(drawer.getScrollerColor(), (CColor{0x40, 0x50, 0x60, 255}));
    EXPECT_EQ(drawer.scrollerExtraWidth, 3);
    EXPECT_TRUE(drawer.roundStyle);
    // No template fallback for the scrollbar keys.
    EXPECT_EQ(drawer.getFrameColor(), kTransparentCColor);
    EXPECT_EQ(drawer.getBackgroundColor(), kTransparentCColor);
    EXPECT_EQ(drawer.getScrollerFrameColor(), kTransparentCColor);
}

TEST_F(ScrollbarDrawing, ADrawerLeftAtItsDefaultsPaintsNothingAndAColouredOnePaints)
{
    Vuvazi::ScrollbarDrawer drawer;
    drawer.loadSkin("frontEndEditor");
    EXPECT_EQ(paintedPixels(drawer), 0);
    // Only the scroller has a colour now, so the background still adds nothing. The scroller
    // covers 20 x 10 = 200 pixels; asking for more than 150 leaves room for rounded corners.
    drawer.scrollerColor = {200, 10, 10, 255};
    EXPECT_GT(paintedPixels(drawer), 150);
}

TEST_F(ScrollbarDrawing, TheScrollerShapeFollowsRoundStyleAndExtraWidth)
{
    struct Case
    {
        const char* what;
        bool round;
        int extra;
        CRect rect;
        int direction;
        CRect drawn;
        double radius;
    };
    // A round scroller is at least twice as long as it is thick: 12 x 10 grows to 20 x 10. The
    // extra width is added on both sides across the direction, so 10 to 18 becomes 8 to 20. The
    // radius is half the shorter side of the rect passed in, before widening or rounding: (8.2 -
    // 0.6) / 2 = 3.8.
    const Case cases[] = {
        {"round horizontal 10 high", true, 0, {0, 0, 12, 10}, CScrollbar::kHorizontal, {0, 0, 20, 10}, 5.0},
        {"round vertical 8 wide", true, 0, {0, 0, 8, 10}, CScrollbar::kVertical, {0, 0, 8, 16}, 4.0},
        {"square keeps its rect", false, 0, {0, 0, 12, 10}, CScrollbar::kHorizontal, {0, 0, 12, 10}, 5.0},
        {"extra 2 on vertical 8", false, 2, {10, 5, 18, 45}, CScrollbar::kVertical, {8, 5, 20, 45}, 4.0},
        {"extra 2 on horizontal", false, 2, {5, 10, 45, 18}, CScrollbar::kHorizontal, {5, 8, 45, 20}, 4.0},
        {"rounded to whole pixels",
         false,
         0,
         {0.4, 0.6, 10.5, 8.2},
         CScrollbar::kVertical,
         {0, 1, 11, 8},
         3.8},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new drawer for each case, with its fields set directly, so no skin plays a part.
        Vuvazi::ScrollbarDrawer drawer;
        drawer.roundStyle = c.round;
        drawer.scrollerExtraWidth = c.extra;
        const auto shape = drawer.getScrollerShape(c.rect, c.direction);
        EXPECT_EQ(shape.rect, c.drawn);
        // Compared with a tolerance because 8.2 - 0.6 is not exact in binary.
        EXPECT_NEAR(shape.radius, c.radius, 1e-9);
    }
}

/*
 * Puts a scroll view through three checks: which bars its style and content call for, how a wheel
 * turn becomes an offset that content and clicks follow, and what a scrolled view paints. Two
 * helpers make the last one measurable: a child that fills itself with one colour, to be read back
 * as pixels, and a drawer that notes the calls the bars make to it. The views are 100 by 100 with
 * bars 10 thick, so a shown bar leaves 90 in its direction.
 */
#include "platform/gui/CScrollView.h"
#include "ViewProbes.h"
#include "platform/gui/CBitmap.h"
#include "platform/gui/CDrawContext.h"

#include <gtest/gtest.h>

using namespace ViewKitTest;

namespace
{
constexpr std::int32_t bothScrollbars = 7;

struct Swatch : CView
{
    Swatch(CRect r, CColor c) : CView(r), colour(c) {}
    void draw(CDrawContext* context) override
    {
        context->setFillColour(colour);
        context->drawRect(size, DrawStyle::filled);
    }
    CColor colour;
};

struct DrawerProbe : IScrollbarDrawer
{
    void drawScrollbarBackground(CDrawContext*, const CRect&, int direction, CScrollbar*) override
    {
        calls.push_back("background " + std::to_string(direction));
    }
    void drawScrollbarScroller(CDrawContext*, const CRect& size, int direction, CScrollbar*) override
    {
        calls.push_back("scroller " + std::to_string(direction));
        // Each scroller call overwrites this, so after a render it holds the bar drawn last, here
        // the horizontal one.
        lastScroller = size;
    }
    std::vector<std::string> calls;
    CRect lastScroller;
};
} // namespace

TEST(CScrollView, StyleAndAutoHideDecideWhichScrollbarsShow)
{
    struct Case
    {
        std::int32_t style;
        CRect content;
        bool vertical;
        bool horizontal;
        CRect viewport;
    };
    // Content that equals the room left needs no bar: 100 by 100 fits exactly, and 90 by 400 still
    // fits in width once the vertical bar has taken its 10.
    const Case cases[] = {
        {bothScrollbars, {0, 0, 400, 400}, true, true, {0, 0, 90, 90}},
        {bothScrollbars | CScrollView::kAutoHideScrollbars, {0, 0, 100, 100}, false, false, {0, 0, 100, 100}},
        {bothScrollbars | CScrollView::kAutoHideScrollbars, {0, 0, 90, 400}, true, false, {0, 0, 90, 100}},
        // the vertical bar narrows the view, so the horizontal one is needed too
        {bothScrollbars | CScrollView::kAutoHideScrollbars, {0, 0, 95, 400}, true, true, {0, 0, 90, 90}},
        {CScrollView::kVerticalScrollbar, {0, 0, 400, 400}, true, false, {0, 0, 90, 100}},
        {bothScrollbars, {}, true, true, {0, 0, 90, 90}}, // empty content: the view's own size
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " content " << c.content.getWidth());
        auto view = makeOwned<CScrollView>(CRect{0, 0, 100, 100}, c.content, c.style, 10);
        auto* v = view->getVerticalScrollbar();
        auto* h = view->getHorizontalScrollbar();
        // A bar counts as not shown both when the pointer is null and when the bar exists but is
        // invisible.
        EXPECT_EQ(v && v->isVisible(), c.vertical);
        EXPECT_EQ(h && h->isVisible(), c.horizontal);
        EXPECT_EQ(view->getContainer()->getViewSize(), c.viewport);
    }
    auto view = makeOwned<CScrollView>(CRect{0, 0, 100, 100}, CRect{}, bothScrollbars, 10);
    EXPECT_EQ(view->getContainerSize(), (CRect{0, 0, 100, 100}));
    // Zero width hides the bar although the style asks for it, and the container gets the whole
    // area back.
    view->setScrollbarWidth(0);
    EXPECT_FALSE(view->getVerticalScrollbar()->isVisible());
    EXPECT_EQ(view->getContainer()->getViewSize(), (CRect{0, 0, 100, 100}));
}

TEST(CScrollView, TheWheelScrollsByItsStepAndContentFollows)
{
    FrameFixture f;
    auto* view =
        new CScrollView(CRect{0, 0, 100, 100}, CRect{0, 0, 100, 1000}, CScrollView::kVerticalScrollbar, 10);
    f.frame->addView(view);
    auto* row = f.add(*view->getContainer(), "row", {0, 500, 90, 520});
    // The step is a share of the scroll range: 0.05 * 100 / 1000 is 0.005. The range is 1000 less
    // the 100 visible, and a wheel distance of -100 moves down by half of it.
    view->getVerticalScrollbar()->setWheelStep(0.05f * 100.0f / 1000.0f);
    f.log.clear();

    // Below the top of the content nothing takes the wheel but the scroll view itself.
    EXPECT_TRUE(f.frame->platformOnMouseWheel({50, 50}, kMouseWheelAxisY, -100.0f, 0));
    EXPECT_NEAR(view->getScrollOffset().y, 450.0, 1e-3); // 100 steps of 0.005 of 900
    EXPECT_EQ(view->getVisibleSize(), (CRect{0, 450, 90, 550}));

    // The row now lies at 50..70 in the frame: clicks reach it in its own content coordinates.
    f.frame->platformOnMouseDown({10, 60}, kLButton);
    f.frame->platformOnMouseUp({10, 60}, kLButton);
    // Frame y 60 plus the offset 450 gives 510.
    EXPECT_EQ(f.log.presses(), "row down 10,510|row up 10,510");
    EXPECT_TRUE(f.frame->platformOnMouseWheel({50, 60}, kMouseWheelAxisY, 1.0f, 0)); // the row takes it first
    EXPECT_EQ(view->getScrollOffset().y, 450.0);
    // y 90 is below the row, so the event falls to the scroll view, which reports it as not
    // handled.
    EXPECT_FALSE(f.frame->platformOnMouseWheel({50, 90}, kMouseWheelAxisX, 1.0f, 0)); // no horizontal bar
    (void)row;
}

TEST(CScrollView, ScrolledContentDrawsAtItsOffsetWithTheDrawersBars)
{
    auto frame = makeOwned<CFrame>(CRect{0, 0, 100, 100});
    frame->open();
    auto* view = new CScrollView(CRect{0, 0, 100, 100}, CRect{0, 0, 300, 300}, bothScrollbars, 10);
    frame->addView(view);
    DrawerProbe drawer;
    // One probe serves both bars, so its list keeps the order between them too.
    view->getVerticalScrollbar()->setDrawer(&drawer);
    view->getHorizontalScrollbar()->setDrawer(&drawer);
    view->addView(new Swatch({200, 200, 240, 240}, {255, 0, 0, 255}));
    view->scrollTo({180, 180});
    EXPECT_EQ(view->getScrollOffset(), (CPoint{180, 180}));
    view->scrollTo({1000, -5}); // clamped to the content
    // 300 of content less 90 visible makes 210 the largest offset, and -5 is raised to 0.
    EXPECT_EQ(view->getScrollOffset(), (CPoint{210, 0}));
    view->scrollTo({180, 180});
    auto image = frame->renderToBitmap(1.0);
    // Scrolled by 180, the swatch at 200..240 lands at 20..60, so 30 is inside it and 15 is
    // outside.
    EXPECT_EQ(image->getPixel(30, 30), (CColor{255, 0, 0, 255}));
    EXPECT_EQ(image->getPixel(15, 15), (CColor{0, 0, 0, 255}));
    // The exact list also shows that the scrollTo calls drew nothing themselves; only the render
    // did.
    EXPECT_EQ(drawer.calls,
              (std::vector<std::string>{"background 1", "scroller 1", "background 0", "scroller 0"}));
    // The scroller is 27 long on a track of 90. That leaves 63 to travel, and 180/210 of it puts
    // the left edge at 54.
    EXPECT_NEAR(drawer.lastScroller.getWidth(), 90.0 * 90.0 / 300.0, 1e-6);
    EXPECT_NEAR(drawer.lastScroller.left, (90.0 - 27.0) * (180.0 / 210.0), 1e-6);
}

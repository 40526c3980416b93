/*
 * Checks the arithmetic of a scrolling view and of a list of rows built on it: content size, wheel
 * steps, rebuilding of rows and the animated scroll to a row. Both views take a rectangle and a
 * scrollbar width of 10, which is subtracted from the visible area in the expected values. The
 * list subclass makes its own rows and counts them, so a test can tell kept rows from new ones.
 * The animation is advanced by firing its timer by hand, so no test waits for real time.
 */
#include "SkinFixture.h"

#include "platform/gui/Timer.h"
#include "ui/widgets/IScrollingContainer.h"
#include "ui/widgets/ScrollingBoxesListDisplayer.h"

using namespace WidgetTesting;

TEST(ScrollingContainers, AContentAreaOfNoAreaIsTheViewRectangle)
{
    struct Case
    {
        CRect content;
        CRect expected;
    };
    const CRect view{10, 20, 110, 120};
    // A zero width or a zero height is enough for the content to become the view rectangle: {5, 5,
    // 5, 300} is 295 high but has no width.
    const Case cases[] = {
        {{0, 0, 0, 0}, view},
        {{0, 0, 50, 0}, view},
        {{0, 0, 0, 70}, view},
        {{5, 5, 5, 300}, view},
        {{0, 0, 300, 400}, {0, 0, 300, 400}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.content.getWidth());
        SharedPointer<Vuvazi::IScrollingContainer> scroller(
            new Vuvazi::IScrollingContainer(view, c.content, 10), true);
        EXPECT_EQ(scroller->getContainerSize(), c.expected);
        EXPECT_NE(scroller->getVerticalScrollbar(), nullptr);
        EXPECT_NE(scroller->getHorizontalScrollbar(), nullptr);
    }
}

TEST(ScrollingContainers, AWheelStepIsAFifthOfATenthOfTheVisibleShare)
{
    SharedPointer<Vuvazi::IScrollingContainer> scroller(
        new Vuvazi::IScrollingContainer({0, 0, 100, 100}, {0, 0, 300, 400}, 10), true);
    CScrollbar* vertical = scroller->getVerticalScrollbar();
    CScrollbar* horizontal = scroller->getHorizontalScrollbar();
    // 90 is the view's 100 less the scrollbar's 10. The step is a twentieth of the visible share:
    // 0.05 * 90 / 400 = 0.01125.
    EXPECT_FLOAT_EQ(vertical->getWheelStep(), 0.05f * 90.0f / 400.0f);
    EXPECT_FLOAT_EQ(horizontal->getWheelStep(), 0.05f * 90.0f / 300.0f);

    // Changing the content or the view must refresh the steps by itself; updateWheelSteps() is not
    // called until later.
    scroller->setContainerSize({0, 0, 900, 1800});
    EXPECT_FLOAT_EQ(vertical->getWheelStep(), 0.05f * 90.0f / 1800.0f);
    scroller->setViewSize({0, 0, 200, 190});
    EXPECT_FLOAT_EQ(vertical->getWheelStep(), 0.05f * 180.0f / 1800.0f);
    // The two directions use their own sizes: 200 - 10 = 190 across and 190 - 10 = 180 down.
    EXPECT_FLOAT_EQ(horizontal->getWheelStep(), 0.05f * 190.0f / 900.0f);

    const float before = vertical->getWheelStep();
    // With a content extent of 0 the share would be a division by zero, so the old step has to
    // survive.
    vertical->setExtents(180, 0);
    scroller->updateWheelSteps();
    EXPECT_EQ(vertical->getWheelStep(), before) << "no content extent: the step stays";

    // Brings back a usable content extent for the wheel test. One notch of -1 moves the value down
    // the content by one step, 0.005.
    scroller->setContainerSize({0, 0, 900, 1800});
    scroller->onWheel({50, 50}, kMouseWheelAxisY, -1.0f, {});
    EXPECT_FLOAT_EQ(vertical->getValue(), 0.05f * 180.0f / 1800.0f);
}

namespace
{
/** Rows of 200 x 50 numbered in the order they were made. */
struct NumberedRows : Vuvazi::ScrollingBoxesListDisplayer
{
    NumberedRows() : ScrollingBoxesListDisplayer({0, 0, 100, 100}, 10) {}
    int getNumRows() const override { return count; }
    CView* createRowBox(int index) override
    {
        // Never reset, so it adds up over all rebuilds.
        ++made;
        // Narrower than the list; the layout is expected to widen each row to 90 and stack the
        // rows by their height of 50.
        return new CView({0, 0, 20, 50});
    }
    bool keepsExistingRows() const override { return keep; }
    Easing getScrollEasing() const override
    {
        // A curve that is not linear, so the test can tell it from even steps.
        return [](double t) { return t * t; };
    }
    int count = 5;
    int made = 0;
    bool keep = false;
};
} // namespace

TEST(ScrollingLists, ARebuildRemakesOrKeepsRowsAsTheSubclassAnswers)
{
    SharedPointer<NumberedRows> list(new NumberedRows, true);
    list->rebuild();
    ASSERT_EQ(list->getRows().size(), 5u);
    EXPECT_EQ(list->getRows()[4]->getViewSize(), (CRect{0, 200, 90, 250})) << "stacked, as wide as the view";
    EXPECT_EQ(list->getContainerSize().getHeight(), 250);

    struct Case
    {
        bool keep;
        int count;
        int madeAfter;
        bool firstKept;
    };
    // The running count starts at 5 from the first build. Remaking 5 gives 10, keeping them and
    // growing to 7 adds 2, shrinking to 3 makes none, and remaking 2 gives 14.
    const Case cases[] = {
        {false, 5, 10, false}, {true, 7, 12, true}, {true, 3, 12, true}, {false, 2, 14, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.count);
        const CView* first = list->getRows().front();
        list->keep = c.keep;
        list->count = c.count;
        list->rebuild();
        EXPECT_EQ(list->getRows().size(), static_cast<std::size_t>(c.count));
        EXPECT_EQ(list->made, c.madeAfter);
        EXPECT_EQ(list->getRows().front() == first, c.firstKept);
        // Dropped rows must leave the container as well as the list of rows.
        EXPECT_EQ(list->getContainer()->getNbViews(), static_cast<std::size_t>(c.count));
        EXPECT_EQ(list->getContainerSize().getHeight(), 50.0 * c.count);
    }
}

TEST(ScrollingLists, ScrollingToARowGlidesAlongTheEasingCurve)
{
    SharedPointer<NumberedRows> list(new NumberedRows, true);
    list->rebuild();
    list->scrollToRow(3, 4);
    // The cast holds only where the test platform supplies a ManualTimer.
    auto& timer = static_cast<ManualTimer&>(list->getGlideTimer().getPlatformTimer());
    // Row 3 starts at 3 * 50 = 150. Four steps put t at 1/4, 2/4, 3/4 and 1, and squaring gives
    // 1/16, 4/16, 9/16 and all of the way.
    for (const double y : {150.0 / 16, 150.0 * 4 / 16, 150.0 * 9 / 16, 150.0})
    {
        ASSERT_TRUE(timer.fire());
        EXPECT_DOUBLE_EQ(list->getScrollOffset().y, y);
    }
    EXPECT_FALSE(list->isGliding());
    EXPECT_FALSE(timer.fire()) << "the timer stops at the row";

    // Zero steps jump at once, with no timer shot needed.
    list->scrollToRow(0, 0);
    EXPECT_EQ(list->getScrollOffset().y, 0.0);
    list->scrollToRow(9, 0);
    EXPECT_EQ(list->getScrollOffset().y, 0.0) << "no such row";
}

/*
 * Checks where a grid puts its children: cells fill from left to right, a skipped cell stays
 * empty, and a disabled grid leaves a child untouched.
 */
#include "ui/widgets/GridLayoutStrategy.h"

#include "platform/gui/CView.h"

#include <gtest/gtest.h>

using namespace Platform;
using Vuvazi::GridLayoutStrategy;

TEST(GridLayoutStrategy, PlacesEachChildInTheNextCellWhileEnabled)
{
    // Origin (5,5), cells of 40 x 30, gaps of 2 and 4, three columns. The second child starts at x
    // = 5 + 40 + 2 = 47; the skipped cell ends the row, so the third starts at y = 5 + 30 + 4 =
    // 39.
    GridLayoutStrategy grid({{5, 5}, {40, 30}, {2, 4}, 3});
    std::vector<SharedPointer<CView>> views;
    for (int i = 0; i < 5; ++i)
        views.push_back(makeOwned<CView>(CRect{100, 100, 120, 110}));
    grid.placeChild(*views[0]);
    grid.placeChild(*views[1]);
    grid.skipCell();
    grid.placeChild(*views[2]);
    struct Case
    {
        int view;
        CRect expected;
    };
    const Case cases[] = {{0, {5, 5, 25, 15}}, {1, {47, 5, 67, 15}}, {2, {5, 39, 25, 49}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.view);
        EXPECT_EQ(views[c.view]->getViewSize(), c.expected);
        EXPECT_EQ(views[c.view]->getMouseableArea(), c.expected);
    }
    grid.setEnabled(false);
    EXPECT_FALSE(grid.placeChild(*views[3]));
    EXPECT_EQ(views[3]->getViewSize(), (CRect{100, 100, 120, 110}));
    grid.setEnabled(true);
    grid.reset();
    EXPECT_TRUE(grid.placeChild(*views[4]));
    EXPECT_EQ(views[4]->getViewSize(), (CRect{5, 5, 25, 15}));

    // Zero columns means the row does not wrap: 7 x 10 = 70.
    GridLayoutStrategy row({{0, 0}, {10, 10}, {}, 0});
    EXPECT_EQ(row.getCellOrigin(7), (CPoint{70, 0}));
}

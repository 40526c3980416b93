/*
 * Opens a frame, adds one view, refreshes and closes; opening is the one checked step.
 */
#include "platform/gui/CFrame.h"

#include <gtest/gtest.h>

using namespace Platform;

TEST(ViewTree, Smoke)
{
    auto frame = makeOwned<CFrame>(CRect{0, 0, 100, 100});
    ASSERT_TRUE(frame->open());
    frame->addView(new CView(CRect{10, 10, 20, 20}));
    frame->refresh();
    frame->close();
}

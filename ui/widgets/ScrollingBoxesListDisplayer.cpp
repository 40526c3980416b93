/*
 * Stacks row boxes in a scrolling container and glides to a chosen row. rebuild brings the rows in
 * line with the subclass's count and sizes the container to fit; scrollToRow records start, target
 * and tick count, and the timer then calls glideStep until the ticks are used up.
 */
#include "ui/widgets/ScrollingBoxesListDisplayer.h"

#include <algorithm>
#include <cmath>

namespace Vuvazi
{
using namespace Platform;

ScrollingBoxesListDisplayer::ScrollingBoxesListDisplayer(const CRect& viewRect, CCoord scrollbarWidth)
    : IScrollingContainer(viewRect, {}, scrollbarWidth),
      timer(new CVSTGUITimer([this](CVSTGUITimer*) { glideStep(); }, 16, false), true)
{
}

ScrollingBoxesListDisplayer::~ScrollingBoxesListDisplayer()
{
    // The callback holds a plain pointer to this list, so it must not fire after destruction.
    timer->stop();
}

void ScrollingBoxesListDisplayer::rebuild()
{
    const int count = std::max(0, getNumRows());
    if (!keepsExistingRows())
    {
        for (auto* row : rows)
            removeView(row);
        rows.clear();
    }
    while (static_cast<int>(rows.size()) > count)
    {
        removeView(rows.back());
        rows.pop_back();
    }
    const double width = getContainer()->getWidth();
    double y = 0.0;
    // New rows start below the lowest kept one: kept rows ending at 50 put a new row of height 25
    // at 50 to 75, and the content becomes 75 high.
    for (auto* row : rows)
        y = std::max(y, row->getViewSize().bottom);
    for (int i = static_cast<int>(rows.size()); i < count; ++i)
    {
        CView* row = createRowBox(i);
        if (!row) continue;
        const double height = row->getHeight();
        const CRect place{0.0, y, std::max(width, row->getWidth()), y + height};
        row->setViewSize(place, false);
        row->setMouseableArea(place);
        addView(row);
        rows.push_back(row);
        y += height;
    }
    setContainerSize({0.0, 0.0, width, y}, true);
}

void ScrollingBoxesListDisplayer::scrollToRow(int index, int ticks)
{
    if (index < 0 || index >= static_cast<int>(rows.size())) return;
    // Starting from the current offset lets a new call take over a running glide without a jump.
    glideFrom = getScrollOffset();
    glideTo = {glideFrom.x, rows[static_cast<std::size_t>(index)]->getViewSize().top};
    glideTick = 0;
    glideTicks = std::max(0, ticks);
    if (glideTicks == 0)
    {
        scrollTo(glideTo);
        timer->stop();
        return;
    }
    timer->start();
}

void ScrollingBoxesListDisplayer::glideStep()
{
    if (glideTick >= glideTicks)
    {
        timer->stop();
        return;
    }
    ++glideTick;
    const Easing easing = getScrollEasing();
    double share = static_cast<double>(glideTick) / glideTicks;
    share = easing ? easing(share) : share;
    // A curve that yields no finite number sends this tick to the target.
    if (!std::isfinite(share)) share = 1.0;
    // The last tick lands exactly on the row, wherever the curve ends.
    if (glideTick == glideTicks) share = 1.0;
    scrollTo(
        {glideFrom.x + (glideTo.x - glideFrom.x) * share, glideFrom.y + (glideTo.y - glideFrom.y) * share});
    if (glideTick >= glideTicks) timer->stop();
}
} // namespace Vuvazi

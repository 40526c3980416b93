/*
 * Turns a running cell counter into positions and moves child views there; a placed child uses up
 * one cell.
 */
#include "ui/widgets/GridLayoutStrategy.h"

#include "platform/gui/CView.h"

namespace Vuvazi
{
Platform::CPoint GridLayoutStrategy::getCellOrigin(int index) const
{
    // With 3 columns, index 7 gives column 1 and row 2.
    const int column = settings.columns > 0 ? index % settings.columns : index;
    const int row = settings.columns > 0 ? index / settings.columns : 0;
    return {settings.origin.x + column * (settings.cellSize.x + settings.spacing.x),
            settings.origin.y + row * (settings.cellSize.y + settings.spacing.y)};
}

bool GridLayoutStrategy::placeChild(Platform::CView& child)
{
    if (!enabled) return false;
    const Platform::CPoint at = getCellOrigin(nextCell++);
    Platform::CRect size = child.getViewSize();
    const double dx = at.x - size.left;
    const double dy = at.y - size.top;
    size.offset(dx, dy);
    // The mouse area shifts by the same distance, so it keeps its place relative to the view.
    Platform::CRect area = child.getMouseableArea();
    area.offset(dx, dy);
    child.setViewSize(size);
    child.setMouseableArea(area);
    return true;
}
} // namespace Vuvazi

/*
 * Draws a panel's background, bitmap and border, and handles its placement and release as a modal
 * view. Attaching to an editor frame that shows the panel modally centres it. On removal, the
 * panel drops one reference only if prepareHandBack was called beforehand and deleteWhenRemoved
 * agrees. Painting has a rounded route through a path and a square route through plain rectangles,
 * both layering fill, bitmap and border in that order.
 */
#include "ui/widgets/AbstractPanel.h"

#include "platform/gui/CDrawContext.h"
#include "platform/gui/CFrame.h"
#include "ui/widgets/IBorderDrawer.h"
#include "ui/widgets/VstEditor.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Vuvazi
{
AbstractPanel::AbstractPanel(const Platform::CRect& size) : CViewContainer(size) {}

// setBorderWidth and setRadius only store their values, so calling them before this lets its
// redraw show all the changes together.
void AbstractPanel::setPanelColors(Platform::CColor background, Platform::CColor border)
{
    setBackgroundColor(background);
    borderColour = border;
    invalid();
}

void AbstractPanel::centreInFrame()
{
    Platform::CFrame* frame = getFrame();
    if (!frame) return;
    Platform::CRect rect = getViewSize();
    // Rounding down keeps the panel on whole pixels: a width of 301 in a frame of 800 gives a left
    // edge of 249, not 249.5.
    const double left = std::floor((frame->getWidth() - rect.getWidth()) / 2.0);
    const double top = std::floor((frame->getHeight() - rect.getHeight()) / 2.0);
    const double dx = left - rect.left;
    const double dy = top - rect.top;
    if (dx == 0.0 && dy == 0.0) return;
    rect.offset(dx, dy);
    // The mouse area is separate from the view's rectangle, so it gets the same shift to keep its
    // place relative to the panel.
    Platform::CRect area = getMouseableArea();
    area.offset(dx, dy);
    setViewSize(rect);
    setMouseableArea(area);
}

bool AbstractPanel::attached(Platform::CView* parent)
{
    if (!CViewContainer::attached(parent)) return false;
    if (auto* frame = dynamic_cast<VstEditor::VstEditorFrame*>(getFrame()); frame && frame->isModalView(this))
        centreInFrame();
    return true;
}

bool AbstractPanel::removed(Platform::CView* parent)
{
    const bool result = CViewContainer::removed(parent);
    // The container that removes the panel keeps it alive until it is done with it.
    if (std::exchange(handedBack, false) && deleteWhenRemoved()) forget();
    return result;
}

void AbstractPanel::drawBackgroundRect(Platform::CDrawContext* context, const Platform::CRect& updateRect)
{
    if (!context) return;
    const Platform::CColor background = getBackgroundColor();
    const bool filled = background.alpha != 0;
    const bool bordered = borderColour.alpha != 0 && borderWidth > 0.0;
    if (radius > 0.0)
    {
        Platform::SharedPointer<Platform::CGraphicsPath> path(context->createGraphicsPath(), true);
        if (path)
        {
            Platform::CRect inner = size;
            // A stroke is centred on its path, so half the border width is taken off each side: a
            // border of 4 insets the path by 2 and its outer edge meets the panel's edge.
            if (bordered) inner.inset(borderWidth / 2.0, borderWidth / 2.0);
            path->addRoundRect(inner, radius);
            if (filled)
            {
                context->setFillColour(background);
                context->drawGraphicsPath(*path, Platform::PathDrawMode::filled);
            }
            if (auto* bitmap = getBackground()) bitmap->draw(*context, size);
            if (bordered)
            {
                context->setFrameColour(borderColour);
                context->setLineWidth(borderWidth);
                context->drawGraphicsPath(*path, Platform::PathDrawMode::stroked);
            }
        }
        return;
    }
    if (filled)
    {
        // The square fill covers only the part being updated, while the rounded route above fills
        // its whole shape.
        Platform::CRect area = updateRect;
        area.bound(size);
        context->setFillColour(background);
        context->drawRect(area, Platform::DrawStyle::filled);
    }
    if (auto* bitmap = getBackground()) bitmap->draw(*context, size);
    if (bordered)
        IBorderDrawer::drawBorder(*context, size, borderColour, borderWidth, IBorderDrawer::allSides);
}
} // namespace Vuvazi

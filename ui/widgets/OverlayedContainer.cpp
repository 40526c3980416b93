/*
 * Paints a container in layers and turns mouse events into hover changes and taken presses. The
 * background pass lays down colour, then bitmap, then the overlay and border if they belong under
 * the children; drawRect runs the base drawing first and adds those that belong over them. Both
 * passes ask the same look getters, so a subclass changes the picture by overriding these.
 */
#include "ui/widgets/OverlayedContainer.h"

#include "platform/gui/CDrawContext.h"
#include "ui/widgets/AbstractVectorBox.h"

namespace Vuvazi
{
OverlayedContainer::OverlayedContainer(const Platform::CRect& size) : CViewContainer(size) {}

OverlayedContainer::~OverlayedContainer() = default;

// Hands back the bitmap itself when it already fits, or when the view is under one unit in either
// direction, so no empty copy is made.
Platform::CBitmap* OverlayedContainer::stretched(Platform::CBitmap& bitmap)
{
    if (bitmap.getWidth() == getWidth() && bitmap.getHeight() == getHeight()) return &bitmap;
    if (getWidth() < 1.0 || getHeight() < 1.0) return &bitmap;
    // The source is compared by address and the copy by size: a view resized from 200 by 100 to
    // 300 by 100 gets a new copy on its next stretched draw, while draws at one size reuse it.
    if (stretchSource.get() != &bitmap || !stretchCopy || stretchCopy->getWidth() != getWidth() ||
        stretchCopy->getHeight() != getHeight())
    {
        stretchSource.reset(&bitmap);
        stretchCopy =
            Platform::makeOwned<Platform::CBitmap>(getWidth(), getHeight(), bitmap.getScaleFactor());
        stretchCopy->copyPixelsFrom(bitmap);
    }
    return stretchCopy.get();
}

void OverlayedContainer::drawBackgroundRect(Platform::CDrawContext* context,
                                            const Platform::CRect& updateRect)
{
    if (!context) return;
    const auto* polygon = getSolidColorPolygon();
    const Platform::CColor colour = getBackgroundColor();
    // A view that is not transparent fills whatever its colour; a transparent one fills only with
    // a visible colour.
    if (!getTransparency() || AbstractVectorBox::isVisible(colour))
    {
        context->setFillColour(colour);
        if (polygon && polygon->size() >= 3)
        {
            // The look's points stay in container coordinates, so a copy is moved: with the view
            // at (10, 20), point (3, 4) is drawn at (13, 24).
            std::vector<Platform::CPoint> points = *polygon;
            for (auto& p : points)
                p.offset(size.left, size.top);
            context->drawPolygon(points, Platform::DrawStyle::filled);
        }
        else
        {
            Platform::CRect area = updateRect;
            area.bound(size);
            context->drawRect(area, Platform::DrawStyle::filled);
        }
    }
    if (Platform::CBitmap* bitmap = getBackgroundBitmap())
        context->drawBitmap(isStretchBackgroundBitmap() ? *stretched(*bitmap) : *bitmap, size);
    if (!isOverlayOverChilds()) drawOverlay(*context);
    if (!isBorderOverChilds()) drawOwnBorder(*context);
}

void OverlayedContainer::drawRect(Platform::CDrawContext* context, const Platform::CRect& updateRect)
{
    CViewContainer::drawRect(context, updateRect);
    if (!context || !isVisible()) return;
    const bool overlay = isOverlayOverChilds() && getOverlayBitmap();
    const bool border = isBorderOverChilds() && getCurrentBorderProperties();
    if (!overlay && !border) return;
    Platform::CRect area = updateRect;
    area.bound(size);
    // The clip set for the overlay and border must not outlast them, hence the save and restore
    // around it.
    context->saveGlobalState();
    context->setClipRect(area);
    if (overlay) drawOverlay(*context);
    if (border) drawOwnBorder(*context);
    context->restoreGlobalState();
}

void OverlayedContainer::drawOverlay(Platform::CDrawContext& context)
{
    if (Platform::CBitmap* overlay = getOverlayBitmap()) context.drawBitmap(*overlay, size);
}

void OverlayedContainer::drawOwnBorder(Platform::CDrawContext& context)
{
    if (const BorderProperties* border = getCurrentBorderProperties())
        drawBorder(context, size, border->borderColor, border->border, border->borderMask);
}

Platform::CMouseEventResult OverlayedContainer::onMouseDown(Platform::CPoint& where,
                                                            const Platform::CButtonState& buttons)
{
    const Platform::CMouseEventResult result = CViewContainer::onMouseDown(where, buttons);
    if (result == Platform::kMouseEventHandled ||
        result == Platform::kMouseDownEventHandledButDontNeedMovedOrUpEvents)
        return result;
    return capturesMouse() ? Platform::kMouseDownEventHandledButDontNeedMovedOrUpEvents : result;
}

Platform::CMouseEventResult OverlayedContainer::onMouseEntered(Platform::CPoint&,
                                                               const Platform::CButtonState&)
{
    if (hoverTracking && !hovered)
    {
        hovered = true;
        hoverChanged();
    }
    return Platform::kMouseEventHandled;
}

Platform::CMouseEventResult OverlayedContainer::onMouseExited(Platform::CPoint&,
                                                              const Platform::CButtonState&)
{
    // Does not ask hoverTracking, so a hover that began before tracking was switched off still
    // ends.
    if (hovered)
    {
        hovered = false;
        hoverChanged();
    }
    return Platform::kMouseEventHandled;
}
} // namespace Vuvazi

/*
 * Ties the wheel step of both scrollbars to the visible part of the content. The constructor and
 * both size overrides let CScrollView apply the new geometry first and recompute the steps after
 * it, because the steps are derived from the extents the bars then report.
 */
#include "ui/widgets/IScrollingContainer.h"

namespace Vuvazi
{
using namespace Platform;

CRect IScrollingContainer::contentOrView(const CRect& viewRect, const CRect& contentRect)
{
    // Both extents must be positive: a 200 x 0 content area also gives the view's rectangle.
    return contentRect.getWidth() > 0.0 && contentRect.getHeight() > 0.0 ? contentRect : viewRect;
}

IScrollingContainer::IScrollingContainer(const CRect& viewRect, const CRect& contentRect,
                                         CCoord scrollbarWidth)
    : CScrollView(viewRect, contentOrView(viewRect, contentRect), kHorizontalScrollbar | kVerticalScrollbar,
                  scrollbarWidth)
{
    setBackgroundColor(kTransparentCColor);
    updateWheelSteps();
}

void IScrollingContainer::setContainerSize(const CRect& rect, bool keepVisibleArea)
{
    CScrollView::setContainerSize(rect, keepVisibleArea);
    updateWheelSteps();
}

void IScrollingContainer::setViewSize(const CRect& rect, bool invalidate)
{
    CScrollView::setViewSize(rect, invalidate);
    updateWheelSteps();
}

void IScrollingContainer::updateWheelSteps()
{
    for (CScrollbar* bar : {getVerticalScrollbar(), getHorizontalScrollbar()})
    {
        // This test also keeps the division below from a zero extent.
        if (!bar || !(bar->getContentExtent() > 0.0)) continue;
        // With 200 visible of 1000 the step is 0.05 x 200 / 1000 = 0.01.
        bar->setWheelStep(static_cast<float>(wheelShare * bar->getVisibleExtent() / bar->getContentExtent()));
    }
}
} // namespace Vuvazi

#pragma once

#include "platform/gui/CScrollView.h"

namespace Vuvazi
{
/** A scroll view with both scrollbars over a content area; a content area of no area is the
    view's own rectangle. A wheel step moves each bar by 5 % of its visible share of the content. */
class IScrollingContainer : public Platform::CScrollView
{
public:
    static constexpr float wheelShare = 0.05f;

    IScrollingContainer(const Platform::CRect& viewRect, const Platform::CRect& contentRect,
                        Platform::CCoord scrollbarWidth);
    PLUME_GUI_CLASS(IScrollingContainer, CScrollView)

    void setContainerSize(const Platform::CRect& rect, bool keepVisibleArea = false) override;
    void setViewSize(const Platform::CRect& rect, bool invalidate = true) override;

    /** 0.05 x visible / content for each bar; a bar with no content extent keeps its step. */
    void updateWheelSteps();

    static Platform::CRect contentOrView(const Platform::CRect& viewRect, const Platform::CRect& contentRect);
};
} // namespace Vuvazi

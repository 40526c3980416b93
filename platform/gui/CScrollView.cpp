/*
 * Draws and drives scrollbars, and scrolls a larger content area inside a viewport. Views added to
 * the scroll view go into an inner container whose offset shifts its children, while the bars sit
 * beside it as the outer view's own children. Dragging or wheeling a bar changes its 0..1 value,
 * which reaches the scroll view through valueChanged and becomes a content offset; scrollTo on the
 * view goes the other way and sets both the offset and the bars.
 */
#include "platform/gui/CScrollView.h"

#include "platform/gui/CDrawContext.h"

#include <algorithm>
#include <cmath>

namespace Platform
{
// ---------------------------------------------------------------------------------------------
// Scrollbar

CScrollbar::CScrollbar(const CRect& size, CControlListener* listener, std::int32_t tag,
                       ScrollbarDirection direction)
    : CControl(size, listener, tag), direction(direction)
{
    value = 0.0f;
}

void CScrollbar::setExtents(double visibleExtent, double contentExtent)
{
    visible = std::max(0.0, visibleExtent);
    content = std::max(0.0, contentExtent);
    invalid();
}

CRect CScrollbar::getScrollerRect() const
{
    const double track = direction == kVertical ? size.getHeight() : size.getWidth();
    // With a track of 100, 50 visible of 200 gives a share of 0.25 and a length of 25; at value
    // 0.5 the scroller starts at 75 * 0.5 = 37.5. Empty content gives a share of 1, so the
    // scroller fills the track.
    const double share = content > 0.0 ? std::clamp(visible / content, 0.0, 1.0) : 1.0;
    // Very large content would shrink the scroller to almost nothing, so it stays at least 8 long,
    // or as long as the track when that is shorter.
    const double length = std::min(track, std::max(share * track, std::min(track, 8.0)));
    const double start = (track - length) * std::clamp(static_cast<double>(value), 0.0, 1.0);
    CRect r = size;
    if (direction == kVertical)
    {
        r.top = size.top + start;
        r.bottom = r.top + length;
    }
    else
    {
        r.left = size.left + start;
        r.right = r.left + length;
    }
    return r;
}

void CScrollbar::draw(CDrawContext* context)
{
    if (drawer)
    {
        drawer->drawScrollbarBackground(context, size, direction, this);
        drawer->drawScrollbarScroller(context, getScrollerRect(), direction, this);
        return;
    }
    context->setFillColour(trackColour);
    context->drawRect(size, DrawStyle::filled);
    context->setFillColour(scrollerColour);
    context->drawRect(getScrollerRect(), DrawStyle::filled);
}

void CScrollbar::scrollTo(float newValue)
{
    newValue = std::clamp(newValue, 0.0f, 1.0f);
    if (newValue == value) return;
    value = newValue;
    invalid();
    valueChanged();
}

CMouseEventResult CScrollbar::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!(buttons & kLButton)) return kMouseEventNotHandled;
    const CRect scroller = getScrollerRect();
    const double track = direction == kVertical ? size.getHeight() : size.getWidth();
    const double length = direction == kVertical ? scroller.getHeight() : scroller.getWidth();
    const double start = direction == kVertical ? scroller.top : scroller.left;
    // grabOffset is the distance from the scroller's start to the pointer; 0 or more means a drag
    // is on, and -1 means none.
    if (scroller.pointInside(where))
        grabOffset = along(where) - start;
    else
    {
        // A press on the track centres the scroller there.
        grabOffset = length / 2.0;
        const double origin = direction == kVertical ? size.top : size.left;
        // The value is the share of the free travel, track minus length. For a track of 100 and a
        // scroller of 25, a press at 50 gives (50 - 12.5) / 75 = 0.5. A scroller that fills the
        // track has no travel, and the check avoids a division by zero.
        if (track > length)
            scrollTo(static_cast<float>((along(where) - origin - grabOffset) / (track - length)));
    }
    beginEdit();
    return kMouseEventHandled;
}

CMouseEventResult CScrollbar::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (grabOffset < 0.0) return kMouseEventNotHandled;
    const CRect scroller = getScrollerRect();
    const double track = direction == kVertical ? size.getHeight() : size.getWidth();
    const double length = direction == kVertical ? scroller.getHeight() : scroller.getWidth();
    const double origin = direction == kVertical ? size.top : size.left;
    // With grabOffset constant, the scroller follows the pointer at the point where it was seized;
    // scrollTo clamps positions beyond either end.
    if (track > length) scrollTo(static_cast<float>((along(where) - origin - grabOffset) / (track - length)));
    return kMouseEventHandled;
}

CMouseEventResult CScrollbar::onMouseUp(CPoint&, const CButtonState&)
{
    if (grabOffset >= 0.0) endEdit();
    grabOffset = -1.0;
    return kMouseEventHandled;
}

bool CScrollbar::onWheel(const CPoint&, const CMouseWheelAxis&, const float& distance, const CButtonState&)
{
    // Returning false when everything fits leaves the wheel turn to the caller. Otherwise the turn
    // counts as handled even at either end, where scrollTo changes nothing.
    if (content <= visible) return false;
    // A turn away from the user (positive) scrolls towards the start.
    scrollTo(value - distance * wheelStep);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Scroll view

void CScrollContainer::setScrollOffset(const CPoint& value)
{
    if (value == offset) return;
    offset = value;
    invalid();
}

CScrollView::CScrollView(const CRect& size, const CRect& contentSize, std::int32_t style,
                         CCoord scrollbarWidth, CBitmap* background)
    : CViewContainer(size), style(style), scrollbarWidth(std::max(0.0, scrollbarWidth))
{
    container = new CScrollContainer(CRect{0, 0, size.getWidth(), size.getHeight()});
    container->setTransparency(true);
    // The base version is called by name because this class's addView would put the container into
    // itself.
    CViewContainer::addView(container);
    if (background) setBackground(background);
    setContainerSize(contentSize);
}

bool CScrollView::addView(CView* view, CView* before)
{
    return container->addView(view, before);
}

bool CScrollView::addView(CView* view, const CRect& area, bool mouseEnabled)
{
    return container->addView(view, area, mouseEnabled);
}

bool CScrollView::removeView(CView* view, bool withForget)
{
    // The container and the bars are direct children of this view; other views are removed from
    // the container.
    if (view == container || view == vertical || view == horizontal)
        return CViewContainer::removeView(view, withForget);
    return container->removeView(view, withForget);
}

bool CScrollView::removeAll(bool withForget)
{
    // The scroll view's own parts go only with the scroll view.
    return container ? container->removeAll(withForget) : true;
}

void CScrollView::setContainerSize(const CRect& rect, bool keepVisibleArea)
{
    // The offset is read first, and scrollTo comes after layout because clamping needs the new
    // viewport size. Without keepVisibleArea the view goes back to the origin.
    const CPoint keep = getScrollOffset();
    containerSize = rect.isEmpty() ? CRect{0, 0, size.getWidth(), size.getHeight()} : rect;
    layout();
    scrollTo(keepVisibleArea ? keep : CPoint{});
}

void CScrollView::setScrollbarWidth(CCoord width)
{
    scrollbarWidth = std::max(0.0, width);
    layout();
}

void CScrollView::setStyle(std::int32_t value)
{
    style = value;
    layout();
}

void CScrollView::setViewSize(const CRect& rect, bool invalidate)
{
    CViewContainer::setViewSize(rect, invalidate);
    layout();
}

CRect CScrollView::getVisibleSize() const
{
    CRect r = container->getViewSize();
    r.moveTo(getScrollOffset().x, getScrollOffset().y);
    return r;
}

void CScrollView::layout()
{
    if (!container) return;
    const double w = size.getWidth();
    const double h = size.getHeight();
    const bool wantV = (style & kVerticalScrollbar) != 0;
    const bool wantH = (style & kHorizontalScrollbar) != 0;
    bool showV = wantV;
    bool showH = wantH;
    if (style & kAutoHideScrollbars)
    {
        showV = showH = false;
        // Each bar takes room from the other axis, so one bar can make the other necessary. In a
        // 100 by 100 view with 16 wide bars and content of 120 by 90, the first pass shows only
        // the horizontal bar; the second finds 90 > 84 and shows the vertical one too.
        for (int pass = 0; pass < 2; ++pass)
        {
            showV = wantV && containerSize.getHeight() > h - (showH ? scrollbarWidth : 0.0);
            showH = wantH && containerSize.getWidth() > w - (showV ? scrollbarWidth : 0.0);
        }
    }
    const double vw = std::max(0.0, w - (showV ? scrollbarWidth : 0.0));
    const double vh = std::max(0.0, h - (showH ? scrollbarWidth : 0.0));
    container->setViewSize({0, 0, vw, vh});
    // CView::setViewSize does not touch the mouseable area, so it is set along with the size.
    container->setMouseableArea({0, 0, vw, vh});
    // Bars are created on first need and then kept; later layouts only hide them. Both report to
    // this view as their listener.
    if (wantV && !vertical)
    {
        vertical = new CScrollbar(CRect{}, this, -1, CScrollbar::kVertical);
        CViewContainer::addView(vertical);
    }
    if (wantH && !horizontal)
    {
        horizontal = new CScrollbar(CRect{}, this, -1, CScrollbar::kHorizontal);
        CViewContainer::addView(horizontal);
    }
    if (vertical)
    {
        vertical->setViewSize({vw, 0, w, vh});
        vertical->setMouseableArea({vw, 0, w, vh});
        vertical->setVisible(showV && scrollbarWidth > 0.0);
        vertical->setExtents(vh, containerSize.getHeight());
    }
    if (horizontal)
    {
        horizontal->setViewSize({0, vh, vw, h});
        horizontal->setMouseableArea({0, vh, vw, h});
        horizontal->setVisible(showH && scrollbarWidth > 0.0);
        horizontal->setExtents(vw, containerSize.getWidth());
    }
    invalid();
}

void CScrollView::scrollTo(const CPoint& offset)
{
    const CRect viewport = container->getViewSize();
    const double maxX = std::max(0.0, containerSize.getWidth() - viewport.getWidth());
    const double maxY = std::max(0.0, containerSize.getHeight() - viewport.getHeight());
    // With content 300 high and a viewport of 100, maxY is 200, so an offset of 50 sets the
    // vertical bar to 0.25. On an axis where the content fits, offset and bar value are both 0.
    const CPoint clamped{std::clamp(offset.x, 0.0, maxX), std::clamp(offset.y, 0.0, maxY)};
    container->setScrollOffset(clamped);
    if (horizontal) horizontal->setValue(maxX > 0.0 ? static_cast<float>(clamped.x / maxX) : 0.0f);
    if (vertical) vertical->setValue(maxY > 0.0 ? static_cast<float>(clamped.y / maxY) : 0.0f);
    if (horizontal) horizontal->invalid();
    if (vertical) vertical->invalid();
}

// Turns a bar's value back into an offset, the reverse of scrollTo: 0.25 of a range of 200 is 50.
// The other axis keeps its offset.
void CScrollView::valueChanged(CControl* control)
{
    const CRect viewport = container->getViewSize();
    CPoint offset = getScrollOffset();
    if (control == vertical)
        offset.y = vertical->getValue() * std::max(0.0, containerSize.getHeight() - viewport.getHeight());
    if (control == horizontal)
        offset.x = horizontal->getValue() * std::max(0.0, containerSize.getWidth() - viewport.getWidth());
    container->setScrollOffset(offset);
}

bool CScrollView::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                          const CButtonState& buttons)
{
    // The base class gets the turn first; a bar scrolls only if that leaves it unhandled and the
    // bar is visible.
    if (CViewContainer::onWheel(where, axis, distance, buttons)) return true;
    CScrollbar* bar = axis == kMouseWheelAxisY ? vertical : horizontal;
    if (!bar || !bar->isVisible()) return false;
    SharedPointer<CScrollbar> keep(bar);
    return bar->onWheel(where, axis, distance, buttons);
}
} // namespace Platform

#pragma once

#include "platform/gui/CControl.h"
#include "platform/gui/CViewContainer.h"

namespace Platform
{
class CScrollbar;

/** Paints a scrollbar's track and scroller in place of the bar's own plain look. */
class IScrollbarDrawer
{
public:
    virtual ~IScrollbarDrawer() = default;
    /** Direction: 0 horizontal, 1 vertical (CScrollbar::ScrollbarDirection). */
    virtual void drawScrollbarBackground(CDrawContext* context, const CRect& size, int direction,
                                         CScrollbar* bar) = 0;
    virtual void drawScrollbarScroller(CDrawContext* context, const CRect& size, int direction,
                                       CScrollbar* bar) = 0;
};

/** A scrollbar whose value 0..1 is the scrolled share of the content that does not fit. */
class CScrollbar : public CControl
{
public:
    enum ScrollbarDirection
    {
        kHorizontal = 0,
        kVertical = 1,
    };

    CScrollbar(const CRect& size, CControlListener* listener, std::int32_t tag, ScrollbarDirection direction);
    PLUME_GUI_CLASS(CScrollbar, CControl)

    ScrollbarDirection getDirection() const { return direction; }
    /** The visible and the whole extent along the bar's axis. */
    void setExtents(double visible, double content);
    double getVisibleExtent() const { return visible; }
    double getContentExtent() const { return content; }
    /** Value change per wheel step. */
    void setWheelStep(float step) { wheelStep = step; }
    float getWheelStep() const { return wheelStep; }
    /** Not owned; none draws the plain look. */
    void setDrawer(IScrollbarDrawer* value) { drawer = value; }
    IScrollbarDrawer* getDrawer() const { return drawer; }
    void setScrollerColor(CColor c) { scrollerColour = c; }
    void setBackgroundColor(CColor c) { trackColour = c; }
    /** The scroller's rectangle in the bar's coordinates (like its size). */
    CRect getScrollerRect() const;

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override;
    bool onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                 const CButtonState& buttons) override;

    /** Moves the value (clamped to 0..1), redraws and tells the listener when it changed. */
    void scrollTo(float value);

private:
    double along(const CPoint& p) const { return direction == kVertical ? p.y : p.x; }

    ScrollbarDirection direction;
    IScrollbarDrawer* drawer = nullptr;
    double visible = 1.0;
    double content = 1.0;
    float wheelStep = 0.1f;
    double grabOffset = -1.0;
    CColor trackColour{40, 40, 40, 255};
    CColor scrollerColour{150, 150, 150, 255};
};

/** The scrolled content of a scroll view: its children are in content coordinates. */
class CScrollContainer : public CViewContainer
{
public:
    using CViewContainer::CViewContainer;
    PLUME_GUI_CLASS(CScrollContainer, CViewContainer)

    CPoint getContentOrigin() const override { return {size.left - offset.x, size.top - offset.y}; }
    void setScrollOffset(const CPoint& value);
    const CPoint& getScrollOffset() const { return offset; }

private:
    CPoint offset;
};

/** A view over a larger content area with optional scrollbars. Views added to it go into its
    content container. */
class CScrollView : public CViewContainer, private CControlListener
{
public:
    enum Style : std::int32_t
    {
        kHorizontalScrollbar = 1 << 1,
        kVerticalScrollbar = 1 << 2,
        kDontDrawFrame = 1 << 3,
        kAutoDragScrolling = 1 << 5,
        /** Scrollbars show only while their content does not fit. */
        kAutoHideScrollbars = 1 << 6,
    };

    CScrollView(const CRect& size, const CRect& containerSize, std::int32_t style, CCoord scrollbarWidth = 16,
                CBitmap* background = nullptr);
    PLUME_GUI_CLASS(CScrollView, CViewContainer)

    bool addView(CView* view, CView* before = nullptr) override;
    bool addView(CView* view, const CRect& mouseableArea, bool mouseEnabled = true) override;
    bool removeView(CView* view, bool withForget = true) override;
    bool removeAll(bool withForget = true) override;

    /** The scrolled area in content coordinates; an empty one is the view's own size. */
    virtual void setContainerSize(const CRect& rect, bool keepVisibleArea = false);
    const CRect& getContainerSize() const { return containerSize; }
    CScrollContainer* getContainer() const { return container; }
    CScrollbar* getVerticalScrollbar() const { return vertical; }
    CScrollbar* getHorizontalScrollbar() const { return horizontal; }
    void setScrollbarWidth(CCoord width);
    CCoord getScrollbarWidth() const { return scrollbarWidth; }
    void setStyle(std::int32_t value);
    std::int32_t getStyle() const { return style; }
    /** The content area shown, in content coordinates. */
    CRect getVisibleSize() const;
    void scrollTo(const CPoint& offset);
    CPoint getScrollOffset() const { return container->getScrollOffset(); }

    void setViewSize(const CRect& rect, bool invalidate = true) override;
    bool onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                 const CButtonState& buttons) override;

private:
    void valueChanged(CControl* control) override;
    void layout();

    CRect containerSize;
    std::int32_t style;
    CCoord scrollbarWidth;
    CScrollContainer* container = nullptr;
    CScrollbar* vertical = nullptr;
    CScrollbar* horizontal = nullptr;
};
} // namespace Platform

/*
 * Provides the base behaviour of views: bounds, visibility, background bitmap, place in the view
 * tree and default answers to mouse input. A view becomes active when attached records its parent
 * and takes over the parent's frame, and removed drops that frame again. Redraw requests climb to
 * the parent container, and coordinates are converted by walking the same parent chain.
 */
#include "platform/gui/CView.h"

#include "platform/gui/CBitmap.h"
#include "platform/gui/CDrawContext.h"
#include "platform/gui/CFrame.h"
#include "platform/gui/CViewContainer.h"

namespace Platform
{
CView::CView(const CRect& size) : size(size), mouseableArea(size) {}

CView::~CView()
{
    if (background) background->forget();
}

void CView::draw(CDrawContext* context)
{
    if (background && context) background->draw(*context, size);
}

void CView::drawRect(CDrawContext* context, const CRect&)
{
    draw(context);
    dirty = false;
}

void CView::setDirty(bool state)
{
    if (state)
    {
        dirty = true;
        invalid();
    }
    else
        dirty = false;
}

void CView::invalidRect(const CRect& rect)
{
    // A detached or hidden view shows nothing on screen, so its requests are dropped.
    if (!attachedFlag || !visible) return;
    if (auto* container = getParentContainer()) container->invalidateContent(rect);
}

void CView::setViewSize(const CRect& rect, bool invalidate)
{
    if (rect == size) return;
    // Both the old and the new area need a redraw, so it is requested before and after the change.
    if (invalidate) invalid();
    size = rect;
    if (invalidate) invalid();
}

void CView::setVisible(bool state)
{
    if (visible == state) return;
    // Hiding asks for the redraw while visible is still true, because invalidRect ignores hidden
    // views.
    if (!state) invalid();
    visible = state;
    if (state) invalid();
}

void CView::setTransparency(bool state)
{
    if (transparent == state) return;
    transparent = state;
    invalid();
}

void CView::setWantsIdle(bool state)
{
    if (idleWanted == state) return;
    idleWanted = state;
    // Before attachment only the wish is stored; attached passes it to the frame later.
    if (attachedFlag && frame) frame->setIdleView(this, state);
}

void CView::setBackground(CBitmap* bitmap)
{
    if (bitmap == background) return;
    // The view holds one reference to its bitmap, released here on a change or in the destructor.
    if (bitmap) bitmap->remember();
    if (background) background->forget();
    background = bitmap;
    invalid();
}

bool CView::attached(CView* parentView)
{
    if (attachedFlag) return false;
    parent = parentView;
    // The frame is the root: it keeps itself as its frame.
    if (parentView) frame = parentView->getFrame();
    attachedFlag = true;
    if (idleWanted && frame) frame->setIdleView(this, true);
    return true;
}

bool CView::removed(CView*)
{
    if (!attachedFlag) return false;
    // This must come before frame is cleared, as the frame is needed to withdraw the idle request.
    if (idleWanted && frame) frame->setIdleView(this, false);
    attachedFlag = false;
    frame = nullptr;
    return true;
}

CViewContainer* CView::getParentContainer() const
{
    return parent ? parent->asViewContainer() : nullptr;
}

bool CView::isDescendantOf(const CView* other) const
{
    // The walk starts at the view itself, so a view counts as its own descendant.
    for (const CView* v = this; v; v = v->parent)
        if (v == other) return true;
    return false;
}

CPoint& CView::localToFrame(CPoint& point) const
{
    // Adds each container's content origin up to the root. Through origins (0, -50) and (10, 20),
    // the point (5, 60) becomes (15, 30); frameToLocal subtracts the same origins.
    for (auto* c = getParentContainer(); c; c = c->getParentContainer())
        point.offset(c->getContentOrigin());
    return point;
}

CPoint& CView::frameToLocal(CPoint& point) const
{
    for (auto* c = getParentContainer(); c; c = c->getParentContainer())
    {
        const CPoint origin = c->getContentOrigin();
        point.offset(-origin.x, -origin.y);
    }
    return point;
}

CRect& CView::localToFrame(CRect& rect) const
{
    for (auto* c = getParentContainer(); c; c = c->getParentContainer())
        rect.offset(c->getContentOrigin());
    return rect;
}

CMouseEventResult CView::onMouseDown(CPoint&, const CButtonState&)
{
    return kMouseEventNotImplemented;
}

CMouseEventResult CView::onMouseUp(CPoint&, const CButtonState&)
{
    return kMouseEventNotImplemented;
}

CMouseEventResult CView::onMouseMoved(CPoint&, const CButtonState&)
{
    return kMouseEventNotImplemented;
}

CMouseEventResult CView::onMouseEntered(CPoint&, const CButtonState&)
{
    return kMouseEventNotImplemented;
}

CMouseEventResult CView::onMouseExited(CPoint&, const CButtonState&)
{
    return kMouseEventNotImplemented;
}

bool CView::onWheel(const CPoint&, const CMouseWheelAxis&, const float&, const CButtonState&)
{
    return false;
}
} // namespace Platform

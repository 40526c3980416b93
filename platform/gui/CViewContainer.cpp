/*
 * Keeps an ordered list of child views and passes drawing, attachment, mouse, wheel and drag
 * events down to them. Points and rectangles arrive in the container's own coordinates and are
 * shifted by the content origin before a child sees them. Drawing walks the list forwards and hit
 * testing walks it backwards, so the child painted last is asked first. A press and a drag each
 * remember their child between calls, and removing that child clears the memory. Event handlers
 * may change the tree, so a guard holds the child while its handler runs.
 */
#include "platform/gui/CViewContainer.h"

#include "platform/gui/CBitmap.h"
#include "platform/gui/CDrawContext.h"
#include "platform/gui/CFrame.h"

#include <algorithm>

namespace Platform
{
CViewContainer::CViewContainer(const CRect& size) : CView(size) {}

CViewContainer::~CViewContainer()
{
    removeAll(true);
}

bool CViewContainer::addView(CView* view, CView* before)
{
    if (!view || view->parent || view == this) return false;
    auto at = std::find(children.begin(), children.end(), before);
    // A null before, or one that is not a child, puts the view at the end, on top. With children
    // A, B, C and before B the list becomes A, view, B, C, so view is painted just under B.
    children.insert(before ? at : children.end(), view);
    view->parent = this;
    if (isAttached()) view->attached(this);
    view->invalid();
    return true;
}

bool CViewContainer::addView(CView* view, const CRect& area, bool mouseEnabled)
{
    if (!addView(view)) return false;
    view->setMouseableArea(area);
    view->setMouseEnabled(mouseEnabled);
    return true;
}

bool CViewContainer::removeView(CView* view, bool withForget)
{
    if (!view || std::find(children.begin(), children.end(), view) == children.end()) return false;
    // The view may be released from inside its own removal hook: keep it until we are done.
    SharedPointer<CView> guard(view);
    if (mouseDownView == view) mouseDownView = nullptr;
    if (dragTarget == view) dragTarget = nullptr;
    if (isAttached())
    {
        view->invalid();
        if (auto* frame = getFrame()) frame->willRemoveView(view);
        view->removed(this);
    }
    // Searched again because the hooks above may have changed the list, which makes earlier
    // iterators invalid. If a hook already took the view out, leaving here keeps its reference
    // from being dropped twice.
    auto it = std::find(children.begin(), children.end(), view);
    if (it == children.end()) return false;
    children.erase(it);
    view->parent = nullptr;
    if (withForget) view->forget();
    return true;
}

bool CViewContainer::removeAll(bool withForget)
{
    while (!children.empty())
        removeView(children.back(), withForget);
    return true;
}

bool CViewContainer::isChild(const CView* view, bool deep) const
{
    for (auto* child : children)
    {
        if (child == view) return true;
        if (deep)
            if (auto* c = child->asViewContainer(); c && c->isChild(view, true)) return true;
    }
    return false;
}

CPoint CViewContainer::toContent(const CPoint& where) const
{
    const CPoint origin = getContentOrigin();
    return {where.x - origin.x, where.y - origin.y};
}

CView* CViewContainer::getViewAt(const CPoint& where, bool deep, bool mustBeMouseEnabled) const
{
    const CPoint local = toContent(where);
    for (auto it = children.rbegin(); it != children.rend(); ++it)
    {
        CView* child = *it;
        if (!child->isVisible() || (mustBeMouseEnabled && !child->getMouseEnabled())) continue;
        if (!child->getViewSize().pointInside(local)) continue;
        // The point goes on unshifted: a nested container's size is in this container's content
        // coordinates, and it subtracts its own origin itself. When nothing inside it matches, the
        // nested container is the answer.
        if (deep)
            if (auto* c = child->asViewContainer())
                if (auto* inner = c->getViewAt(local, true, mustBeMouseEnabled)) return inner;
        return child;
    }
    return nullptr;
}

bool CViewContainer::sizeToFit()
{
    bool any = false;
    double right = 0.0;
    double bottom = 0.0;
    for (auto* child : children)
    {
        if (!child->isVisible()) continue;
        right = any ? std::max(right, child->getViewSize().right) : child->getViewSize().right;
        bottom = any ? std::max(bottom, child->getViewSize().bottom) : child->getViewSize().bottom;
        any = true;
    }
    if (!any) return false;
    CRect fitted = size;
    // Children's edges count from the container's top-left, so the furthest ones serve as width
    // and height: right edges 80 and 120 give a width of 120, and a container whose left is 10
    // then ends at 130.
    fitted.setWidth(right).setHeight(bottom);
    setViewSize(fitted);
    setMouseableArea(fitted);
    return true;
}

void CViewContainer::setBackgroundColor(CColor colour)
{
    if (colour == backgroundColour) return;
    backgroundColour = colour;
    invalid();
}

void CViewContainer::invalidateContent(const CRect& rect)
{
    CRect r = rect;
    r.offset(getContentOrigin());
    r.bound(size);
    if (!r.isEmpty()) invalidRect(r);
}

void CViewContainer::drawBackgroundRect(CDrawContext* context, const CRect& updateRect)
{
    CRect area = updateRect;
    area.bound(size);
    if (area.isEmpty()) return;
    if (!getTransparency())
    {
        context->setFillColour(backgroundColour);
        context->drawRect(area, DrawStyle::filled);
    }
    // Placed by the whole size, not the update area, so a partial redraw leaves the image where it
    // was; the clip set in drawRect limits what is painted.
    if (auto* bitmap = getBackground()) bitmap->draw(*context, size);
}

void CViewContainer::drawRect(CDrawContext* context, const CRect& updateRect)
{
    if (!context || !isVisible()) return;
    CRect area = updateRect;
    area.bound(size);
    if (area.isEmpty()) return;
    context->saveGlobalState();
    context->setClipRect(area);
    drawBackgroundRect(context, area);

    const CPoint origin = getContentOrigin();
    CRect contentArea = area;
    // For an origin of (10, 20), an area from (30, 40) to (60, 70) becomes (20, 20) to (50, 50),
    // which can be compared with child sizes.
    contentArea.offset(-origin.x, -origin.y);
    // Added to the current offset instead of replacing it, so nested containers accumulate their
    // origins.
    CPoint offset = context->getOffset();
    offset.offset(origin);
    context->setOffset(offset);
    // This walks the live list, so a child must not add or remove its siblings while drawing.
    for (auto* child : children)
    {
        if (!child->isVisible() || !child->checkUpdate(contentArea)) continue;
        CRect clip = child->getViewSize();
        clip.bound(contentArea);
        if (clip.isEmpty()) continue;
        context->saveGlobalState();
        context->setClipRect(clip);
        child->drawRect(context, clip);
        context->restoreGlobalState();
    }
    context->restoreGlobalState();
    CView::setDirty(false);
}

bool CViewContainer::attached(CView* parentView)
{
    if (!CView::attached(parentView)) return false;
    // The base goes first, so children join a parent that is already attached. The checks matter
    // because the loop runs on a copy: an earlier child's hook may have moved or attached a later
    // one.
    forEachChild(
        [this](CView* child)
        {
            if (child->getParentView() == this && !child->isAttached()) child->attached(this);
        });
    return true;
}

bool CViewContainer::removed(CView* parentView)
{
    if (!isAttached()) return false;
    mouseDownView = nullptr;
    dragTarget = nullptr;
    forEachChild(
        [this](CView* child)
        {
            if (child->getParentView() == this && child->isAttached()) child->removed(this);
        });
    return CView::removed(parentView);
}

CView* CViewContainer::childForEvent(const CPoint& local, const CButtonState& buttons) const
{
    for (auto it = children.rbegin(); it != children.rend(); ++it)
    {
        CView* child = *it;
        if (!child->isVisible() || !child->getMouseEnabled() || !takesEventsFor(child)) continue;
        if (child->hitTest(local, buttons)) return child;
    }
    return nullptr;
}

CMouseEventResult CViewContainer::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    const CPoint local = toContent(where);
    // A copy: children may be added or removed by the handlers.
    const std::vector<CView*> order(children.rbegin(), children.rend());
    for (CView* child : order)
    {
        // A handler may have removed and released this child, so only the pointer is compared
        // before anything is read from it.
        if (std::find(children.begin(), children.end(), child) == children.end()) continue;
        if (!child->isVisible() || !child->getMouseEnabled() || !takesEventsFor(child)) continue;
        if (!child->hitTest(local, buttons)) continue;
        SharedPointer<CView> guard(child);
        // Handlers take the point by non-const reference; a fresh copy keeps one child's change
        // from reaching the next.
        CPoint p = local;
        const CMouseEventResult result = child->onMouseDown(p, buttons);
        if (result == kMouseEventHandled)
        {
            // Only a child still in this container gets the moves and the release.
            if (child->getParentView() == this) mouseDownView = child;
            return kMouseEventHandled;
        }
        if (result == kMouseDownEventHandledButDontNeedMovedOrUpEvents) return result;
        // A transparent view lets the press through to the views below it.
        if (!child->getTransparency()) return kMouseEventNotHandled;
    }
    return kMouseEventNotHandled;
}

CMouseEventResult CViewContainer::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!mouseDownView) return kMouseEventNotHandled;
    // There is no hit test, so the pressed child keeps getting moves outside its bounds. The guard
    // matters because the handler may remove the child, which clears mouseDownView.
    SharedPointer<CView> guard(mouseDownView);
    CPoint p = toContent(where);
    return guard->onMouseMoved(p, buttons);
}

CMouseEventResult CViewContainer::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    if (!mouseDownView) return kMouseEventNotHandled;
    SharedPointer<CView> guard(mouseDownView);
    // Cleared before the call, so a press begun inside the handler is not wiped afterwards.
    mouseDownView = nullptr;
    CPoint p = toContent(where);
    return guard->onMouseUp(p, buttons);
}

CMouseEventResult CViewContainer::onMouseCancel()
{
    if (!mouseDownView) return kMouseEventNotHandled;
    SharedPointer<CView> guard(mouseDownView);
    mouseDownView = nullptr;
    return guard->onMouseCancel();
}

bool CViewContainer::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                             const CButtonState& buttons)
{
    const CPoint local = toContent(where);
    // Only the topmost hit child is asked; if it ignores the turn, the siblings beneath are not
    // tried.
    SharedPointer<CView> child(childForEvent(local, buttons));
    return child && child->onWheel(local, axis, distance, buttons);
}

void CViewContainer::onDragEnter(IDataPackage* drag, const CPoint& where)
{
    const CPoint local = toContent(where);
    dragTarget = childForEvent(local, {});
    if (SharedPointer<CView> target{dragTarget}) target->onDragEnter(drag, local);
}

void CViewContainer::onDragLeave(IDataPackage* drag, const CPoint& where)
{
    SharedPointer<CView> target(dragTarget);
    dragTarget = nullptr;
    if (target) target->onDragLeave(drag, toContent(where));
}

void CViewContainer::onDragMove(IDataPackage* drag, const CPoint& where)
{
    const CPoint local = toContent(where);
    CView* now = childForEvent(local, {});
    // Two nulls also end here, without a call. A change of child sends a leave and then an enter,
    // and no move for that event.
    if (now == dragTarget)
    {
        if (SharedPointer<CView> target{dragTarget}) target->onDragMove(drag, local);
        return;
    }
    if (SharedPointer<CView> old{dragTarget})
    {
        dragTarget = nullptr;
        old->onDragLeave(drag, local);
    }
    // The leave handler may have changed the tree.
    now = childForEvent(local, {});
    dragTarget = now;
    if (SharedPointer<CView> target{now}) target->onDragEnter(drag, local);
}

bool CViewContainer::onDrop(IDataPackage* drag, const CPoint& where)
{
    const CPoint local = toContent(where);
    CView* now = childForEvent(local, {});
    // A drop can land on another child than the last move did; that earlier child gets its leave
    // first, and the target is then looked up anew.
    if (dragTarget && dragTarget != now)
    {
        SharedPointer<CView> old(dragTarget);
        dragTarget = nullptr;
        old->onDragLeave(drag, local);
        now = childForEvent(local, {});
    }
    dragTarget = nullptr;
    SharedPointer<CView> target(now);
    return target && target->onDrop(drag, local);
}
} // namespace Platform

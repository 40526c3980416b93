/*
 * Runs the root of a view tree: it routes platform events to views, tracks focus, hover and modal
 * views, and collects dirty rectangles that a timer tick later draws. Mouse presses and moves pass
 * the observers first, then the container code; keys climb from the focused view towards the root.
 * Handlers may remove views, close the frame or unregister observers, so loops work on copies and
 * check each entry again before calling it. The view lists hold plain pointers, which
 * willRemoveView must clear before a view leaves the tree. Everything runs on the thread that
 * built the frame.
 */
#include "platform/gui/CFrame.h"

#include "platform/gui/CBitmap.h"
#include "platform/gui/COffscreenContext.h"
#include "platform/gui/detail/FrameWindow.h"
#include "platform/gui/detail/JuceDrawing.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace Platform
{
namespace
{
// Drops the position and turns negative sizes into 0: (10, 20, 110, 70) becomes (0, 0, 100, 50).
CRect atOrigin(const CRect& r)
{
    return {0.0, 0.0, std::max(0.0, r.getWidth()), std::max(0.0, r.getHeight())};
}

// Takes a reference to each view, so that a callback which removes a view cannot destroy it while
// the caller still walks the list.
template <typename T> std::vector<SharedPointer<T>> guarded(const std::vector<T*>& views)
{
    std::vector<SharedPointer<T>> out;
    out.reserve(views.size());
    for (auto* v : views)
        out.emplace_back(v);
    return out;
}
} // namespace

CFrame::CFrame(const CRect& size, VSTGUIEditorInterface* editor)
    : CViewContainer(atOrigin(size)), editor(editor), owner(std::this_thread::get_id())
{
    // The root is its own frame, so getFrame gives the same answer for it as for the views below
    // it. The timer is only created here; open starts it.
    CView::frame = this;
    refreshTimer = createTimer(*this, refreshPeriodMs);
}

CFrame::~CFrame()
{
    close();
    if (refreshTimer) refreshTimer->stop();
}

void CFrame::assertMessageThread() const
{
    // Checked in debug builds only, as assert vanishes under NDEBUG.
    assert(std::this_thread::get_id() == owner && "the view kit runs on the message thread only");
}

bool CFrame::open(void* parentWindow, double scaleFactor)
{
    assertMessageThread();
    if (opened) return false;
    // A zero, negative or NaN scale becomes 1.
    scale = scaleFactor > 0.0 ? scaleFactor : 1.0;
    if (parentWindow)
    {
        window = Detail::createNativeFrameWindow(*this, parentWindow, scale);
        // Nothing has been attached or started yet, so after a failure the frame is still closed
        // and open can be called again.
        if (!window) return false;
    }
    else
        backing = makeOwned<CBitmap>(getWidth(), getHeight(), scale);
    opened = true;
    CViewContainer::attached(nullptr);
    // Set again because attaching ran with no parent; belongsHere compares getFrame with this
    // frame.
    CView::frame = this;
    invalidRect(size);
    refreshTimer->start();
    return true;
}

void CFrame::close()
{
    assertMessageThread();
    // The closing flag stops a second run when a session, view or observer calls close from one of
    // the callbacks below.
    if (!opened || closing) return;
    closing = true;
    // Not while the frame is being destroyed: its count is already 0.
    SharedPointer<CView> self(getNbReference() > 0 ? this : nullptr);

    // Sessions (text fields, menus) end first: they may still call the views they belong to.
    while (!sessions.empty())
    {
        // The session leaves the list before it is ended, so the loop finishes whether or not
        // endSession calls removeSession.
        Session* session = sessions.back();
        sessions.pop_back();
        session->endSession();
    }
    if (dragPackage)
    {
        // The local reference keeps the package alive during the leave call, although the member
        // is already empty.
        auto drag = dragPackage;
        dragPackage.reset();
        CViewContainer::onDragLeave(drag.get(), lastDragPoint);
    }
    // Press, hover and focus end while the views are still attached: setHoverPath and setFocusView
    // skip views that no longer belong to the frame, which would then miss their exit and
    // focus-loss calls.
    CViewContainer::onMouseCancel();
    setHoverPath({}, {}, {});
    setFocusView(nullptr);
    // The list is emptied first, so an observer that unregisters itself in onFrameClosed does not
    // disturb this loop.
    auto watching = observers;
    observers.clear();
    for (auto* observer : watching)
        observer->onFrameClosed(this);
    while (popModalView(true))
    {
    }
    // Children go before the window and bitmap, so both still exist while views detach.
    removeAll(true);

    refreshTimer->stop();
    window.reset();
    backing.reset();
    dirtyRegion.clear();
    CViewContainer::removed(nullptr);
    CView::frame = this;
    opened = false;
    closing = false;
}

void* CFrame::getNativeWindow() const
{
    return window ? window->getNativeHandle() : nullptr;
}

bool CFrame::setSize(double width, double height)
{
    // Written as negations so that NaN is refused too.
    if (!(width > 0.0) || !(height > 0.0)) return false;
    const CRect r{0.0, 0.0, width, height};
    // Calls the CView version directly, because this class's setViewSize calls setSize and would
    // recurse without end.
    CView::setViewSize(r, false);
    setMouseableArea(r);
    if (window) window->setSize(width, height);
    if (backing) backing = makeOwned<CBitmap>(width, height, scale);
    // Old rectangles may lie outside the new size, and a new bitmap holds none of the old drawing,
    // so the whole area is marked instead.
    dirtyRegion.clear();
    invalidRect(r);
    return true;
}

// Only the width and height count; the frame stays at the origin, and an empty rect changes
// nothing.
void CFrame::setViewSize(const CRect& rect, bool)
{
    setSize(rect.getWidth(), rect.getHeight());
}

// ---------------------------------------------------------------------------------------------
// Modal views, focus, observers

bool CFrame::setModalView(CView* view)
{
    assertMessageThread();
    if (!view) return popModalView(true);
    // A view can be on the modal stack once; pushing it again answers false.
    if (std::find(modalViews.begin(), modalViews.end(), view) != modalViews.end()) return false;
    if (view->getParentView() != this && !addView(view)) return false;
    modalViews.push_back(view);
    // Focus and hover held outside the new modal view end now, with their usual callbacks. If the
    // mouse is over [panel, knob] and a dialog opens, both get an exit; views already inside the
    // modal view stay hovered.
    if (focusView && !inModalScope(focusView)) setFocusView(nullptr);
    std::vector<CView*> inside;
    for (auto* v : hoverPath)
        if (inModalScope(v)) inside.push_back(v);
    setHoverPath(inside, {}, {});
    return true;
}

bool CFrame::popModalView(bool release)
{
    if (modalViews.empty()) return false;
    CView* view = modalViews.back();
    // Popped first, so the view beneath, or the whole tree when none is left, is already the modal
    // scope while removeView runs.
    modalViews.pop_back();
    removeView(view, release);
    return true;
}

bool CFrame::takesEventsFor(const CView* child) const
{
    return modalViews.empty() || child == modalViews.back();
}

// Only the topmost modal view counts: with a menu over a dialog, the dialog's own views are out of
// scope until the menu is popped.
bool CFrame::inModalScope(const CView* view) const
{
    return modalViews.empty() || view->isDescendantOf(modalViews.back());
}

// Guards callbacks after earlier ones may have changed the tree. It reads the view, so the caller
// must keep it alive.
bool CFrame::belongsHere(const CView* view) const
{
    return view && view->isAttached() && view->getFrame() == this;
}

void CFrame::setFocusView(CView* view)
{
    assertMessageThread();
    if (view == focusView) return;
    // A view that is detached, in another frame or behind a modal view is refused, and the current
    // focus stays.
    if (view && (!belongsHere(view) || !inModalScope(view))) return;
    SharedPointer<CView> old(focusView);
    // The member changes before looseFocus runs, so a nested setFocusView from that callback wins:
    // the check below then sees another view and skips takeFocus for this one.
    focusView = view;
    if (old && belongsHere(old.get())) old->looseFocus();
    if (focusView == view && view && belongsHere(view)) view->takeFocus();
}

void CFrame::registerMouseObserver(IMouseObserver* observer)
{
    if (observer && std::find(observers.begin(), observers.end(), observer) == observers.end())
        observers.push_back(observer);
}

void CFrame::unregisterMouseObserver(IMouseObserver* observer)
{
    observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
}

void CFrame::addSession(Session* session)
{
    if (session && std::find(sessions.begin(), sessions.end(), session) == sessions.end())
        sessions.push_back(session);
}

void CFrame::removeSession(Session* session)
{
    sessions.erase(std::remove(sessions.begin(), sessions.end(), session), sessions.end());
}

void CFrame::setIdleView(CView* view, bool wantsIdle)
{
    auto it = std::find(idleViews.begin(), idleViews.end(), view);
    if (wantsIdle && it == idleViews.end()) idleViews.push_back(view);
    if (!wantsIdle && it != idleViews.end()) idleViews.erase(it);
}

// Sends no exit or focus-loss calls; it only drops the pointers. Must run while the view's parent
// links are intact, as isDescendantOf finds the views inside it.
void CFrame::willRemoveView(CView* view)
{
    auto inside = [view](const CView* v) { return v->isDescendantOf(view); };
    if (focusView && inside(focusView)) focusView = nullptr;
    auto firstInside = std::find_if(hoverPath.begin(), hoverPath.end(), inside);
    // The path runs from outermost to innermost, so everything after the first view inside is
    // inside too. Removing panel from [root, panel, knob] leaves [root].
    hoverPath.erase(firstInside, hoverPath.end());
    modalViews.erase(std::remove_if(modalViews.begin(), modalViews.end(), inside), modalViews.end());
    idleViews.erase(std::remove_if(idleViews.begin(), idleViews.end(), inside), idleViews.end());
}

void CFrame::beginEdit(std::int32_t tag)
{
    // A negative tag marks a control that reports no edits to the editor.
    if (editor && tag >= 0) editor->beginEdit(tag);
}

void CFrame::endEdit(std::int32_t tag)
{
    if (editor && tag >= 0) editor->endEdit(tag);
}

// ---------------------------------------------------------------------------------------------
// Events

CMouseEventResult CFrame::platformOnMouseDown(CPoint where, const CButtonState& buttons)
{
    assertMessageThread();
    // Keeps the frame alive until the event is done, even if a handler releases the last outside
    // reference.
    SharedPointer<CView> self(this);
    for (auto* observer : std::vector<IMouseObserver*>(observers))
    {
        // The loop walks a copy, so an observer that an earlier one unregistered must be skipped
        // here; it may already be destroyed.
        if (std::find(observers.begin(), observers.end(), observer) == observers.end()) continue;
        if (observer->onMouseDown(this, where, buttons) == kMouseEventHandled) return kMouseEventHandled;
    }
    if (focusView)
    {
        // A press outside the focused view takes the focus away from it.
        CView* hit = getViewAt(where, true, true);
        // A press on empty space hits no view and also clears the focus.
        if (!hit || !hit->isDescendantOf(focusView)) setFocusView(nullptr);
    }
    updateHover(where, buttons);
    return CViewContainer::onMouseDown(where, buttons);
}

CMouseEventResult CFrame::platformOnMouseMoved(CPoint where, const CButtonState& buttons)
{
    assertMessageThread();
    SharedPointer<CView> self(this);
    for (auto* observer : std::vector<IMouseObserver*>(observers))
    {
        if (std::find(observers.begin(), observers.end(), observer) == observers.end()) continue;
        if (observer->onMouseMoved(this, where, buttons) == kMouseEventHandled) return kMouseEventHandled;
    }
    // While a view holds the press, moves go to the container code and the hover path stands
    // still, so dragging a knob across its neighbours does not highlight them.
    if (mouseDownView) return CViewContainer::onMouseMoved(where, buttons);
    updateHover(where, buttons);
    return kMouseEventNotHandled;
}

CMouseEventResult CFrame::platformOnMouseUp(CPoint where, const CButtonState& buttons)
{
    assertMessageThread();
    SharedPointer<CView> self(this);
    const CMouseEventResult result = CViewContainer::onMouseUp(where, buttons);
    // Hover catches up with where the pointer ended after a drag. The button is up by now, so only
    // the modifiers are passed on.
    updateHover(where, CButtonState(buttons.getModifierState()));
    return result;
}

void CFrame::platformOnMouseExited(const CButtonState& buttons)
{
    SharedPointer<CView> self(this);
    setHoverPath({}, {}, buttons);
}

bool CFrame::platformOnMouseWheel(CPoint where, CMouseWheelAxis axis, float distance,
                                  const CButtonState& buttons)
{
    assertMessageThread();
    SharedPointer<CView> self(this);
    return CViewContainer::onWheel(where, axis, distance, buttons);
}

std::int32_t CFrame::platformOnKeyDown(KeyCode key)
{
    assertMessageThread();
    SharedPointer<CView> self(this);
    // With no focus the topmost modal view gets the key; with neither, no view does and the answer
    // is -1.
    CView* start = focusView ? focusView : getModalView();
    std::vector<SharedPointer<CView>> chain;
    // The parents are collected before any handler runs, as a handler may move or remove views.
    // The frame itself is left out of the chain.
    for (CView* v = start; v && v != this; v = v->getParentView())
        chain.emplace_back(v);
    for (auto& v : chain)
    {
        if (!belongsHere(v.get())) continue;
        const std::int32_t result = v->onKeyDown(key);
        // -1 means not handled, and the key goes on to the parent; any other value ends the walk.
        if (result != -1) return result;
    }
    return -1;
}

std::int32_t CFrame::platformOnKeyUp(KeyCode key)
{
    assertMessageThread();
    SharedPointer<CView> self(this);
    // Looked up afresh, so a key released after the focus moved goes to the new view, not to the
    // one that got the key down.
    CView* start = focusView ? focusView : getModalView();
    std::vector<SharedPointer<CView>> chain;
    for (CView* v = start; v && v != this; v = v->getParentView())
        chain.emplace_back(v);
    for (auto& v : chain)
    {
        if (!belongsHere(v.get())) continue;
        const std::int32_t result = v->onKeyUp(key);
        if (result != -1) return result;
    }
    return -1;
}

void CFrame::platformOnDragEnter(IDataPackage* drag, CPoint where)
{
    SharedPointer<CView> self(this);
    // The package and point are kept so that close can send the missing leave if the frame closes
    // in mid-drag.
    dragPackage.reset(drag);
    lastDragPoint = where;
    CViewContainer::onDragEnter(drag, where);
}

void CFrame::platformOnDragMove(IDataPackage* drag, CPoint where)
{
    SharedPointer<CView> self(this);
    lastDragPoint = where;
    CViewContainer::onDragMove(drag, where);
}

void CFrame::platformOnDragLeave(IDataPackage* drag, CPoint where)
{
    SharedPointer<CView> self(this);
    CViewContainer::onDragLeave(drag, where);
    dragPackage.reset();
}

bool CFrame::platformOnDrop(IDataPackage* drag, CPoint where)
{
    SharedPointer<CView> self(this);
    // Holds the package through onDrop, since a drop handler that closes the frame clears
    // dragPackage.
    SharedPointer<IDataPackage> keep(drag);
    const bool taken = CViewContainer::onDrop(drag, where);
    dragPackage.reset();
    return taken;
}

void CFrame::updateHover(const CPoint& where, const CButtonState& buttons)
{
    std::vector<CView*> path;
    const CViewContainer* container = this;
    CPoint p = where;
    while (container)
    {
        CView* v = container->getViewAt(p, false, true);
        if (!v) break;
        // Modality is tested on the outermost view only, as views found deeper lie inside it.
        // Anything behind a modal view gets no hover.
        if (path.empty() && !takesEventsFor(v)) break;
        path.push_back(v);
        const CPoint origin = container->getContentOrigin();
        // Moves the point into the content of the container just searched: (50, 40) with a content
        // origin of (10, 20) goes on as (40, 20).
        p.offset(-origin.x, -origin.y);
        container = v->asViewContainer();
    }
    setHoverPath(std::move(path), where, buttons);
}

void CFrame::setHoverPath(std::vector<CView*> path, const CPoint& where, const CButtonState& buttons)
{
    // Views shared by both paths get no calls. From [panel, knobA] to [panel, knobB] the common
    // length is 1, so only knobA is exited and only knobB entered.
    std::size_t common = 0;
    while (common < path.size() && common < hoverPath.size() && path[common] == hoverPath[common])
        ++common;
    if (common == path.size() && common == hoverPath.size()) return;
    const auto oldPath = guarded(hoverPath);
    const auto newPath = guarded(path);
    // Stored before the callbacks, so a handler that asks for the hovered views, or changes them,
    // works on the new state.
    hoverPath = std::move(path);
    // Exits run from the innermost view outwards, entries below from the outermost inwards.
    for (std::size_t i = oldPath.size(); i-- > common;)
    {
        CView* v = oldPath[i].get();
        if (!belongsHere(v)) continue;
        CPoint local = where;
        v->frameToLocal(local);
        v->onMouseExited(local, buttons);
        for (auto* observer : std::vector<IMouseObserver*>(observers))
            if (std::find(observers.begin(), observers.end(), observer) != observers.end())
                observer->onMouseExited(v, this);
    }
    for (std::size_t i = common; i < newPath.size(); ++i)
    {
        CView* v = newPath[i].get();
        // An exit or enter handler may have changed the hover again, so a view no longer in the
        // stored path is not entered.
        if (!belongsHere(v) || std::find(hoverPath.begin(), hoverPath.end(), v) == hoverPath.end()) continue;
        CPoint local = where;
        v->frameToLocal(local);
        v->onMouseEntered(local, buttons);
        for (auto* observer : std::vector<IMouseObserver*>(observers))
            if (std::find(observers.begin(), observers.end(), observer) != observers.end())
                observer->onMouseEntered(v, this);
    }
}

// ---------------------------------------------------------------------------------------------
// Drawing

void CFrame::invalidRect(const CRect& rect)
{
    CRect r = rect;
    // Areas outside the frame are cut off, and an area wholly outside leaves nothing to draw.
    r.bound(size);
    if (r.isEmpty()) return;
    // Whole pixels, so that redrawn areas never leave half-drawn edges.
    r = {std::floor(r.left), std::floor(r.top), std::ceil(r.right), std::ceil(r.bottom)};
    for (std::size_t i = 0; i < dirtyRegion.size();)
    {
        const CRect& d = dirtyRegion[i];
        // Already covered by one dirty rectangle, so there is nothing to add.
        if (d.left <= r.left && d.top <= r.top && d.right >= r.right && d.bottom >= r.bottom) return;
        if (d.rectOverlap(r))
        {
            r.unite(d);
            dirtyRegion.erase(dirtyRegion.begin() + static_cast<std::ptrdiff_t>(i));
            // The grown rectangle may now overlap ones already passed, so the search starts over.
            // Each merge removes an entry, so it ends.
            i = 0;
            continue;
        }
        ++i;
    }
    dirtyRegion.push_back(r);
    // More than 16 rectangles are merged into one that encloses them all, trading extra drawing
    // for a short list.
    if (dirtyRegion.size() > 16)
    {
        CRect all = dirtyRegion.front();
        for (const auto& d : dirtyRegion)
            all.unite(d);
        dirtyRegion.assign(1, all);
    }
}

void CFrame::timerFired(Timer&)
{
    refresh();
}

void CFrame::refresh()
{
    assertMessageThread();
    SharedPointer<CView> self(this);
    // Idle runs before drawing, so what a view invalidates in onIdle is shown in the same tick.
    for (auto& view : guarded(idleViews))
        if (belongsHere(view.get()) && view->wantsIdle()) view->onIdle();
    if (window)
    {
        for (const auto& r : dirtyRegion)
            window->invalidate(r);
        dirtyRegion.clear();
    }
    else if (backing)
        drawDirtyIntoBacking();
}

void CFrame::drawArea(CDrawContext& context, const CRect& area)
{
    // Saving the state keeps the clip set here from leaking into the next area drawn with the same
    // context.
    context.saveGlobalState();
    context.setClipRect(area);
    CViewContainer::drawRect(&context, area);
    context.restoreGlobalState();
}

void CFrame::drawDirtyIntoBacking()
{
    if (dirtyRegion.empty()) return;
    auto context = COffscreenContext::create(*backing);
    auto& image = backing->pixels().image;
    for (const auto& r : dirtyRegion)
    {
        // Old pixels are cleared first, or translucent views would build up over their earlier
        // drawing. Points become pixels by the scale: at 2, (1, 1, 4, 4) clears 6 by 6 pixels from
        // (2, 2).
        image.clear(juce::Rectangle<int>(static_cast<int>(std::floor(r.left * scale)),
                                         static_cast<int>(std::floor(r.top * scale)),
                                         static_cast<int>(std::ceil(r.getWidth() * scale)),
                                         static_cast<int>(std::ceil(r.getHeight() * scale))));
        drawArea(*context, r);
    }
    dirtyRegion.clear();
}

SharedPointer<CBitmap> CFrame::renderToBitmap(double scaleFactor)
{
    // Draws the whole tree into a separate bitmap and leaves the dirty region alone, so the next
    // refresh still has its work.
    auto bitmap = makeOwned<CBitmap>(getWidth(), getHeight(), scaleFactor);
    auto context = COffscreenContext::create(*bitmap);
    drawArea(*context, size);
    return bitmap;
}

bool CFrame::saveAsPNG(const std::string& path)
{
    // Only an open headless frame has this image; on screen or closed, the answer is false.
    if (!backing) return false;
    drawDirtyIntoBacking();
    return backing->saveAsPNG(path);
}
} // namespace Platform

/*
 * Turns raw drag events over a view tree into enter, leave and drop calls on one target at a time.
 * Each move looks the target up again, and the views hear of it only when the target differs from
 * the last one. Points arrive in root's coordinates and are converted before a target sees them.
 */
#include "ui/widgets/DropTargetTracker.h"

#include "platform/gui/CViewContainer.h"

#include <vector>

namespace Vuvazi
{
using namespace Platform;

DropTargetTracker::~DropTargetTracker() = default;

CView* DropTargetTracker::findTarget(IDataPackage* drag, const CPoint& where) const
{
    if (!root || !root->getViewSize().pointInside(where)) return nullptr;
    CView* view = root;
    if (auto* container = root->asViewContainer())
        if (CView* inner = container->getViewAt(where, true)) view = inner;
    for (; view; view = view->getParentView())
    {
        if (auto* dropable = dynamic_cast<IDropable*>(view); dropable && dropable->acceptsDrop(drag))
            return view;
        // The climb ends at root, so views that contain root are never offered the drag.
        if (view == root) break;
    }
    return nullptr;
}

CPoint DropTargetTracker::toParentOf(const CView* view, CPoint where) const
{
    // Down from root: each container's content origin, in its own parent's coordinates.
    std::vector<const CViewContainer*> chain;
    for (const CView* v = view->getParentView(); v && v != root->getParentView(); v = v->getParentView())
        if (auto* c = const_cast<CView*>(v)->asViewContainer()) chain.push_back(c);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    {
        // With content origins (10, 20) and then (5, 5), the point (50, 60) becomes (40, 40) and
        // then (35, 35). For root itself the chain is empty and the point stays as it was.
        const CPoint origin = (*it)->getContentOrigin();
        where = {where.x - origin.x, where.y - origin.y};
    }
    return where;
}

void DropTargetTracker::dragMove(IDataPackage* drag, const CPoint& where)
{
    CView* next = findTarget(drag, where);
    if (next == target.get()) return;
    SharedPointer<CView> old = std::move(target);
    target.reset(next);
    // The cast needs no check, as findTarget returns only views that passed it.
    if (old) dynamic_cast<IDropable*>(old.get())->dropLeave(drag);
    if (target) dynamic_cast<IDropable*>(target.get())->dropEnter(drag, toParentOf(target.get(), where));
}

void DropTargetTracker::dragLeave(IDataPackage* drag)
{
    SharedPointer<CView> old = std::move(target);
    if (old) dynamic_cast<IDropable*>(old.get())->dropLeave(drag);
}

bool DropTargetTracker::drop(IDataPackage* drag, const CPoint& where)
{
    // Moving first means the taker has heard the drag enter before it gets the drop.
    dragMove(drag, where);
    SharedPointer<CView> taker = std::move(target);
    if (!taker) return false;
    return dynamic_cast<IDropable*>(taker.get())->drop(drag, toParentOf(taker.get(), where));
}
} // namespace Vuvazi

#pragma once

#include "platform/gui/CView.h"
#include "ui/widgets/IDropable.h"

namespace Vuvazi
{
/** Follows a drag over a view tree: the target is the deepest view under the pointer, or the
    nearest of its containers, whose drop side accepts the drag. Only such views hear of the drag
    entering, leaving and being dropped. */
class DropTargetTracker
{
public:
    /** Tracks drags over root (not owned; it outlives the tracker's drags). */
    explicit DropTargetTracker(Platform::CView* root) : root(root) {}
    ~DropTargetTracker();

    /** The accepting view under a point in root's coordinates (like its size), or none. */
    Platform::CView* findTarget(Platform::IDataPackage* drag, const Platform::CPoint& where) const;
    /** The drag moved: a new target hears it enter, after the old one heard it leave. */
    void dragMove(Platform::IDataPackage* drag, const Platform::CPoint& where);
    /** The drag left the tree: the target hears it leave. */
    void dragLeave(Platform::IDataPackage* drag);
    /** The drag is dropped: the target under the point takes it; true when it did. */
    bool drop(Platform::IDataPackage* drag, const Platform::CPoint& where);
    Platform::CView* getTarget() const { return target.get(); }

private:
    /** where, from root's coordinates into those of view's parent. */
    Platform::CPoint toParentOf(const Platform::CView* view, Platform::CPoint where) const;

    Platform::CView* root;
    Platform::SharedPointer<Platform::CView> target;
};
} // namespace Vuvazi

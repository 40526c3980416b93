#pragma once

#include "platform/gui/CBaseObject.h"
#include "platform/gui/GuiTypes.h"

#include <cstdint>

namespace Platform
{
class CBitmap;
class CDrawContext;
class CFrame;
class CViewContainer;
class IDataPackage;

/** A rectangle of the editor that draws itself and takes events. Its size and every event point
    are in its parent's coordinates. Message thread only. */
class CView : public CBaseObject
{
public:
    explicit CView(const CRect& size);
    ~CView() override;
    PLUME_GUI_CLASS(CView, CBaseObject)

    // Drawing
    /** Draws the view over its size; the base draws the background bitmap. */
    virtual void draw(CDrawContext* context);
    /** Draws the part of the view inside updateRect (parent coordinates). */
    virtual void drawRect(CDrawContext* context, const CRect& updateRect);
    virtual bool checkUpdate(const CRect& updateRect) const { return updateRect.rectOverlap(size); }
    /** true: the view asks to be drawn again (it invalidates its size); false: it counts as drawn. */
    virtual void setDirty(bool state = true);
    bool isDirty() const { return dirty; }
    /** Asks for the view's whole size to be drawn again at the next refresh. */
    virtual void invalid() { invalidRect(size); }
    /** Asks for rect (parent coordinates) to be drawn again at the next refresh. */
    virtual void invalidRect(const CRect& rect);

    // Geometry
    const CRect& getViewSize() const { return size; }
    virtual void setViewSize(const CRect& rect, bool invalidate = true);
    const CRect& getMouseableArea() const { return mouseableArea; }
    virtual void setMouseableArea(const CRect& rect) { mouseableArea = rect; }
    double getWidth() const { return size.getWidth(); }
    double getHeight() const { return size.getHeight(); }
    virtual bool sizeToFit() { return false; }

    // Flags
    void setMouseEnabled(bool state) { mouseEnabled = state; }
    bool getMouseEnabled() const { return mouseEnabled; }
    virtual void setVisible(bool state);
    bool isVisible() const { return visible; }
    virtual void setTransparency(bool state);
    bool getTransparency() const { return transparent; }
    void setWantsFocus(bool state) { focusWanted = state; }
    bool wantsFocus() const { return focusWanted; }
    /** A view that wants idle gets onIdle at each refresh tick while it is attached. */
    void setWantsIdle(bool state);
    bool wantsIdle() const { return idleWanted; }

    /** The bitmap drawn over the view by the base draw (remembered). */
    virtual void setBackground(CBitmap* bitmap);
    CBitmap* getBackground() const { return background; }

    // Tree
    /** The view enters parent (and its frame); answers false when already attached. */
    virtual bool attached(CView* parent);
    /** The view leaves parent; answers false when it was not attached. */
    virtual bool removed(CView* parent);
    bool isAttached() const { return attachedFlag; }
    CView* getParentView() const { return parent; }
    CViewContainer* getParentContainer() const;
    CFrame* getFrame() const { return frame; }
    virtual CViewContainer* asViewContainer() { return nullptr; }
    /** Whether this view is other or lies inside it. */
    bool isDescendantOf(const CView* other) const;

    // Coordinates: "local" is the system of the view's size (its parent's content).
    CPoint& localToFrame(CPoint& point) const;
    CPoint& frameToLocal(CPoint& point) const;
    CRect& localToFrame(CRect& rect) const;

    virtual void onIdle() {}

    // Mouse
    virtual bool hitTest(const CPoint& where, const CButtonState& buttons = {}) const
    {
        return mouseableArea.pointInside(where);
    }
    virtual CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons);
    /** The press ends without a release (capture lost, view removed, frame closed). */
    virtual CMouseEventResult onMouseCancel() { return kMouseEventNotImplemented; }
    virtual CMouseEventResult onMouseEntered(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseExited(CPoint& where, const CButtonState& buttons);
    /** A wheel turn of distance steps; true when used. */
    virtual bool onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                         const CButtonState& buttons);

    // Drag and drop
    virtual void onDragEnter(IDataPackage* drag, const CPoint& where) {}
    virtual void onDragLeave(IDataPackage* drag, const CPoint& where) {}
    virtual void onDragMove(IDataPackage* drag, const CPoint& where) {}
    /** true when the view took the drop. */
    virtual bool onDrop(IDataPackage* drag, const CPoint& where) { return false; }

    // Keys (to the focused view, then up its parents); 1 handled, -1 not handled.
    virtual std::int32_t onKeyDown(KeyCode& key) { return -1; }
    virtual std::int32_t onKeyUp(KeyCode& key) { return -1; }
    virtual void takeFocus() {}
    virtual void looseFocus() {}

protected:
    CRect size;
    CRect mouseableArea;

private:
    friend class CViewContainer;
    friend class CFrame;

    CView* parent = nullptr;
    CFrame* frame = nullptr;
    CBitmap* background = nullptr;
    bool attachedFlag = false;
    bool dirty = false;
    bool mouseEnabled = true;
    bool visible = true;
    bool transparent = false;
    bool focusWanted = false;
    bool idleWanted = false;
};
} // namespace Platform

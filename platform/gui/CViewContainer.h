#pragma once

#include "platform/gui/CView.h"

#include <cstddef>
#include <vector>

namespace Platform
{
/** A view holding child views, drawn and hit in order (the last added on top). A child's size
    is in the container's content coordinates, whose origin is the container's top-left. */
class CViewContainer : public CView
{
public:
    explicit CViewContainer(const CRect& size);
    ~CViewContainer() override;
    PLUME_GUI_CLASS(CViewContainer, CView)

    /** Adds view on top (or below before), taking over the caller's reference; false for a null
        view or one that already has a parent. */
    virtual bool addView(CView* view, CView* before = nullptr);
    virtual bool addView(CView* view, const CRect& mouseableArea, bool mouseEnabled = true);
    /** Takes view out; with forget the container's reference is dropped, otherwise the caller
        gets it. false when view is not a child. */
    virtual bool removeView(CView* view, bool withForget = true);
    virtual bool removeAll(bool withForget = true);

    std::size_t getNbViews() const { return children.size(); }
    CView* getView(std::size_t index) const { return index < children.size() ? children[index] : nullptr; }
    bool isChild(const CView* view, bool deep = false) const;
    const std::vector<CView*>& getChildren() const { return children; }
    /** Calls f with each child, on a copy of the list, each child kept alive during its call. */
    template <typename F> void forEachChild(F&& f) const
    {
        std::vector<SharedPointer<CView>> copy;
        copy.reserve(children.size());
        for (auto* child : children)
            copy.emplace_back(child);
        for (auto& child : copy)
            f(child.get());
    }

    /** The topmost visible child under where (in the container's own coordinates, like its size);
        deep: the deepest view; mustBeMouseEnabled skips views that take no mouse. */
    virtual CView* getViewAt(const CPoint& where, bool deep = false, bool mustBeMouseEnabled = false) const;
    /** Sizes the container to reach the right and bottom edges of its visible children. */
    bool sizeToFit() override;

    virtual void setBackgroundColor(CColor colour);
    CColor getBackgroundColor() const { return backgroundColour; }

    /** Where content coordinate (0, 0) lies in the container's own coordinates. */
    virtual CPoint getContentOrigin() const { return size.getTopLeft(); }
    /** Asks for rect (content coordinates) to be drawn again. */
    virtual void invalidateContent(const CRect& rect);

    CViewContainer* asViewContainer() override { return this; }
    void drawRect(CDrawContext* context, const CRect& updateRect) override;
    /** Paints the background colour (unless transparent) and bitmap inside updateRect. */
    virtual void drawBackgroundRect(CDrawContext* context, const CRect& updateRect);

    bool attached(CView* parent) override;
    bool removed(CView* parent) override;

    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseCancel() override;
    bool onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                 const CButtonState& buttons) override;
    void onDragEnter(IDataPackage* drag, const CPoint& where) override;
    void onDragLeave(IDataPackage* drag, const CPoint& where) override;
    void onDragMove(IDataPackage* drag, const CPoint& where) override;
    bool onDrop(IDataPackage* drag, const CPoint& where) override;

    /** The child holding the current press, if any. */
    CView* getMouseDownView() const { return mouseDownView; }

protected:
    /** Whether events may go to child (the frame narrows it to the modal view). */
    virtual bool takesEventsFor(const CView* child) const { return true; }
    /** The child that mouse and drag events at local (content coordinates) go to. */
    CView* childForEvent(const CPoint& local, const CButtonState& buttons) const;
    CPoint toContent(const CPoint& where) const;

    std::vector<CView*> children;
    CView* mouseDownView = nullptr;
    CView* dragTarget = nullptr;

private:
    CColor backgroundColour = kBlackCColor;
};
} // namespace Platform

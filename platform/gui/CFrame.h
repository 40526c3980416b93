#pragma once

#include "platform/gui/CBitmap.h"
#include "platform/gui/CViewContainer.h"
#include "platform/gui/IDataPackage.h"
#include "platform/gui/Timer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Platform
{
class CBitmap;
class CDrawContext;
class CFrame;

/** The editor that owns a frame: control edits with a tag of 0 or more reach it as gestures. */
class VSTGUIEditorInterface
{
public:
    virtual ~VSTGUIEditorInterface() = default;
    virtual void beginEdit(std::int32_t tag) {}
    virtual void endEdit(std::int32_t tag) {}
};

/** Watches the mouse over a frame's views. */
class IMouseObserver
{
public:
    virtual ~IMouseObserver() = default;
    virtual void onMouseEntered(CView* view, CFrame* frame) = 0;
    virtual void onMouseExited(CView* view, CFrame* frame) = 0;
    /** Handled: the frame passes the event to no view. */
    virtual CMouseEventResult onMouseMoved(CFrame* frame, const CPoint& where, const CButtonState& buttons)
    {
        return kMouseEventNotHandled;
    }
    virtual CMouseEventResult onMouseDown(CFrame* frame, const CPoint& where, const CButtonState& buttons)
    {
        return kMouseEventNotHandled;
    }
    /** The frame closes: it has already forgotten this observer. */
    virtual void onFrameClosed(CFrame* frame) {}
};

namespace Detail
{
class FrameWindow;
}

/** The root of a view tree. Opened with no parent it draws into a bitmap of its own (headless);
    opened with a native parent window (an X11 window id) it is a child window of it. Changes are
    drawn at the refresh tick (about 30 per second), never from inside an event. The platform
    event entry points take frame coordinates. Message thread only. */
class CFrame : public CViewContainer, private TimerTarget
{
public:
    static constexpr std::uint32_t refreshPeriodMs = 33;

    CFrame(const CRect& size, VSTGUIEditorInterface* editor = nullptr);
    ~CFrame() override;
    PLUME_GUI_CLASS(CFrame, CViewContainer)

    /** Opens the frame: headless with no parent, else as a child of the native window. Answers
        false when the window cannot be made or the frame is open. */
    bool open(void* parentWindow = nullptr, double scaleFactor = 1.0);
    /** Ends any drag, press, text field and hover, detaches the mouse observers, removes the modal
        views and every child (releasing them), and closes the window. The frame itself stays. */
    void close();
    bool isOpen() const { return opened; }
    bool isHeadless() const { return opened && !window; }
    /** The native window of an on-screen frame (an X11 window id), else none. */
    void* getNativeWindow() const;
    /** The platform window of an on-screen frame, for the kit's own presenters. */
    Detail::FrameWindow* getPlatformWindow() const { return window.get(); }

    VSTGUIEditorInterface* getEditor() const { return editor; }
    void setEditor(VSTGUIEditorInterface* value) { editor = value; }
    double getScaleFactor() const { return scale; }

    /** Resizes the frame (and its window or image) to width x height points. */
    bool setSize(double width, double height);
    void setViewSize(const CRect& rect, bool invalidate = true) override;

    // Modal views: while one is set, mouse, wheel, key and drop events reach it alone.
    /** Pushes view (added as a child, taking the caller's reference) as the topmost modal view;
        with none, removes and releases the topmost one. */
    bool setModalView(CView* view);
    /** Removes the topmost modal view, releasing it when release is true. */
    bool popModalView(bool release);
    CView* getModalView() const { return modalViews.empty() ? nullptr : modalViews.back(); }

    void setFocusView(CView* view);
    CView* getFocusView() const { return focusView; }

    void registerMouseObserver(IMouseObserver* observer);
    void unregisterMouseObserver(IMouseObserver* observer);

    // Platform events, in frame coordinates.
    CMouseEventResult platformOnMouseDown(CPoint where, const CButtonState& buttons);
    CMouseEventResult platformOnMouseMoved(CPoint where, const CButtonState& buttons);
    CMouseEventResult platformOnMouseUp(CPoint where, const CButtonState& buttons);
    /** The mouse left the frame. */
    void platformOnMouseExited(const CButtonState& buttons);
    bool platformOnMouseWheel(CPoint where, CMouseWheelAxis axis, float distance,
                              const CButtonState& buttons);
    std::int32_t platformOnKeyDown(KeyCode key);
    std::int32_t platformOnKeyUp(KeyCode key);
    void platformOnDragEnter(IDataPackage* drag, CPoint where);
    void platformOnDragMove(IDataPackage* drag, CPoint where);
    void platformOnDragLeave(IDataPackage* drag, CPoint where);
    bool platformOnDrop(IDataPackage* drag, CPoint where);

    /** The views under the mouse, outermost first. */
    const std::vector<CView*>& getMouseOverViews() const { return hoverPath; }

    // Drawing
    void invalidRect(const CRect& rect) override;
    void invalidateContent(const CRect& rect) override { invalidRect(rect); }
    const std::vector<CRect>& getDirtyRegion() const { return dirtyRegion; }
    /** One refresh: idle to the views that want it, then the dirty region drawn. */
    void refresh();
    /** Draws area of the tree (frame coordinates) into context. */
    void drawArea(CDrawContext& context, const CRect& area);
    /** A new bitmap of the whole tree at the scale. */
    SharedPointer<CBitmap> renderToBitmap(double scaleFactor = 1.0);
    /** The image a headless frame draws into; none otherwise. */
    CBitmap* getBackingBitmap() const { return backing.get(); }
    /** Writes the headless image (after drawing what is dirty) as PNG. */
    bool saveAsPNG(const std::string& path);
    /** The refresh timer (a ManualTimer in tests). */
    Timer* getRefreshTimer() const { return refreshTimer.get(); }

    // From the views and controls of the tree.
    void beginEdit(std::int32_t tag);
    void endEdit(std::int32_t tag);
    void setIdleView(CView* view, bool wantsIdle);
    /** A view of the tree is about to leave it: every reference the frame holds to it or to a view
        inside it goes. */
    void willRemoveView(CView* view);

    /** An open text field, menu or similar session that the frame ends when it closes. */
    class Session
    {
    public:
        virtual ~Session() = default;
        virtual void endSession() = 0;
    };
    void addSession(Session* session);
    void removeSession(Session* session);

protected:
    bool takesEventsFor(const CView* child) const override;

private:
    void timerFired(Timer& sender) override;
    void updateHover(const CPoint& where, const CButtonState& buttons);
    void setHoverPath(std::vector<CView*> path, const CPoint& where, const CButtonState& buttons);
    bool inModalScope(const CView* view) const;
    bool belongsHere(const CView* view) const;
    void assertMessageThread() const;
    void drawDirtyIntoBacking();

    VSTGUIEditorInterface* editor;
    std::unique_ptr<Detail::FrameWindow> window;
    std::unique_ptr<Timer> refreshTimer;
    SharedPointer<CBitmap> backing;
    double scale = 1.0;
    bool opened = false;
    bool closing = false;

    std::vector<CView*> modalViews;
    CView* focusView = nullptr;
    std::vector<CView*> hoverPath;
    std::vector<CView*> idleViews;
    std::vector<IMouseObserver*> observers;
    std::vector<Session*> sessions;
    SharedPointer<IDataPackage> dragPackage;
    CPoint lastDragPoint;
    std::vector<CRect> dirtyRegion;
    std::thread::id owner;
};
} // namespace Platform

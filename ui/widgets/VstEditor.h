#pragma once

#include "framework/shell/ShellEditor.h"
#include "platform/gui/CFrame.h"

#include <cstddef>
#include <cstdint>

namespace Vuvazi
{
class ModalObscurer;

/** The plug-in's VST2 editor: opening it makes a frame of the description's "editorWidth" x
    "editorHeight" times the editor scale, inside the host's window or, with none, headless;
    closing it closes every modal view, then the frame. The shell's idle refreshes a frame that
    has no timer of its own. Message thread only. */
class VstEditor : public ShellEditor, public Platform::VSTGUIEditorInterface, private Platform::IMouseObserver
{
public:
    /** The editor's frame, with a stack of modal views shown over a veil. */
    class VstEditorFrame : public Platform::CFrame
    {
    public:
        VstEditorFrame(const Platform::CRect& size, Platform::VSTGUIEditorInterface* editor);
        ~VstEditorFrame() override;
        PLUME_GUI_CLASS(VstEditorFrame, CFrame)

        /** With a view: centres it in the frame, lays the veil over the frame if it is not there
            yet and shows the view above it as the topmost modal view, taking over a reference the
            caller holds; refused (false) for a view that is already attached. With none: removes
            the topmost modal view without releasing it (handing its reference back; a panel that
            deletes itself when removed lets go of it), and the veil with the last one. */
        bool setModalView(Platform::CView* view);
        /** Whether view is the topmost modal view or being made it. */
        bool isModalView(const Platform::CView* view) const;
        /** The veil, while it is shown. */
        ModalObscurer* getObscurer() const;

    private:
        const Platform::CView* pushing = nullptr;
        ModalObscurer* obscurer = nullptr;
    };

    explicit VstEditor(AudioEffect* effect);
    ~VstEditor() override;

    /** The editor's size: the description's editor size times the editor scale. */
    bool getRect(ERect** rect) override;
    /** Opens the frame in parent (an X11 window id) or, with none, headless; an open frame is
        closed first. False when the frame cannot be opened. */
    bool open(void* parent) override;
    void close() override;
    void idle() override;
    /** A wheel turn at the last mouse position in the frame. */
    bool onWheel(float distance) override;

    VstEditorFrame* getFrame() const { return frame; }
    /** The editor's size in frame points: the description's size times the editor scale, held
        to what a display can show (8192 a side, or the main display's side when larger). */
    Platform::CPoint getEditorSize() const;

    void beginEdit(std::int32_t tag) override;
    void endEdit(std::int32_t tag) override;

private:
    void onMouseEntered(Platform::CView* view, Platform::CFrame* frame) override {}
    void onMouseExited(Platform::CView* view, Platform::CFrame* frame) override {}
    Platform::CMouseEventResult onMouseMoved(Platform::CFrame* frame, const Platform::CPoint& where,
                                             const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseDown(Platform::CFrame* frame, const Platform::CPoint& where,
                                            const Platform::CButtonState& buttons) override;

    /** The description's size times the editor scale, before it is held. */
    Platform::CPoint getRequestedSize() const;
    /** Says once per editor that the description's size was held, when it was. */
    void reportHeldSize();

    VstEditorFrame* frame = nullptr;
    bool sizeReported = false;
    ERect rect{};
    Platform::CPoint lastMouse;
};
} // namespace Vuvazi

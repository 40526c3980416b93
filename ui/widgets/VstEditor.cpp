/*
 * Runs the editor's life from opening to closing, together with the modal views stacked in its
 * frame. The size comes from the description, is scaled, then held to a bound, and getRect and
 * open both take that held size, so the rectangle the host reads matches the frame made. The frame
 * pointer is the shared state: null means closed, and idle, wheel turns and close then do nothing.
 * The editor also observes the frame's mouse events, because a wheel turn arrives without a
 * position and needs the last one seen.
 */
#include "ui/widgets/VstEditor.h"

#include "framework/shell/SystemAlerts.h"
#include "framework/shell/VstPlugin.h"
#include "framework/state/PluginDescription.h"
#include "platform/gui/Timer.h"
#include "platform/os/Display.h"
#include "platform/os/MessageBox.h"
#include "ui/widgets/AbstractPanel.h"
#include "ui/widgets/GuiProperties.h"
#include "ui/widgets/ModalObscurer.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace Vuvazi
{
// ---------------------------------------------------------------------------------------------
// The frame

VstEditor::VstEditorFrame::VstEditorFrame(const Platform::CRect& size,
                                          Platform::VSTGUIEditorInterface* editor)
    : CFrame(size, editor)
{
}

VstEditor::VstEditorFrame::~VstEditorFrame() = default;

bool VstEditor::VstEditorFrame::isModalView(const Platform::CView* view) const
{
    // pushing covers the time CFrame::setModalView is running, so a view that asks during that
    // call gets true even if the frame does not report it as modal yet.
    return view && (view == pushing || view == getModalView());
}

ModalObscurer* VstEditor::VstEditorFrame::getObscurer() const
{
    // The stored pointer counts only while it is a child of this frame; once it has left by
    // another route, the answer is null and the next push makes a new veil.
    return obscurer && isChild(obscurer) ? obscurer : nullptr;
}

bool VstEditor::VstEditorFrame::setModalView(Platform::CView* view)
{
    if (view)
    {
        // Refused before anything is changed, so the frame and the veil stay as they were.
        if (view->isAttached() || view->getParentView()) return false;
        Platform::CRect rect = view->getViewSize();
        // Flooring keeps the view on whole pixels: in a frame 400 wide, a view 101 wide with left
        // 10 gets floor(149.5) - 10 = 139 and lands at 149.
        const double dx = std::floor((getWidth() - rect.getWidth()) / 2.0) - rect.left;
        const double dy = std::floor((getHeight() - rect.getHeight()) / 2.0) - rect.top;
        rect.offset(dx, dy);
        // Read before setViewSize and put back after it, moved by the same offset, so a mouseable
        // area smaller than the view keeps its place within it.
        Platform::CRect area = view->getMouseableArea();
        area.offset(dx, dy);
        view->setViewSize(rect, false);
        view->setMouseableArea(area);
        // The veil goes in before the view so that it lies beneath it. A second modal view reuses
        // the same veil, which then stays below both.
        if (!getObscurer())
        {
            obscurer = new ModalObscurer(Platform::CRect{0.0, 0.0, getWidth(), getHeight()});
            addView(obscurer);
        }
        pushing = view;
        const bool shown = CFrame::setModalView(view);
        pushing = nullptr;
        // A failed push takes the veil away unless an earlier modal view still needs it. The
        // member is cleared before the removal, so getObscurer gives null while the veil is being
        // removed.
        if (!shown && !getModalView()) removeView(std::exchange(obscurer, nullptr), true);
        return shown;
    }

    Platform::CView* top = getModalView();
    if (!top) return false;
    // Keeps the view alive until the end of the call, since a panel may drop its own reference
    // while it is being removed.
    Platform::SharedPointer<Platform::CView> keep(top);
    auto* panel = dynamic_cast<AbstractPanel*>(top);
    if (panel) panel->prepareHandBack();
    popModalView(false);
    if (!getModalView() && getObscurer()) removeView(std::exchange(obscurer, nullptr), true);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The editor

VstEditor::VstEditor(AudioEffect* effect) : ShellEditor(effect) {}

VstEditor::~VstEditor()
{
    close();
}

namespace
{
/** No display in use has a side past 8192 pixels (8K UHD is 7680 x 4320), so no editor a
    display can show is cut by it; past it a frame only costs memory (its drawing images take
    several bytes a pixel: 16000 x 16000 took 2.5 GB and never painted) and, at 32768, breaks the
    16-bit rectangle a host is given. A larger display than that raises the bound to its own. */
constexpr double largestEditorSide = 8192.0;

double sideBound(int displaySide)
{
    // A display 1920 wide gives 8192; one 10240 wide gives 10240.
    return std::max(largestEditorSide, static_cast<double>(displaySide));
}
} // namespace

Platform::CPoint VstEditor::getRequestedSize() const
{
    // Used when the effect is not a VstPlugin or has no description.
    double width = 100.0;
    double height = 100.0;
    if (auto* plugin = dynamic_cast<VstPlugin*>(effect))
        if (const PluginDescription* description = plugin->getPluginDescription())
        {
            width = description->getEditorWidth();
            height = description->getEditorHeight();
        }
    const double scale = GuiProperties::getScaleFactor();
    auto scaled = [scale](double points)
    {
        // Gives whole pixels of at least 1: 333 at scale 1.5 is 499.5 and becomes 500, while zero,
        // negative and non-finite products become 1.
        const double x = std::round(points * scale);
        return std::isfinite(x) ? std::max(x, 1.0) : 1.0;
    };
    return {scaled(width), scaled(height)};
}

Platform::CPoint VstEditor::getEditorSize() const
{
    const Platform::CPoint requested = getRequestedSize();
    const Platform::DisplaySize display = Platform::mainDisplaySize();
    // Each side is held by itself, so proportions can change: 16000 x 600 on a 1920 x 1080 display
    // becomes 8192 x 600.
    return {std::min(requested.x, sideBound(display.width)),
            std::min(requested.y, sideBound(display.height))};
}

void VstEditor::reportHeldSize()
{
    const Platform::CPoint requested = getRequestedSize();
    const Platform::CPoint held = getEditorSize();
    if (requested == held || sizeReported) return;
    // Set before the alert shows, so an open during it does not report again.
    sizeReported = true;
    const auto whole = [](double x) { return std::to_string(static_cast<long long>(x)); };
    // The content asked for the size: its alert, with the look of a warning.
    showContentAlert("editor size", Platform::MessageBoxTitle::warning,
                     "The editor size " + whole(requested.x) + " x " + whole(requested.y) +
                         " of pluginDescription.json (with the editor scale) is larger than a display can "
                         "show; the editor opens at " +
                         whole(held.x) + " x " + whole(held.y) + ".",
                     1);
}

bool VstEditor::getRect(ERect** out)
{
    if (!out) return false;
    // The result points at a member, so it stays valid after the return; the next call overwrites
    // it.
    const Platform::CPoint extent = getEditorSize();
    rect.top = 0;
    rect.left = 0;
    rect.bottom = static_cast<decltype(rect.bottom)>(extent.y);
    rect.right = static_cast<decltype(rect.right)>(extent.x);
    *out = &rect;
    return true;
}

bool VstEditor::open(void* parent)
{
    if (frame) close();
    reportHeldSize();
    const Platform::CPoint extent = getEditorSize();
    auto* created = new VstEditorFrame(Platform::CRect{0.0, 0.0, extent.x, extent.y}, this);
    // The member is set only after the open succeeds; on failure the new frame is released and the
    // editor still counts as closed.
    if (!created->open(parent, 1.0))
    {
        created->forget();
        return false;
    }
    frame = created;
    frame->registerMouseObserver(this);
    AEffEditor::open(parent);
    return true;
}

void VstEditor::close()
{
    if (!frame) return;
    // Cleared first, so a close or idle reached during the teardown finds no frame and returns.
    VstEditorFrame* closing = std::exchange(frame, nullptr);
    // Takes modal views off from the top down while the frame is still open; a refused removal
    // ends the loop.
    while (closing->getModalView() && closing->setModalView(nullptr))
    {
    }
    closing->unregisterMouseObserver(this);
    closing->close();
    closing->forget();
    AEffEditor::close();
}

void VstEditor::idle()
{
    if (frame && dynamic_cast<Platform::ManualTimer*>(frame->getRefreshTimer())) frame->refresh();
}

bool VstEditor::onWheel(float distance)
{
    if (!frame) return false;
    // Handling the wheel may close the editor, so this reference keeps the frame alive until the
    // call returns.
    Platform::SharedPointer<Platform::CView> keep(frame);
    return frame->platformOnMouseWheel(lastMouse, Platform::kMouseWheelAxisY, distance, {});
}

void VstEditor::beginEdit(std::int32_t tag)
{
    // Edits of an effect that is not an AudioEffectX are dropped.
    if (auto* plugin = dynamic_cast<AudioEffectX*>(effect)) plugin->beginEdit(tag);
}

void VstEditor::endEdit(std::int32_t tag)
{
    if (auto* plugin = dynamic_cast<AudioEffectX*>(effect)) plugin->endEdit(tag);
}

Platform::CMouseEventResult VstEditor::onMouseMoved(Platform::CFrame*, const Platform::CPoint& where,
                                                    const Platform::CButtonState&)
{
    lastMouse = where;
    // Not handled, so the event still goes on to the views.
    return Platform::kMouseEventNotHandled;
}

Platform::CMouseEventResult VstEditor::onMouseDown(Platform::CFrame*, const Platform::CPoint& where,
                                                   const Platform::CButtonState&)
{
    // A press may come with no move before it, so it updates the position too.
    lastMouse = where;
    return Platform::kMouseEventNotHandled;
}
} // namespace Vuvazi
